#pragma once

#include <QByteArray>
#include <QSize>

#include <turbojpeg.h>

/// JPEG encoding of captured frames, shared by the frame senders.
namespace httpframe {

/// Encoder settings; the defaults are what the senders use.
struct Parameters
{
    int quality = 75;
    int subsampling = TJ_420;
    int flags = TJ_BGR | TJ_BOTTOMUP | TJ_FASTUPSAMPLE;

    bool operator==(const Parameters &other) const
    {
        return quality == other.quality && subsampling == other.subsampling && flags == other.flags;
    }
};

/// How a failure is thrown: an Error, or an HttpError with status 500 for a
/// sender that answers it to the client.
enum class Failure { AsError, AsHttp500 };

/// Throws `text` as `failure` says.
[[noreturn]] void fail(const QString &text, Failure failure);

/// TJBUFSIZE for the size; throws the encoder's error text as `failure` says
/// when the size is not encodable.
int bufferSize(const QSize &size, Failure failure);

/// Encodes a frame (32-bit blue-green-red-x pixels, rows bottom-up; by default at
/// quality 75 with 4:2:0 subsampling) into `buffer`, resized when it is smaller
/// than the size's TJBUFSIZE; returns the JPEG length. A frame whose data is
/// shorter than its size needs throws, as does an encoder failure, as `failure`
/// says.
int encode(tjhandle encoder, const QByteArray &frame, const QSize &size, QByteArray *buffer, Failure failure,
           const Parameters &parameters = Parameters());

} // namespace httpframe
