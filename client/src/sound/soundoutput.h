#pragma once

// Listening: captured chunks played on an ALSA output.

#include "sound/driftcontrol.h"
#include "sound/soundchunk.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

typedef struct _snd_pcm snd_pcm_t;
struct SwrContext;

namespace sound {

/// Plays chunks on an ALSA pcm ("default": the sound server where there is
/// one) with a small buffer, so sound is heard at most about 50 ms after it
/// reaches play(): a 10 ms period, a 40 ms buffer, one period of silence
/// before the first chunk. When the output falls behind (its buffer cannot
/// take a chunk), the oldest frames of the chunk are dropped, and that is
/// logged once per stretch; when it runs dry, ALSA's underrun is recovered
/// and a period of silence fills in. Each is logged once per stretch (a
/// stretch ends a second after the last drop or underrun). The output's card
/// and the capturing one keep their own time, a few hundred ppm apart: the
/// sound is played that much faster or slower (DriftControl; libswresample
/// stretches it) so the buffer stays level instead of running dry or over
/// every minute or so. Volume and mute are applied to the samples.
///
/// play() and close() from any thread, one at a time (m_lock); volume and
/// mute from any thread at any time.
class SoundOutput
{
public:
    static constexpr unsigned PeriodUs = 10000;
    static constexpr unsigned BufferUs = 40000;
    static constexpr qint64 StretchNs = 1000000000;
    static constexpr qint64 RetryNs = 1000000000; ///< an output that failed is opened again after this

    explicit SoundOutput(QString pcmName = QStringLiteral("default"));
    ~SoundOutput();
    SoundOutput(const SoundOutput &) = delete;
    SoundOutput &operator=(const SoundOutput &) = delete;

    /// 0.0 (silent) to 1.0 (as captured); clamped.
    void setVolume(double volume);
    double volume() const { return m_volume.load(); }
    void setMuted(bool muted) { m_muted = muted; }
    bool isMuted() const { return m_muted.load(); }

    /// Plays `chunk`, opening the output at the chunk's rate first (again when
    /// the rate changes). False when the output cannot be opened or failed; a
    /// failed open is tried again a second later, not on every chunk.
    bool play(const SoundChunk &chunk);
    /// Lets what was written play out and closes the output.
    void close();

    /// Frames of `incoming` to drop when `queued` frames wait in a buffer of
    /// `bufferFrames`: what does not fit.
    static long framesToDrop(long queued, long incoming, long bufferFrames);

private:
    bool openLocked(int rate);
    void closeLocked();
    /// Writes interleaved stereo frames; false on a failure recovery cannot mend.
    bool writeLocked(const int16_t *samples, long frames);
    bool writeSilenceLocked(long frames);
    /// Notes an event now in `last` (m_lastDrop, m_lastDry): true when it
    /// starts a stretch of them (to be logged).
    static bool startsStretch(qint64 &last);
    /// Stretches `frames` frames by the drift's correction into m_stretched;
    /// returns the frames it holds then (with a failing resampler, the
    /// frames as they came, and none stretched from then on).
    long stretchLocked(const int16_t *samples, long frames, int perSecond);
    /// The output refused the last `frames` of a write: they are dropped.
    void noteRefusedLocked(long frames);

    const QString m_pcmName;
    std::atomic<double> m_volume{1.0};
    std::atomic<bool> m_muted{false};

    std::mutex m_lock; ///< guards everything below; held over ALSA calls, never over a callback
    snd_pcm_t *m_pcm = nullptr;
    int m_rate = 0;
    long m_bufferFrames = 0;
    long m_periodFrames = 0;
    qint64 m_retryAfter = 0; ///< monotonic ns: no open before this after a failure
    bool m_openFailureLogged = false;
    /// Monotonic ns of the last drop (behind, or refused) and the last underrun: each is logged at
    /// the start of a stretch, when the last one is more than StretchNs ago.
    qint64 m_lastDrop = 0;
    qint64 m_lastDry = 0;
    std::vector<int16_t> m_scaled;
    std::vector<int16_t> m_stretched;
    SwrContext *m_stretcher = nullptr; ///< while open; null when it could not be made (played as it comes)
    bool m_stretching = false; ///< the sound goes through m_stretcher (from the first correction on)
    std::unique_ptr<DriftControl> m_drift; ///< while open
};

} // namespace sound
