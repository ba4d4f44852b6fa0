#pragma once

// A stretch of captured sound as it travels from a card to its listeners.

#include <QtGlobal>

#include <cstdint>
#include <vector>

namespace sound {

/// About 10 ms of sound: interleaved stereo (left, right, left ...), 16 bits.
struct SoundChunk
{
    std::vector<int16_t> samples;
    int rate = 48000;
    /// When the first sample was taken: CLOCK_MONOTONIC in nanoseconds, the
    /// clock of V4L2 buffer time stamps.
    qint64 firstSampleTime = 0;

    int frames() const { return int(samples.size() / 2); }
};

} // namespace sound
