// The shape a frame is shown in, and its resampling to square pixels.

#include "picture/pictureshape.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>

namespace picture {

namespace {

/// The width:height the whole picture is shown at; an empty size for square
/// pixels.
QSize displayAspect(const QSize &size, Shape shape)
{
    switch (shape) {
    case Shape::Auto:
        // The two analogue line counts: PAL and SECAM, NTSC.
        if (size.height() == 576 || size.height() == 480)
            return QSize(4, 3);
        return QSize();
    case Shape::Wide: return QSize(16, 9);
    case Shape::Square: return QSize();
    }
    return QSize();
}

} // namespace

QSize pixelAspect(const QSize &size, Shape shape)
{
    const QSize display = displayAspect(size, shape);
    if (display.isEmpty() || size.isEmpty())
        return QSize(1, 1);
    // (display width / display height) / (width / height)
    const std::int64_t across = std::int64_t(display.width()) * size.height();
    const std::int64_t down = std::int64_t(display.height()) * size.width();
    const std::int64_t divisor = std::gcd(across, down);
    return QSize(int(across / divisor), int(down / divisor));
}

QSize squarePixelSize(const QSize &size, Shape shape)
{
    const QSize aspect = pixelAspect(size, shape);
    if (size.isEmpty() || aspect == QSize(1, 1))
        return size;
    // The width times the pixel's aspect, rounded to the nearest even number.
    const std::int64_t twice = 2 * std::int64_t(aspect.height());
    const std::int64_t halves = (std::int64_t(size.width()) * aspect.width() + aspect.height()) / twice;
    return QSize(int(std::max<std::int64_t>(halves, 1) * 2), size.height());
}

QByteArray resampled(const QByteArray &frame, const QSize &size, const QSize &target)
{
    if (size.isEmpty() || target.isEmpty())
        return QByteArray();
    if (std::int64_t(frame.size()) < std::int64_t(size.width()) * size.height() * 4)
        return QByteArray();
    if (size == target)
        return frame;
    const std::int64_t length = std::int64_t(target.width()) * target.height() * 4;
    if (length > std::numeric_limits<int>::max())
        return QByteArray();
    QByteArray result(int(length), Qt::Uninitialized);
    const int failed = libyuv::ARGBScale(reinterpret_cast<const std::uint8_t *>(frame.constData()), size.width() * 4,
                                         size.width(), size.height(), reinterpret_cast<std::uint8_t *>(result.data()),
                                         target.width() * 4, target.width(), target.height(), libyuv::kFilterBilinear);
    return failed ? QByteArray() : result;
}

} // namespace picture
