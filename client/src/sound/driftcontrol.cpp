// How much faster or slower to play so that an output's queue stays level.

#include "sound/driftcontrol.h"

#include <algorithm>
#include <cmath>

namespace sound {

namespace {

constexpr double IntegralSeconds = 20;

} // namespace

DriftControl::DriftControl(int rate, long least, long most)
    : m_rate(rate)
    , m_least(least)
    , m_most(std::max(least, most))
    , m_settleFrames(2L * rate)
    , m_horizonFrames(2.0 * rate)
{}

void DriftControl::reset()
{
    m_seen = 0;
    m_level = 0;
    m_target = 0;
    m_sum = 0;
}

int DriftControl::correction(long queued, long frames)
{
    // A time constant of about a second, whatever the chunk's length.
    const double weight = std::min(1.0, double(frames) / m_rate);
    m_level = m_seen == 0 ? double(queued) : m_level + (double(queued) - m_level) * weight;
    const bool wasSettled = settled();
    m_seen += frames;
    if (!wasSettled) {
        if (settled())
            m_target = std::clamp(m_level, double(m_least), double(m_most));
        return 0;
    }
    // Too much queued: play faster (remove frames); too little: slower. The
    // sum takes up a steady drift, which the proportion alone would leave as
    // a standing distance; it stops growing where the speed is at its limit.
    const double limit = MaxPerMille / 1000;
    const double distance = m_level - m_target;
    const double sumLimit = limit * m_horizonFrames * IntegralSeconds;
    m_sum = std::clamp(m_sum + distance * frames / m_rate, -sumLimit, sumLimit);
    const double speed = std::clamp((distance + m_sum / IntegralSeconds) / m_horizonFrames, -limit, limit);
    return int(std::lround(-speed * m_rate));
}

} // namespace sound
