#pragma once

#include <QByteArray>
#include <QSize>

#include <turbojpeg.h>

/// JPEG encoding of captured frames, shared by the frame senders.
namespace httpframe {

/// TJBUFSIZE for the size; throws Error (HttpError 500 when `asHttpError`) with
/// the encoder's error text when the size is not encodable.
int bufferSize(const QSize &size, bool asHttpError);

/// Encodes a frame (32-bit blue-green-red-x pixels, rows bottom-up) at quality 75
/// with 4:2:0 subsampling into `buffer`, resized when it is smaller than the
/// size's TJBUFSIZE; returns the JPEG length. A frame whose data is shorter than
/// its size needs throws, as does an encoder failure (HttpError 500 when
/// `asHttpError`, otherwise Error).
int encode(tjhandle encoder, const QByteArray &frame, const QSize &size, QByteArray *buffer, bool asHttpError);

} // namespace httpframe
