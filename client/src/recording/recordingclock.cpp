// The one clock of a recording (see the header).
#include "recordingclock.h"

#include <algorithm>
#include <cmath>

namespace recording {

namespace {

constexpr double Nanoseconds = 1e9;
/// The sound's rate against the monotonic clock is fitted over this time, so
/// the jitter of the chunks' time stamps does not reach the pictures.
constexpr double DriftWindow = 2e9;
/// No sound card is further off than this: a steeper line is jitter of the
/// first few chunks.
constexpr double MaxDriftRate = 0.03;
/// Half a frame: a picture further than this from its slot is moved.
constexpr double Tolerance = 0.5;
/// The extra distance a correction against the last one needs.
constexpr double Hysteresis = 0.1;

} // namespace

RecordingClock::RecordingClock(int rateNumerator, int rateDenominator, int soundRate)
    : m_framesPerSecond(rateDenominator > 0 ? double(rateNumerator) / rateDenominator : 25.0)
    , m_soundRate(soundRate)
{}

void RecordingClock::startAt(qint64 time)
{
    if (m_hasOrigin)
        return;
    m_hasOrigin = true;
    m_origin = time;
}

qint64 RecordingClock::soundChunk(qint64 firstSampleTime, qint64 samples)
{
    if (m_soundRate <= 0)
        return 0;
    qint64 adjust = 0;
    if (!m_hasOrigin) {
        startAt(firstSampleTime);
    } else if (!m_soundStarted) {
        // The picture started the file: the sound joins it at its own moment.
        adjust = std::llround(double(firstSampleTime - m_origin) * m_soundRate / Nanoseconds);
        if (adjust < -samples)
            adjust = -samples;
    }
    const qint64 firstWritten = m_samples + std::max<qint64>(adjust, 0);
    const qint64 skipped = std::max<qint64>(-adjust, 0);
    // The first sample written, on the monotonic clock and in the file.
    const double time = double(firstSampleTime - m_origin) + double(skipped) * Nanoseconds / m_soundRate;
    const double drift = double(firstWritten) * Nanoseconds / m_soundRate - time;
    m_soundStarted = true;
    m_points.push_back(DriftPoint{time, drift});
    while (m_points.size() > 2 && m_points.front().time < time - DriftWindow)
        m_points.pop_front();
    fitDrift();
    m_samples = firstWritten + samples - skipped;
    return adjust;
}

void RecordingClock::fitDrift()
{
    // Least squares over the window, about its mean time.
    const double count = double(m_points.size());
    double meanTime = 0;
    double meanDrift = 0;
    for (const DriftPoint &point : m_points) {
        meanTime += point.time;
        meanDrift += point.drift;
    }
    meanTime /= count;
    meanDrift /= count;
    double across = 0;
    double spread = 0;
    for (const DriftPoint &point : m_points) {
        across += (point.time - meanTime) * (point.drift - meanDrift);
        spread += (point.time - meanTime) * (point.time - meanTime);
    }
    m_fitTime = meanTime;
    m_driftAt = meanDrift;
    m_driftRate = spread > 0 ? std::clamp(across / spread, -MaxDriftRate, MaxDriftRate) : 0.0;
}

double RecordingClock::fileTime(qint64 time) const
{
    const double since = double(time - m_origin);
    return since + m_driftAt + m_driftRate * (since - m_fitTime);
}

RecordingClock::Placement RecordingClock::placeFrame(qint64 startTime)
{
    Placement placement;
    if (!m_hasOrigin)
        startAt(startTime);
    const double ideal = fileTime(startTime) * m_framesPerSecond / Nanoseconds;
    if (!m_started) {
        if (ideal < -Tolerance) {
            placement.beforeStart = true;
            return placement;
        }
        m_started = true;
        placement.written = true;
        placement.slot = std::max<qint64>(0, std::llround(ideal));
        m_nextSlot = placement.slot + 1;
        return placement;
    }
    const double late = double(m_nextSlot) - ideal; // in frames
    const double frameMs = 1000.0 / m_framesPerSecond;
    const double dropAt = Tolerance + (m_lastCorrection == Correction::Repeat ? Hysteresis : 0.0);
    const double repeatAt = Tolerance + (m_lastCorrection == Correction::Drop ? Hysteresis : 0.0);
    if (late > dropAt) {
        m_lastCorrection = Correction::Drop;
        placement.correctionMs = late * frameMs;
        return placement;
    }
    placement.written = true;
    if (-late > repeatAt) {
        m_lastCorrection = Correction::Repeat;
        placement.correctionMs = late * frameMs;
        placement.slot = std::max(m_nextSlot + 1, qint64(std::llround(ideal)));
        placement.repeats = placement.slot - m_nextSlot;
    } else {
        placement.slot = m_nextSlot;
    }
    m_nextSlot = placement.slot + 1;
    return placement;
}

} // namespace recording
