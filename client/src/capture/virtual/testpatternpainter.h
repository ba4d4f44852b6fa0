#pragma once

// The virtual grabber's picture: a test pattern per input, a bar moving across
// it as a camera's subject does, the picture controls applied to both, and a
// caption strip that changes with every frame.

#include "capture/capturetypes.h"

#include <chrono>
#include <cstdint>
#include <vector>

/// Draws the virtual grabber's picture (BGRA, rows top-down): an input's test
/// pattern with the picture controls applied, once per change; and over it,
/// for each frame, the moving bar and the caption strip (input name, frame
/// counter, sliding block). The bar's place is a function of time alone, and
/// each field of a frame shows it at that field's own time, so a woven frame
/// combs where it moves, as an interlaced camera's picture does.
/// Not thread-safe: its device calls it under its own lock.
class TestPatternPainter
{
public:
    /// Colour (0xAARRGGBB) of the test pattern of an input of kind `input` at
    /// (x, y), with the picture controls at their defaults. The bottom eighth of
    /// the picture is the caption strip and has no fixed colour; this returns 0
    /// there. In the moving bar's rows it is the colour the bar passes over.
    static std::uint32_t patternColour(CaptureInputKind input, int x, int y, int width, int height);

    /// The rows the moving bar runs along, [top, bottom), in a picture of
    /// `height` rows: a band below the middle of the pattern, which leaves the
    /// rest of the pattern as it is. Both are even: the band holds whole
    /// pairs of lines.
    struct Band
    {
        int top = 0;
        int bottom = 0;
    };
    static Band movingBarRows(int height);
    /// The moving bar's first column at `time` (on any clock; the monotonic
    /// one for frames) in a picture `width` wide. It crosses the picture from
    /// left to right every MovingBarCrossing and comes back on the left as it
    /// leaves on the right: 6 columns a 625-line field at 720 wide.
    static int movingBarLeft(std::chrono::nanoseconds time, int width);
    /// How many columns the moving bar covers, from its first one on, wrapping
    /// round the right edge.
    static int movingBarWidth(int width);
    static constexpr std::chrono::milliseconds MovingBarCrossing{2400};

    /// Draws what stays from frame to frame: the pattern of `input` at `width` x
    /// `height`, the input's name and the control `values` (one per entry of
    /// `ranges`). A control missing from `ranges` leaves the picture as it is.
    void paintBase(CaptureInputKind input, int width, int height, const std::vector<CaptureControlRange> &ranges,
                   const std::vector<int> &values);

    /// The picture of frame `number`: what stays, the moving bar as it was at
    /// `topTime` on the top field's rows (0, 2, 4, …) and at `bottomTime` on the
    /// bottom field's rows (1, 3, 5, …), and the caption strip. A progressive
    /// frame has one time for both. Valid until the next call; paintBase() must
    /// have drawn a non-empty size.
    const std::vector<std::uint32_t> &paintFrame(std::uint64_t number, std::chrono::nanoseconds topTime,
                                                 std::chrono::nanoseconds bottomTime);

private:
    /// What the picture controls do to a colour, worked out once per change.
    struct ControlEffect
    {
        bool none = true; // every control at its default
        double brightness = 0;
        double contrast = 1;
        double saturation = 1;
        double cosHue = 1;
        double sinHue = 0;
        double sharpen = 0;
    };

    /// Applies the picture controls to `image`'s rows [top, bottom).
    void applyControls(std::vector<std::uint32_t> &image, int top, int bottom) const;

    int m_width = 0;
    int m_height = 0;
    ControlEffect m_effect;
    std::vector<std::uint32_t> m_base;    // the pattern with the controls applied
    std::vector<std::uint32_t> m_barRows; // the moving bar's rows of the pattern, before the controls
    std::vector<std::uint32_t> m_work;    // the frame: the base with its moving bar and caption strip
};
