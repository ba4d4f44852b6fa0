#pragma once

// The one clock of a recording: where each picture goes on the output's frame
// grid. Pure: no threads, no time of its own.

#include <QtGlobal>

#include <deque>

namespace recording {

/// The sound is the master. Its samples are written without a gap, so the
/// file's time is the count of samples written; a sound chunk's first sample
/// time (CLOCK_MONOTONIC) says which moment that count stands for, and the
/// clock follows the difference (the sound card's rate against the monotonic
/// clock) as a straight line fitted to the last two seconds of chunks, so the
/// chunks' jitter is smoothed away without the line lagging behind a drift. A picture taken at a moment is
/// placed on the slot of the frame grid nearest to that moment's file time:
/// normally the next slot; when the next slot is more than half a frame late
/// the picture is dropped, when it is more than half a frame early the previous
/// picture is repeated up to the picture's own slot. A correction the other way
/// than the last one waits for a tenth of a frame more, so jitter at the
/// boundary does not make a drop and a repeat in turn.
/// Without sound the file's time is the monotonic time since the first picture.
class RecordingClock
{
public:
    struct Placement
    {
        /// Whether the picture is written (at `slot`).
        bool written = false;
        qint64 slot = 0;
        /// Slots before `slot` filled with the previous picture.
        qint64 repeats = 0;
        /// Written one slot off its time before this correction, in milliseconds
        /// (positive: the picture was late); 0 when nothing was corrected.
        double correctionMs = 0;
        /// A picture from before the recording's first moment.
        bool beforeStart = false;
    };

    /// `framesPerSecond` as a fraction; `soundRate` 0 for a recording without sound.
    RecordingClock(int rateNumerator, int rateDenominator, int soundRate);

    bool hasOrigin() const { return m_hasOrigin; }
    /// Starts the file's time at `time` (a picture's) when no sound has come yet.
    void startAt(qint64 time);

    /// A sound chunk of `samples` samples whose first one was taken at
    /// `firstSampleTime`. Returns how many samples of silence to write before it
    /// (positive) or how many of its first samples to leave out (negative): only
    /// the first chunk after startAt() gets either.
    qint64 soundChunk(qint64 firstSampleTime, qint64 samples);
    /// The place of a picture whose capture began at `startTime`.
    Placement placeFrame(qint64 startTime);

    /// The file time of the monotonic moment `time`, in nanoseconds.
    double fileTime(qint64 time) const;
    qint64 soundSamples() const { return m_samples; }

private:
    enum class Correction { None, Drop, Repeat };

    void fitDrift();

    const double m_framesPerSecond;
    const int m_soundRate;
    bool m_hasOrigin = false;
    bool m_soundStarted = false;
    qint64 m_origin = 0;
    qint64 m_samples = 0;
    struct DriftPoint
    {
        double time;  // of the chunk's first sample, since the origin, ns
        double drift; // file time minus that, ns
    };
    std::deque<DriftPoint> m_points; // the last two seconds of chunks
    double m_driftAt = 0;            // the fitted line: drift at m_fitTime …
    double m_fitTime = 0;
    double m_driftRate = 0; // … and its slope (ns per ns)
    bool m_started = false;
    qint64 m_nextSlot = 0;
    Correction m_lastCorrection = Correction::None;
};

} // namespace recording
