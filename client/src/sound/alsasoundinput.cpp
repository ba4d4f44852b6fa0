// Capture from an ALSA pcm, with monotonic time stamps.

#include "sound/alsasoundinput.h"
#include "sound/monotonicclock.h"

#include <QDebug>

#include <alsa/asoundlib.h>

#include <cerrno>

namespace sound {

namespace {

/// Sets up `pcm`'s hardware and software parameters; 0 or -errno.
int configure(snd_pcm_t *pcm, unsigned *rate, unsigned *channels)
{
    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0)
        return err;
    if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
        return err;
    if ((err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0)
        return err;
    // Stereo where the card has it; a mono card is widened by the capture.
    if (snd_pcm_hw_params_set_channels(pcm, hw, 2) == 0)
        *channels = 2;
    else if (snd_pcm_hw_params_set_channels(pcm, hw, 1) == 0)
        *channels = 1;
    else
        return -EINVAL;
    *rate = AlsaSoundInput::WantedRate;
    int dir = 0;
    if ((err = snd_pcm_hw_params_set_rate_near(pcm, hw, rate, &dir)) < 0)
        return err;
    unsigned period = AlsaSoundInput::PeriodUs;
    dir = 0;
    if ((err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir)) < 0)
        return err;
    unsigned buffer = AlsaSoundInput::BufferUs;
    dir = 0;
    if ((err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir)) < 0)
        return err;
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0)
        return err;

    snd_pcm_sw_params_t *sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0)
        return err;
    if ((err = snd_pcm_sw_params_set_tstamp_mode(pcm, sw, SND_PCM_TSTAMP_ENABLE)) < 0)
        return err;
    if ((err = snd_pcm_sw_params_set_tstamp_type(pcm, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC)) < 0)
        return err;
    return snd_pcm_sw_params(pcm, sw);
}

} // namespace

std::unique_ptr<AlsaSoundInput> AlsaSoundInput::open(const QString &pcmName, int *error)
{
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, pcmName.toUtf8().constData(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (err < 0) {
        *error = err;
        return nullptr;
    }
    unsigned rate = 0;
    unsigned channels = 0;
    err = configure(pcm, &rate, &channels);
    if (err == 0)
        err = snd_pcm_start(pcm);
    if (err < 0) {
        snd_pcm_close(pcm);
        *error = err;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<AlsaSoundInput>(new AlsaSoundInput(pcm, pcmName, int(rate), int(channels)));
}

AlsaSoundInput::AlsaSoundInput(snd_pcm_t *pcm, QString name, int rate, int channels)
    : m_pcm(pcm)
    , m_name(std::move(name))
    , m_rate(rate)
    , m_channels(channels)
{}

AlsaSoundInput::~AlsaSoundInput()
{
    snd_pcm_close(m_pcm);
}

QString AlsaSoundInput::description() const
{
    return QStringLiteral("ALSA ") + m_name;
}

long AlsaSoundInput::read(int16_t *buffer, int frames, int timeoutMs, qint64 *firstSampleTime)
{
    const qint64 deadline = monotonicNow() + qint64(timeoutMs) * 1000000;
    for (;;) {
        const qint64 left = (deadline - monotonicNow()) / 1000000;
        if (left <= 0)
            return 0;
        const int ready = snd_pcm_wait(m_pcm, int(left));
        if (ready == 0)
            return 0;
        const snd_pcm_sframes_t got = ready < 0 ? snd_pcm_sframes_t(ready) : snd_pcm_readi(m_pcm, buffer, frames);
        if (got > 0) {
            m_overrunLogged = false;
            *firstSampleTime = firstSampleTimeOf(got);
            return long(got);
        }
        if (got == 0 || got == -EAGAIN)
            continue;
        if (got == -EPIPE || got == -ESTRPIPE || got == -EINTR) {
            // Overrun (the capture thread was late) or a suspend: start again.
            if (got == -EPIPE && !m_overrunLogged) {
                qWarning() << "SoundCapture: overrun on" << m_name << "- samples were lost";
                m_overrunLogged = true;
            }
            const int recovered = snd_pcm_recover(m_pcm, int(got), 1);
            if (recovered < 0)
                return recovered;
            snd_pcm_start(m_pcm);
            continue;
        }
        return long(got);
    }
}

qint64 AlsaSoundInput::firstSampleTimeOf(long frames) const
{
    // The status time stamp is when `avail` frames were waiting; the frames
    // just read were the oldest of them and those.
    snd_pcm_uframes_t avail = 0;
    snd_htimestamp_t stamp{};
    qint64 at = 0;
    if (snd_pcm_htimestamp(m_pcm, &avail, &stamp) == 0 && (stamp.tv_sec || stamp.tv_nsec)) {
        at = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
    } else {
        const snd_pcm_sframes_t now = snd_pcm_avail(m_pcm);
        avail = now > 0 ? snd_pcm_uframes_t(now) : 0;
        at = monotonicNow();
    }
    return at - (qint64(avail) + frames) * 1000000000 / m_rate;
}

} // namespace sound
