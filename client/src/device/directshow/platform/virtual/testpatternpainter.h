#pragma once

#include "device/directshow/platform/driver.h"

#include <array>
#include <cstdint>
#include <vector>

namespace platform {
namespace virt {

/// Draws the virtual grabber's picture (BGRA, rows top-down): an input's test
/// pattern with the picture properties applied, once per change, and over it
/// the caption strip (input name, frame counter, moving block) of each frame.
/// Not thread-safe: its device calls it under its own lock.
class TestPatternPainter
{
public:
    /// Colour (0xAARRGGBB) of the test pattern of an input of physical type
    /// `inputType` at (x, y), with the picture properties at their defaults. The
    /// bottom eighth of the picture is the caption strip and has no fixed
    /// colour; this returns 0 there.
    static std::uint32_t patternColour(LONG inputType, int x, int y, int width, int height);

    /// Draws the still part of the picture: the pattern of `inputType` at
    /// `width` x `height`, the input's name and the property `values` (on
    /// `ranges`, indexed by VideoProcAmpProperty).
    void paintBase(LONG inputType, int width, int height,
                   const std::array<PropertyRange, VideoProcAmpPropertyCount> &ranges,
                   const std::array<LONG, VideoProcAmpPropertyCount> &values);

    /// The picture of frame `number`: the still part with its caption strip.
    /// Valid until the next call; paintBase() must have drawn a non-empty size.
    const std::vector<std::uint32_t> &paintFrame(std::uint64_t number);

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint32_t> m_base; // the pattern with the properties applied
    std::vector<std::uint32_t> m_work; // the base with the current frame's caption strip
};

} // namespace virt
} // namespace platform
