#pragma once

// The shape a frame is shown in: analogue frames do not have square pixels.

#include <QByteArray>
#include <QSize>

namespace picture {

/// The user's choice of shape for a camera.
enum class Shape {
    Auto,  ///< 4:3 for 576- and 480-line frames, square pixels otherwise
    Wide,  ///< 16:9 (anamorphic sources)
    Square ///< square pixels: the frame's own width and height
};

/// The width:height of one pixel of a frame of `size` shown as `shape`, as a
/// reduced fraction (width, height): 720×576 as Auto gives 16:15.
QSize pixelAspect(const QSize &size, Shape shape);

/// The size of the frame with square pixels, the height kept: 720×576 as Auto
/// gives 768×576, as Wide 1024×576.
QSize squarePixelSize(const QSize &size, Shape shape);

/// `frame` (BGRA, rows bottom-up, no padding) resampled to `target` (libyuv,
/// bilinear). The frame itself when the sizes agree; empty for a short frame.
QByteArray resampled(const QByteArray &frame, const QSize &size, const QSize &target);

} // namespace picture
