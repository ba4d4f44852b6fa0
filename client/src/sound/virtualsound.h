#pragma once

// The virtual grabber's sound: a beep a second on the pictures' clock.

#include "sound/soundchunk.h"

#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace sound {

/// A test sound source whose beeps mark whole seconds of a timeline on the
/// monotonic clock, for checking that sound and pictures stay together.
///
/// The timeline starts at `t0` (CLOCK_MONOTONIC, ns). Beep k (k = 0, 1, 2 ...)
/// starts exactly at t0 + k * 1 000 000 000 ns and lasts 40 ms: a 1 kHz
/// cosine (its peak at the start, so the first sample of a beep is loud) at
/// half full scale, the same on both channels; silence between beeps. A
/// picture source aligns with it by flashing over [t0 + k s, t0 + k s + 40 ms).
///
/// The sample clock may run `skewPpm` fast (positive) or slow: sample i is
/// taken at t0 + i / (48000 * (1 + skewPpm * 1e-6)) s, rounded to the
/// nanosecond, so a second of the monotonic clock holds 48000 * (1 + skewPpm
/// * 1e-6) samples while the chunks still say 48000 Hz, as a real card's
/// crystal would. The beeps stay on the monotonic timeline: a sample is part
/// of beep k when it is taken within its 40 ms. Chunk n holds samples
/// 480 n ... 480 n + 479 and its time stamp is when its first sample is taken.
///
/// The generating functions are pure and may be called from any thread; a
/// test pulls chunks for simulated hours with chunk() and chunkAt(). start()
/// delivers them in real time instead, on the thread "VirtualSound"; start()
/// and stop() from one controlling thread, never from the callback.
class VirtualSound
{
public:
    static constexpr int Rate = 48000;
    static constexpr int ChunkFrames = 480;
    static constexpr qint64 Second = 1000000000;
    static constexpr qint64 BeepLength = 40000000;
    static constexpr int ToneHz = 1000;
    static constexpr int Amplitude = 16384;

    explicit VirtualSound(qint64 t0, double skewPpm = 0.0);
    ~VirtualSound();
    VirtualSound(const VirtualSound &) = delete;
    VirtualSound &operator=(const VirtualSound &) = delete;


    /// t0 + k s: when beep k starts.
    qint64 beepStart(qint64 k) const { return m_t0 + k * Second; }
    /// When sample `index` is taken.
    qint64 sampleTime(qint64 index) const;
    /// The first sample taken at or after `time` (0 for a time before t0).
    qint64 sampleAt(qint64 time) const;
    /// One sample's value (both channels).
    int16_t sampleValue(qint64 index) const;

    /// Chunk `index` (from 0).
    SoundChunk chunk(qint64 index) const;
    /// The chunk holding the sample taken at or next after `time`.
    SoundChunk chunkAt(qint64 time) const { return chunk(sampleAt(time) / ChunkFrames); }

    using ChunkCallback = std::function<void(const SoundChunk &chunk)>;
    /// Delivers chunks in real time on the thread "VirtualSound": each once its
    /// last sample has been taken, from the chunk under way at the call on.
    void start(ChunkCallback onChunk);
    /// When it returns no callback runs.
    void stop();

private:
    void run(ChunkCallback onChunk);

    const qint64 m_t0;
    const long double m_samplesPerNs;

    std::thread m_thread;
    std::mutex m_lock; ///< guards m_stop only
    std::condition_variable m_wake;
    bool m_stop = false;
};

} // namespace sound
