#pragma once

// Conversion between the drivers' pixel formats (V4L2 fourcc codes) and the
// program's one frame type: BGRA bytes, rows bottom-up, no padding. All of it
// goes through libyuv.

#include "capture/capturetypes.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace capture {

/// Whether frames of `pixelFormat` can be converted to BGRA and made from it.
bool isConvertible(std::uint32_t pixelFormat);
/// Bits per pixel of the format (12 for the 4:2:0 ones); 0 when not convertible.
int bitsPerPixel(std::uint32_t pixelFormat);
/// Bytes of one row without padding (of the first plane); 0 when not convertible.
int minimumStride(std::uint32_t pixelFormat, int width);
/// Bytes of a frame whose first plane's rows are `stride` bytes apart; 0 when
/// not convertible or the stride is below the minimum.
std::size_t frameLength(std::uint32_t pixelFormat, int width, int height, int stride);

/// Converts `frame` into `destination` (width × height × 4 bytes, rows
/// bottom-up). False when the format is not convertible or the frame is shorter
/// than its size and stride say.
bool convertToBgraBottomUp(const CaptureFrame &frame, std::uint8_t *destination);

/// The reverse, for drivers that draw their pictures: `source` holds BGRA rows
/// top-down (width × height × 4 bytes); `destination` receives a frame of
/// frameLength() bytes with the minimum stride.
bool convertFromBgraTopDown(const std::uint8_t *source, int width, int height, std::uint32_t pixelFormat,
                            std::uint8_t *destination);

/// The four characters of a fourcc ("YUYV", "MJPG"), unprintable ones as '?'.
QString fourccName(std::uint32_t pixelFormat);

} // namespace capture
