#pragma once

// JPEG files of frames that say the shape of their pixels.

#include <QByteArray>
#include <QSize>

namespace picture {

/// A JPEG of `frame` (BGRA, rows bottom-up, no padding, `size`) at `quality`
/// (libjpeg-turbo, 4:2:0), whose JFIF header gives the pixel shape
/// `pixelAspect` (width:height) as its density, with no unit: an aspect ratio
/// only, which is how FFmpeg and image viewers read and write it. Empty when
/// the frame is short or the encoder fails.
QByteArray jpegWithPixelAspect(const QByteArray &frame, const QSize &size, const QSize &pixelAspect,
                               int quality = 75);

} // namespace picture
