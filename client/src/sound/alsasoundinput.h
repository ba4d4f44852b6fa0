#pragma once

// Capture from an ALSA pcm.

#include "sound/soundinput.h"

#include <QString>

#include <memory>

typedef struct _snd_pcm snd_pcm_t;

namespace sound {

/// An ALSA capture pcm opened non-blocking for 16-bit little-endian frames:
/// stereo where offered, else mono; 48 kHz where offered, else the nearest
/// rate the pcm has. Time stamps come from the pcm's monotonic status time
/// stamp less the frames waiting in its buffer. An overrun is recovered and
/// logged; the next read's time shows the gap.
class AlsaSoundInput : public SoundInput
{
public:
    static constexpr int WantedRate = 48000;
    static constexpr unsigned PeriodUs = 10000;  ///< a read's worth
    static constexpr unsigned BufferUs = 200000; ///< room for a late capture thread

    /// Opens `pcmName` ("hw:CARD=Audio", "hw:1", any name of the ALSA
    /// configuration). Null with `*error` set to -errno on failure.
    static std::unique_ptr<AlsaSoundInput> open(const QString &pcmName, int *error);
    ~AlsaSoundInput() override;

    int rate() const override { return m_rate; }
    int channels() const override { return m_channels; }
    QString description() const override;
    long read(int16_t *buffer, int frames, int timeoutMs, qint64 *firstSampleTime) override;

private:
    AlsaSoundInput(snd_pcm_t *pcm, QString name, int rate, int channels);
    /// When the first of `frames` just read was taken.
    qint64 firstSampleTimeOf(long frames) const;

    snd_pcm_t *const m_pcm;
    const QString m_name;
    const int m_rate;
    const int m_channels;
    bool m_overrunLogged = false;
};

} // namespace sound
