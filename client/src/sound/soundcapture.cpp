// The Sound thread: reads a source, widens it to stereo, stamps and hands on.

#include "sound/soundcapture.h"
#include "sound/alsasoundinput.h"
#include "sound/pulsesoundinput.h"
#include "sound/soundtimestamper.h"

#include "common/assert.h"

#include <QDebug>

#include <pthread.h>

#include <cerrno>
#include <cstring>

namespace sound {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error < 0 ? -error : error));
}

} // namespace

SoundCapture::Openers SoundCapture::Openers::system()
{
    Openers openers;
    openers.alsa = [](const QString &pcm, int *error) -> std::unique_ptr<SoundInput> {
        return AlsaSoundInput::open(pcm, error);
    };
    openers.server = [](int card, QString *error) -> std::unique_ptr<SoundInput> {
        return PulseSoundInput::open(card, error);
    };
    return openers;
}

SoundCapture::SoundCapture(Openers openers) : m_openers(std::move(openers))
{}

SoundCapture::~SoundCapture()
{
    stop();
}

SoundCapture::Result SoundCapture::start(const QString &pcmName, ChunkCallback onChunk, EndCallback onEnd)
{
    stop();
    int error = 0;
    std::unique_ptr<SoundInput> input = m_openers.alsa(pcmName, &error);
    if (!input) {
        Result failed;
        failed.error = QStringLiteral("cannot open %1: %2").arg(pcmName, errnoText(error));
        qWarning().noquote() << "SoundCapture:" << failed.error;
        std::lock_guard<std::mutex> lock(m_resultLock);
        return m_result = failed;
    }
    return begin(std::move(input), Path::Alsa, std::move(onChunk), std::move(onEnd));
}

SoundCapture::Result SoundCapture::startCard(int card, const QString &id, ChunkCallback onChunk, EndCallback onEnd)
{
    stop();
    const QString pcmName = id.isEmpty() ? QStringLiteral("hw:%1").arg(card) : QStringLiteral("hw:CARD=%1").arg(id);
    int error = 0;
    std::unique_ptr<SoundInput> input = m_openers.alsa(pcmName, &error);
    if (input)
        return begin(std::move(input), Path::Alsa, std::move(onChunk), std::move(onEnd));

    Result failed;
    failed.error = QStringLiteral("cannot open %1: %2").arg(pcmName, errnoText(error));
    if (error == -EBUSY) {
        qInfo().noquote() << "SoundCapture:" << pcmName << "is busy, capturing through the sound server";
        QString serverError;
        input = m_openers.server(card, &serverError);
        if (input)
            return begin(std::move(input), Path::SoundServer, std::move(onChunk), std::move(onEnd));
        failed.error += QStringLiteral("; ") + serverError;
    }
    qWarning().noquote() << "SoundCapture:" << failed.error;
    std::lock_guard<std::mutex> lock(m_resultLock);
    return m_result = failed;
}

SoundCapture::Result SoundCapture::begin(std::unique_ptr<SoundInput> input, Path path, ChunkCallback onChunk,
                                         EndCallback onEnd)
{
    Result started;
    started.ok = true;
    started.path = path;
    started.source = input->description();
    started.rate = input->rate();
    started.channels = input->channels();
    if (started.rate != AlsaSoundInput::WantedRate)
        qInfo().noquote() << "SoundCapture:" << started.source << "offers no 48 kHz; capturing at" << started.rate
                          << "Hz";
    qInfo().noquote() << "SoundCapture: capturing" << started.source << "at" << started.rate << "Hz,"
                      << started.channels << (started.channels == 1 ? "channel" : "channels");
    {
        std::lock_guard<std::mutex> lock(m_resultLock);
        m_result = started;
    }
    m_input = std::move(input);
    m_stop = false;
    m_running = true;
    m_thread = std::thread(&SoundCapture::run, this, std::move(onChunk), std::move(onEnd));
    return started;
}

void SoundCapture::stop()
{
    // From a callback it would wait for itself.
    LV_ASSERT(!m_thread.joinable() || m_thread.get_id() != std::this_thread::get_id());
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_input.reset();
    m_running = false;
    std::lock_guard<std::mutex> lock(m_resultLock);
    m_result.path = Path::None;
}

SoundCapture::Result SoundCapture::result() const
{
    std::lock_guard<std::mutex> lock(m_resultLock);
    return m_result;
}

void SoundCapture::run(ChunkCallback onChunk, EndCallback onEnd)
{
    ::pthread_setname_np(::pthread_self(), "Sound");
    SoundInput &input = *m_input;
    const int rate = input.rate();
    const int channels = input.channels();
    const int chunkFrames = std::max(1, rate * ChunkMs / 1000);
    std::vector<int16_t> buffer(std::size_t(chunkFrames) * std::size_t(channels));
    SoundTimestamper stamper(rate);
    int silentMs = 0;
    QString reason;
    while (!m_stop.load()) {
        qint64 measured = 0;
        const long frames = input.read(buffer.data(), chunkFrames, WaitSliceMs, &measured);
        if (frames < 0) {
            reason = QStringLiteral("%1 failed: %2").arg(input.description(), errnoText(int(frames)));
            break;
        }
        if (frames == 0) {
            silentMs += WaitSliceMs;
            if (silentMs >= NoSoundTimeoutMs) {
                reason = QStringLiteral("no sound from %1 for %2 ms").arg(input.description()).arg(silentMs);
                break;
            }
            continue;
        }
        silentMs = 0;
        SoundChunk chunk;
        chunk.rate = rate;
        chunk.firstSampleTime = stamper.stamp(measured, frames);
        if (stamper.lastWasGap())
            qInfo().noquote() << "SoundCapture: a gap in" << input.description() << "- time stamps start again";
        const std::size_t count = std::size_t(frames);
        if (channels == 2) {
            chunk.samples.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(count * 2));
        } else {
            chunk.samples.resize(count * 2);
            for (std::size_t i = 0; i < count; ++i)
                chunk.samples[2 * i] = chunk.samples[2 * i + 1] = buffer[i];
        }
        if (onChunk)
            onChunk(chunk);
    }
    if (!reason.isEmpty()) {
        // Ends only by itself here; stop() asked for nothing to be said.
        qWarning().noquote() << "SoundCapture: capture ended:" << reason;
        {
            std::lock_guard<std::mutex> lock(m_resultLock);
            m_result.path = Path::None;
        }
        m_running = false;
        if (onEnd)
            onEnd(reason);
    }
}

} // namespace sound
