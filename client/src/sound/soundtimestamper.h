#pragma once

// Smooth time stamps for captured sound from the source's jittery ones.

#include <QtGlobal>

namespace sound {

/// Turns the time a source measured for each read (jittery by up to a period,
/// and running at the card's clock) into time stamps that advance by the
/// frames read, following the measured time slowly: each chunk moves the
/// stamp by a sixteenth of the difference, at most MaxSlewPerMille of the
/// chunk's length, so a card whose clock runs a few hundred ppm off is
/// followed while its jitter is smoothed away. When the measured time is more
/// than GapNs later than the count of frames says (samples were lost in an
/// overrun), the stamps start again from the measured time. They never go
/// back. Pure; one thread.
class SoundTimestamper
{
public:
    static constexpr qint64 GapNs = 30000000;
    static constexpr qint64 MaxSlewPerMille = 5;

    explicit SoundTimestamper(int rate);

    /// The stamp of a chunk of `frames` frames whose first frame the source
    /// measured at `measured`.
    qint64 stamp(qint64 measured, long frames);

    int rate() const { return m_rate; }
    /// Whether the last stamp started again after a gap.
    bool lastWasGap() const { return m_lastWasGap; }

private:
    const int m_rate;
    bool m_started = false;
    bool m_lastWasGap = false;
    qint64 m_next = 0; ///< the stamp the next chunk gets without correction
};

} // namespace sound
