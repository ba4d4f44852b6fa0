// Smoothing the time stamps of captured sound.

#include "sound/soundtimestamper.h"

#include <algorithm>

namespace sound {

SoundTimestamper::SoundTimestamper(int rate) : m_rate(rate)
{}

qint64 SoundTimestamper::stamp(qint64 measured, long frames)
{
    const qint64 length = qint64(frames) * 1000000000 / m_rate;
    qint64 result = measured;
    m_lastWasGap = false;
    if (m_started) {
        const qint64 error = measured - m_next;
        if (error > GapNs) {
            m_lastWasGap = true;
        } else {
            const qint64 limit = std::max<qint64>(1, length * MaxSlewPerMille / 1000);
            result = m_next + std::clamp<qint64>(error / 16, -limit, limit);
        }
    }
    m_started = true;
    m_next = result + length;
    return result;
}

} // namespace sound
