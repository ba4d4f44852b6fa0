// Playing chunks on ALSA with a small buffer, dropping and filling to keep up.

#include "sound/soundoutput.h"
#include "sound/monotonicclock.h"

#include <QDebug>

#include <alsa/asoundlib.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace sound {

SoundOutput::SoundOutput(QString pcmName) : m_pcmName(std::move(pcmName))
{}

SoundOutput::~SoundOutput()
{
    close();
}

void SoundOutput::setVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 1.0);
}

long SoundOutput::framesToDrop(long queued, long incoming, long bufferFrames)
{
    return std::clamp(queued + incoming - bufferFrames, 0L, incoming);
}

bool SoundOutput::play(const SoundChunk &chunk)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (chunk.frames() == 0)
        return m_pcm != nullptr;
    if (m_pcm && m_rate != chunk.rate)
        closeLocked();
    if (!m_pcm && !openLocked(chunk.rate))
        return false;

    long frames = chunk.frames();
    const int16_t *samples = chunk.samples.data();
    snd_pcm_sframes_t queued = 0;
    if (snd_pcm_delay(m_pcm, &queued) < 0 || queued < 0)
        queued = 0;
    const int perSecond = m_drift->correction(long(queued), frames);
    const long drop = framesToDrop(long(queued), frames, m_bufferFrames);
    if (drop > 0) {
        if (startsStretch(m_lastDrop))
            qInfo() << "SoundOutput: the output is behind by" << queued * 1000 / m_rate
                    << "ms; dropping sound to catch up";
        m_drift->reset(); // the level jumps: it settles anew
        samples += drop * 2;
        frames -= drop;
    }
    if (frames == 0)
        return true;

    m_scaled.resize(std::size_t(frames) * 2);
    const double gain = m_muted.load() ? 0.0 : m_volume.load();
    if (gain >= 1.0) {
        std::copy(samples, samples + frames * 2, m_scaled.begin());
    } else {
        for (std::size_t i = 0; i < m_scaled.size(); ++i)
            m_scaled[i] = int16_t(std::lround(samples[i] * gain));
    }
    // Through the resampler from the first correction on (until then, and
    // where the clocks agree, the sound goes out as it came).
    const int16_t *out = m_scaled.data();
    if (m_stretcher && (m_stretching || perSecond != 0)) {
        m_stretching = true;
        frames = stretchLocked(m_scaled.data(), frames, perSecond);
        out = m_stretched.data();
    }
    if (frames == 0 || writeLocked(out, frames))
        return true;
    closeLocked();
    m_retryAfter = monotonicNow() + RetryNs;
    return false;
}

void SoundOutput::close()
{
    std::lock_guard<std::mutex> lock(m_lock);
    closeLocked();
    m_retryAfter = 0;
}

bool SoundOutput::openLocked(int rate)
{
    if (monotonicNow() < m_retryAfter)
        return false;
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, m_pcmName.toUtf8().constData(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err >= 0) {
        snd_pcm_hw_params_t *hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        unsigned actualRate = unsigned(rate);
        unsigned period = PeriodUs;
        unsigned buffer = BufferUs;
        int dir = 0;
        if ((err = snd_pcm_hw_params_any(pcm, hw)) >= 0
            && (err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0
            && (err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE)) >= 0
            && (err = snd_pcm_hw_params_set_channels(pcm, hw, 2)) >= 0
            && (err = snd_pcm_hw_params_set_rate_near(pcm, hw, &actualRate, &dir)) >= 0
            && (err = snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir)) >= 0
            && (err = snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir)) >= 0
            && (err = snd_pcm_hw_params(pcm, hw)) >= 0) {
            snd_pcm_uframes_t bufferFrames = 0;
            snd_pcm_uframes_t periodFrames = 0;
            snd_pcm_get_params(pcm, &bufferFrames, &periodFrames);
            m_bufferFrames = long(bufferFrames);
            m_periodFrames = long(periodFrames);
            if (actualRate != unsigned(rate))
                err = -EINVAL; // the plugin layer of "default" converts; a raw card may not
        }
        if (err >= 0) {
            snd_pcm_sw_params_t *sw = nullptr;
            snd_pcm_sw_params_alloca(&sw);
            if ((err = snd_pcm_sw_params_current(pcm, sw)) >= 0
                && (err = snd_pcm_sw_params_set_start_threshold(pcm, sw, snd_pcm_uframes_t(m_periodFrames))) >= 0)
                err = snd_pcm_sw_params(pcm, sw);
        }
        if (err < 0)
            snd_pcm_close(pcm);
    }
    if (err < 0) {
        // Tried again every second; said once until it works.
        if (!m_openFailureLogged)
            qWarning().noquote() << "SoundOutput: cannot play on" << m_pcmName << "at" << rate
                                 << "Hz:" << snd_strerror(err) << "(tried again every second)";
        m_openFailureLogged = true;
        m_retryAfter = monotonicNow() + RetryNs;
        return false;
    }
    m_openFailureLogged = false;
    m_pcm = pcm;
    m_rate = rate;
    m_lastDrop = m_lastDry = std::numeric_limits<qint64>::min() / 2;
    // Kept before a write: a period at least, and room for two chunks at most.
    m_drift = std::make_unique<DriftControl>(rate, m_periodFrames, m_bufferFrames - 2 * m_periodFrames);
    m_stretching = false;
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    if (swr_alloc_set_opts2(&m_stretcher, &stereo, AV_SAMPLE_FMT_S16, rate, &stereo, AV_SAMPLE_FMT_S16, rate, 0,
                            nullptr)
            < 0
        || swr_init(m_stretcher) < 0) {
        qWarning("SoundOutput: cannot make the resampler that follows the output's clock; playing as it comes");
        swr_free(&m_stretcher);
    }
    qInfo().noquote() << "SoundOutput: playing on" << m_pcmName << "at" << rate << "Hz, buffer"
                      << m_bufferFrames * 1000 / rate << "ms";
    if (writeSilenceLocked(m_periodFrames))
        return true;
    closeLocked();
    m_retryAfter = monotonicNow() + RetryNs;
    return false;
}

void SoundOutput::closeLocked()
{
    if (!m_pcm)
        return;
    // Non-blocking: drain() would return at once with EAGAIN; play out what
    // is queued (at most a buffer, and what the resampler holds) in blocking mode.
    snd_pcm_nonblock(m_pcm, 0);
    if (m_stretcher && m_stretching) {
        m_stretched.resize(std::size_t(m_periodFrames) * 2);
        auto *out = reinterpret_cast<uint8_t *>(m_stretched.data());
        const int held = swr_convert(m_stretcher, &out, int(m_periodFrames), nullptr, 0);
        if (held > 0)
            snd_pcm_writei(m_pcm, m_stretched.data(), snd_pcm_uframes_t(held));
    }
    snd_pcm_drain(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
    swr_free(&m_stretcher);
    m_drift.reset();
}

long SoundOutput::stretchLocked(const int16_t *samples, long frames, int perSecond)
{
    // Over the next second of sound, `perSecond` frames more (or fewer); set
    // again with every chunk, so it follows the correction as it changes. The
    // resampler holds a few frames back (its filter's reach): what it gives
    // can be fewer than it took, and a little more later.
    int made = -1;
    const int room = swr_set_compensation(m_stretcher, perSecond, m_rate) < 0
        ? -1
        : swr_get_out_samples(m_stretcher, int(frames));
    if (room > 0) {
        m_stretched.resize(std::size_t(room) * 2);
        auto *out = reinterpret_cast<uint8_t *>(m_stretched.data());
        const auto *in = reinterpret_cast<const uint8_t *>(samples);
        made = swr_convert(m_stretcher, &out, room, &in, int(frames));
    }
    if (made >= 0)
        return made;
    // Never expected; played as it comes from here on.
    qWarning("SoundOutput: the resampler that follows the output's clock failed; playing as it comes");
    swr_free(&m_stretcher);
    m_stretched.assign(samples, samples + frames * 2);
    return frames;
}

bool SoundOutput::writeSilenceLocked(long frames)
{
    const std::vector<int16_t> silence(std::size_t(frames) * 2, 0);
    return writeLocked(silence.data(), frames);
}

bool SoundOutput::writeLocked(const int16_t *samples, long frames)
{
    while (frames > 0) {
        const snd_pcm_sframes_t written = snd_pcm_writei(m_pcm, samples, snd_pcm_uframes_t(frames));
        if (written >= 0) {
            samples += written * 2;
            frames -= long(written);
            if (written == 0) {
                noteRefusedLocked(frames);
                return true;
            }
            continue;
        }
        if (written == -EAGAIN) {
            noteRefusedLocked(frames);
            return true;
        }
        if (written == -EPIPE || written == -ESTRPIPE || written == -EINTR) {
            // Ran dry: start again with a period of silence ahead of the sound.
            if (written == -EPIPE) {
                if (startsStretch(m_lastDry))
                    qInfo() << "SoundOutput: the output ran dry; filling with silence";
                if (m_drift)
                    m_drift->reset(); // the level jumps: it settles anew
            }
            if (snd_pcm_recover(m_pcm, int(written), 1) < 0)
                break;
            const std::vector<int16_t> silence(std::size_t(m_periodFrames) * 2, 0);
            if (snd_pcm_writei(m_pcm, silence.data(), snd_pcm_uframes_t(m_periodFrames)) < 0)
                break;
            continue;
        }
        qWarning().noquote() << "SoundOutput: playing on" << m_pcmName << "failed:" << snd_strerror(int(written));
        return false;
    }
    if (frames > 0) {
        qWarning().noquote() << "SoundOutput: the output on" << m_pcmName << "could not be restarted";
        return false;
    }
    return true;
}

void SoundOutput::noteRefusedLocked(long frames)
{
    // The output took no more: its buffer filled between the delay and the
    // write, or (ALSA's pulse plugin, for a while after it opens) it says it
    // has no room while it plays nothing. The rest is dropped.
    if (startsStretch(m_lastDrop))
        qInfo() << "SoundOutput: the output takes no sound now; dropping" << frames * 1000 / m_rate << "ms";
    if (m_drift)
        m_drift->reset(); // the level jumps: it settles anew
}

bool SoundOutput::startsStretch(qint64 &last)
{
    const qint64 now = monotonicNow();
    const bool starts = now - last > StretchNs;
    last = now;
    return starts;
}

} // namespace sound
