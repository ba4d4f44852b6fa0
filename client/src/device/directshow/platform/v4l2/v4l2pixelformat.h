#pragma once

#include "device/directshow/platform/types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {
namespace v4l2 {

/// How the rows of a V4L2 pixel format become the layer's layout.
enum class RowConversion {
    None,       ///< bytes as they are
    SwapRgb24,  ///< R,G,B bytes to B,G,R
    XrgbToBgrx, ///< X,R,G,B bytes to B,G,R,X
};

/// The layer's view of one V4L2 pixel format.
struct V4l2PixelFormat
{
    std::uint32_t fourcc = 0;
    GUID subtype = GUID_NULL;
    int bitCount = 0;
    /// RGB formats: V4L2 rows are top-down, so the layer's height is negative.
    bool rgb = false;
    RowConversion conversion = RowConversion::None;

    /// The bitmap height the layer uses for `rows` picture rows.
    LONG layerHeight(LONG rows) const { return rgb ? -rows : rows; }

    /// Finds the V4L2 pixel format `fourcc`; false when the converter cannot take it.
    static bool find(std::uint32_t fourcc, V4l2PixelFormat *format);

    /// Whether frames with `bytesPerLine` need repack() before the converter reads them.
    bool needsRepack(std::uint32_t bytesPerLine, int width) const;

    /// Copies a frame of `rows` rows laid out with `bytesPerLine` into `out`
    /// in the converter's layout. False when `length` is too short for it.
    bool repack(const BYTE *source, std::size_t length, std::uint32_t bytesPerLine, int width, int rows,
                std::vector<BYTE> *out) const;
};

} // namespace v4l2
} // namespace platform
