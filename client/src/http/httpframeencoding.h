#pragma once

#include "device/videoframeinfo.h"
#include "picture/pictureoptions.h"

#include <QByteArray>
#include <QSize>

#include <turbojpeg.h>

/// JPEG encoding of captured frames, shared by the frame senders.
namespace httpframe {

/// Encoder settings; the defaults are what the senders use. Before encoding,
/// an interlaced frame is deinterlaced (`fieldOrder`, `deinterlace`) and the
/// picture resampled to `outputSize` when that is valid and differs.
struct Parameters
{
    int quality = 75;
    int subsampling = TJ_420;
    int flags = TJ_BGR | TJ_BOTTOMUP | TJ_FASTUPSAMPLE;
    picture::FieldOrder fieldOrder = picture::FieldOrder::Progressive;
    picture::DeinterlaceMode deinterlace = picture::DeinterlaceMode::Weave;
    QSize outputSize;

    bool operator==(const Parameters &other) const
    {
        return quality == other.quality && subsampling == other.subsampling && flags == other.flags
            && fieldOrder == other.fieldOrder && deinterlace == other.deinterlace && outputSize == other.outputSize;
    }
};

/// The senders' parameters for a frame of a camera shown with `options`:
/// deinterlaced as the view does, and in square pixels, since browsers ignore
/// a JPEG's pixel shape.
Parameters pictureParameters(const VideoFrameInfo &info, const picture::PictureOptions &options);

/// How a failure is thrown: an Error, or an HttpError with status 500 for a
/// sender that answers it to the client.
enum class Failure { AsError, AsHttp500 };

/// Throws `text` as `failure` says.
[[noreturn]] void fail(const QString &text, Failure failure);

/// TJBUFSIZE for the size; throws the encoder's error text as `failure` says
/// when the size is not encodable.
int bufferSize(const QSize &size, Failure failure);

/// Encodes a frame (32-bit blue-green-red-x pixels, rows bottom-up; by default at
/// quality 75 with 4:2:0 subsampling, as it is) into `buffer`, resized when it is
/// smaller than the picture's TJBUFSIZE; returns the JPEG length. A frame whose data is
/// shorter than its size needs throws, as does an encoder failure, as `failure`
/// says.
int encode(tjhandle encoder, const QByteArray &frame, const QSize &size, QByteArray *buffer, Failure failure,
           const Parameters &parameters = Parameters());

} // namespace httpframe
