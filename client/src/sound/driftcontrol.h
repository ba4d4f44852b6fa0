#pragma once

// Keeps an output's queue where it settled when the card that plays runs at
// another clock than the card that captures.

#include <QtGlobal>

namespace sound {

/// Two sound cards never agree on what a second is: a few hundred ppm apart,
/// an output fed by a capture slowly runs dry or fills up. DriftControl
/// watches how much sound the output holds before each write and says how
/// much faster or slower to play (a resampler stretches the sound by that
/// much), so the queue stays where it settled and no gap or drop is heard.
///
/// The queue's level is smoothed (readings jitter by up to a period), and its
/// first two seconds set the level to keep (what the output and its sound
/// server hold at rest differs by device), though never less than `least` nor
/// more than `most`.
/// Then the speed follows the level's distance from it: in proportion (two
/// seconds of distance for each 1), plus its sum over time (taking about 20 s
/// to take up a steady drift), within ±MaxPerMille. reset() starts again, for
/// an output that was reopened, dropped sound or ran dry. Pure; one thread at
/// a time.
class DriftControl
{
public:
    static constexpr double MaxPerMille = 5; ///< 0.5 %: about 9 cents, below what is heard

    /// `least`: the fewest frames to keep before a write (a period, so that
    /// the output does not run dry while the next chunk comes); `most`: the
    /// most (room for the next chunks in the output's buffer).
    DriftControl(int rate, long least, long most);

    /// Notes that the output holds `queued` frames before a write of `frames`.
    /// Returns how many frames to add (> 0: play slower) or remove (< 0) per
    /// `rate` frames played.
    int correction(long queued, long frames);
    void reset();

    /// Whether the level to keep is known yet, and what it is.
    bool settled() const { return m_seen >= m_settleFrames; }
    double level() const { return m_level; }
    double target() const { return m_target; }

private:
    const int m_rate;
    const long m_least;
    const long m_most;
    const long m_settleFrames;    ///< two seconds
    const double m_horizonFrames; ///< two seconds
    long m_seen = 0;              ///< frames written since the start
    double m_level = 0;           ///< smoothed frames queued
    double m_target = 0;
    double m_sum = 0; ///< the level's distance from the target, in frame-seconds
};

} // namespace sound
