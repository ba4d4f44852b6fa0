#pragma once

#include "capture/colourstandards.h"
#include "capture/capturetypes.h"

#include <cstdint>
#include <optional>
#include <vector>

/// Finds the colour system of an analogue signal, one frame at a time.
///
/// A decoder that tells the colour system settles it at once. One that tells
/// only the line count, or nothing (the line count then comes from the
/// frames' rate), leaves the candidates of that line count: each is set in
/// turn and kept when its frames carry colour, as a decoder's do only under
/// the right system. A source without colour on every candidate is black and
/// white: the generic PAL or NTSC. Pure: the stream sets the standards it is
/// told and hands over what its frames measure.
class StandardSearch
{
public:
    /// Frames a new standard is given to settle before they count (the
    /// decoder locks to the carrier, the driver flushes its queue).
    static constexpr int SettleFrames = 2;
    /// Frames measured per candidate.
    static constexpr int MeasuredFrames = 3;

    explicit StandardSearch(std::vector<CaptureStandard> described = {});

    /// Starts over. `signal`: what the decoder says (querySignal), nothing
    /// when it cannot tell; `frameLines`: the line count the frames' rate
    /// shows (0: unknown); `current`: the standard set now. Returns the
    /// standard to set before the next frame, 0 to keep the current one.
    std::uint64_t begin(std::optional<std::uint64_t> signal, int frameLines, std::uint64_t current);
    /// One frame under the standard last set, and whether it carries colour.
    /// Returns the standard to set next, 0 to keep the current one.
    std::uint64_t addFrame(bool colour);

    bool isSearching() const { return m_searching; }
    bool isSettled() const { return !m_searching && m_found != capture::ColourSystem::Unknown; }
    /// The system found; Unknown until settled (and when the source has no standards).
    capture::ColourSystem found() const { return m_found; }
    /// Whether the found system showed colour (false: a black-and-white fallback).
    bool foundColour() const { return m_foundColour; }

private:
    /// Moves to candidate `index` and returns its standard (0 when it is `current`).
    std::uint64_t tryCandidate(std::size_t index, std::uint64_t current);
    std::uint64_t settle(capture::ColourSystem system, bool colour, std::uint64_t current);

    std::vector<CaptureStandard> m_described;
    std::vector<capture::ColourSystem> m_candidates;
    std::size_t m_candidate = 0;
    std::uint64_t m_trying = 0; // the standard set for the candidate
    int m_seen = 0;             // frames under it
    int m_coloured = 0;         // of those measured, with colour
    bool m_searching = false;
    capture::ColourSystem m_found = capture::ColourSystem::Unknown;
    bool m_foundColour = false;
};
