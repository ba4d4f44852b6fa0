#pragma once

// Colour conversion between the drivers' native formats and the grabber's
// 32-bit format: BGRA bytes, rows bottom-up, no padding (frame format 0x0101).
// All conversions go through libyuv.

#include "device/directshow/platform/types.h"

#include <cstddef>

namespace platform {

/// Whether frames of `subtype` can be converted to BGRA (and made from it).
bool isConvertible(const GUID &subtype);

/// Bytes of one native frame of `subtype`; rows of RGB subtypes are padded to
/// four bytes. 0 for a subtype that is not convertible or an empty size.
std::size_t nativeFrameLength(const GUID &subtype, int width, int height);

/// Converts one native frame into `destination` (width × |height| × 4 bytes,
/// rows bottom-up). `height` carries the bitmap header's sign: RGB rows are
/// bottom-up when it is positive, top-down when negative; YUV rows are always
/// top-down. False when the subtype is not convertible or `length` is short.
bool convertToBgraBottomUp(const GUID &subtype, const BYTE *source, std::size_t length, int width, int height,
                           BYTE *destination);

/// The reverse, used by drivers that render pictures: `source` holds BGRA rows
/// top-down (width × |height| × 4 bytes); `destination` receives
/// nativeFrameLength() bytes laid out as convertToBgraBottomUp() reads them.
bool convertFromBgraTopDown(const GUID &subtype, const BYTE *source, int width, int height, BYTE *destination);

} // namespace platform
