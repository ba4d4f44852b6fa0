#pragma once

// What a frame says about the signal behind it: whether it carries colour (a
// decoder set to the wrong colour system gives grey) and whether it is flat
// (a decoder without a signal gives one level everywhere, without the noise
// every real source has).

#include <QByteArray>
#include <QSize>

namespace picture {

struct SignalMeasure
{
    /// Mean of max(R, G, B) - min(R, G, B) over the grid, 0 … 255: 0 for grey.
    double chroma = 0;
    /// Standard deviation of the luma over the grid, 0 … 255: 0 for a flat picture.
    double lumaSpread = 0;

    /// Colour enough for a decoder that found the colour carrier; the chroma
    /// noise of a black-and-white source stays well below it.
    bool hasColour() const { return chroma >= ColourThreshold; }
    /// One level everywhere: no picture and no noise either.
    bool isFlat() const { return lumaSpread < FlatThreshold; }

    static constexpr double ColourThreshold = 6.0;
    static constexpr double FlatThreshold = 1.0;
};

/// Measures `frame` (BGRA, rows bottom-up, no padding, `size`) on a grid of
/// GridColumns × GridRows points, away from the edges, where analogue frames
/// carry blanking; a frame shorter than its size gives a flat, grey measure.
SignalMeasure measureSignal(const QByteArray &frame, const QSize &size);

constexpr int GridColumns = 32;
constexpr int GridRows = 24;

} // namespace picture
