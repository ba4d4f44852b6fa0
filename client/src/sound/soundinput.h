#pragma once

// The seam between the capture thread and a sound source: a card through
// ALSA, the sound server, or a test's fake.

#include <QString>
#include <QtGlobal>

#include <cstdint>

namespace sound {

/// An open sound source delivering 16-bit interleaved frames at a fixed
/// rate and channel count. Used by one thread at a time.
class SoundInput
{
public:
    virtual ~SoundInput();

    virtual int rate() const = 0;
    /// 1 or 2.
    virtual int channels() const = 0;
    /// What is read, for the log: "ALSA hw:CARD=Audio", "sound server <source>".
    virtual QString description() const = 0;

    /// Waits up to `timeoutMs` for sound and reads at most `frames` frames
    /// into `buffer` (frames * channels() samples). Returns the frames read
    /// (> 0) with `*firstSampleTime` set to when the first of them was taken
    /// (CLOCK_MONOTONIC, ns) as the source measures it; 0 when nothing came
    /// within the time; -errno when the source is gone for good.
    virtual long read(int16_t *buffer, int frames, int timeoutMs, qint64 *firstSampleTime) = 0;
};

} // namespace sound
