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

/// Throws Error with `text`, or HttpError 500 with it when `asHttpError`.
[[noreturn]] void fail(const QString &text, bool asHttpError);

/// TJBUFSIZE for the size; throws Error (HttpError 500 when `asHttpError`) with
/// the encoder's error text when the size is not encodable.
int bufferSize(const QSize &size, bool asHttpError);

/// Encodes a frame (32-bit blue-green-red-x pixels, rows bottom-up; by default at
/// quality 75 with 4:2:0 subsampling) into `buffer`, resized when it is smaller
/// than the size's TJBUFSIZE; returns the JPEG length. A frame whose data is
/// shorter than its size needs throws, as does an encoder failure (HttpError 500
/// when `asHttpError`, otherwise Error).
int encode(tjhandle encoder, const QByteArray &frame, const QSize &size, QByteArray *buffer, bool asHttpError,
           const Parameters &parameters = Parameters());

} // namespace httpframe
