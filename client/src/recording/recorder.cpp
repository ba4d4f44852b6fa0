// A recording on its own thread behind a bounded queue (see the header).
#include "recorder.h"

#include "mediawriter.h"

#include "sound/monotonicclock.h"

#include <QtGlobal>

extern "C" {
#include <libavutil/error.h>
}

#include <pthread.h>

#include <cerrno>

namespace recording {

namespace {

QString messageFor(int error)
{
    // Shown on the screen as it is.
    if (error == AVERROR(ENOSPC) || error == AVERROR(EDQUOT))
        return QStringLiteral("The disk is full: recording stopped");
    if (error == AVERROR(EFBIG))
        return QStringLiteral("The file has grown too large for its disk: recording stopped");
    return QStringLiteral("The recording could not be written (%1): recording stopped").arg(ffmpegErrorText(error));
}

} // namespace

Recorder::Recorder(QObject *parent) : QObject(parent), m_writer(std::make_unique<MediaWriter>())
{}

Recorder::~Recorder()
{
    stop();
}

void Recorder::setBeforeEncodeHookForTesting(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_beforeEncode = std::move(hook);
}

bool Recorder::start(const QString &path, Preset preset, const VideoParameters &parameters)
{
    stop();
    std::lock_guard<std::mutex> guard(m_lock);
    m_status = RecordingStatus();
    if (parameters.size.isEmpty() || parameters.size.width() % 2 || parameters.size.height() % 2
        || parameters.frameRateNumerator <= 0 || parameters.frameRateDenominator <= 0
        || parameters.sampleAspect.isEmpty()) {
        m_status.error = QStringLiteral("The picture cannot be recorded: its size or rate is not known");
        return false;
    }
    QString errorText;
    if (m_writer->open(path, preset, parameters, &errorText) < 0) {
        qWarning("Recording: %s", qUtf8Printable(errorText));
        m_status.error = errorText;
        return false;
    }
    m_parameters = parameters;
    m_clock = std::make_unique<RecordingClock>(parameters.frameRateNumerator, parameters.frameRateDenominator,
                                               parameters.hasSound() ? parameters.soundRate : 0);
    // About a second of frames, two of sound.
    m_frameCapacity = size_t(std::max(
        2, (parameters.frameRateNumerator + parameters.frameRateDenominator - 1) / parameters.frameRateDenominator));
    m_soundCapacity = 2 * qint64(parameters.soundRate);
    m_frames.clear();
    m_sound.clear();
    m_queuedSamples = 0;
    m_stopRequested = false;
    m_soundRefused = false;
    m_running = true;
    m_status.recording = true;
    qInfo("Recording: started %s (%dx%d, %d/%d frames per second, %s, %s)", qUtf8Printable(path),
          parameters.size.width(), parameters.size.height(), parameters.frameRateNumerator,
          parameters.frameRateDenominator, preset == Preset::Archive ? "archive" : "share",
          parameters.hasSound() ? "with sound" : "without sound");
    m_thread = std::thread(&Recorder::run, this);
    return true;
}

void Recorder::pushVideo(const QByteArray &bgraBottomUp, const VideoFrameInfo &info)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_running)
        return;
    const QSize size = m_parameters.size;
    if (info.size != size || bgraBottomUp.size() != qsizetype(size.width()) * size.height() * 4) {
        if (m_status.framesLeftOut++ == 0)
            qWarning("Recording: a frame of %dx%d does not fit the recording's %dx%d: left out", info.size.width(),
                     info.size.height(), size.width(), size.height());
        return;
    }
    if (m_frames.size() >= m_frameCapacity) {
        if (m_status.framesLeftOut++ == 0)
            qWarning("Recording: the encoder falls behind; frames are left out");
        return;
    }
    const qint64 period = info.framePeriod > 0 ? info.framePeriod : m_parameters.framePeriod();
    // The drivers stamp a frame when its buffer completes: it began a frame earlier.
    const qint64 stamp = info.timestamp != 0 ? info.timestamp : sound::monotonicNow();
    m_frames.push_back(QueuedFrame{bgraBottomUp, stamp - period});
    m_wake.notify_one();
}

void Recorder::pushSound(const qint16 *samples, qint64 frames, int rate, qint64 firstSampleTime)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_running || !m_parameters.hasSound() || frames <= 0)
        return;
    if (rate != m_parameters.soundRate) {
        if (!m_soundRefused)
            qWarning("Recording: sound at %d Hz does not fit the recording's %d Hz: left out", rate,
                     m_parameters.soundRate);
        m_soundRefused = true;
        return;
    }
    if (m_queuedSamples + frames > m_soundCapacity) {
        if (!m_soundRefused)
            qWarning("Recording: the encoder falls behind; sound is left out");
        m_soundRefused = true;
        return;
    }
    const qint16 *end = samples + frames * m_parameters.soundChannels;
    m_sound.push_back(QueuedSound{std::vector<qint16>(samples, end), firstSampleTime});
    m_queuedSamples += frames;
    m_wake.notify_one();
}

RecordingStatus Recorder::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopRequested = true;
        m_running = false;
        m_wake.notify_one();
        m_room.notify_all();
    }
    join();
    std::lock_guard<std::mutex> guard(m_lock);
    return m_status;
}

void Recorder::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

RecordingStatus Recorder::status() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_status;
}

void Recorder::waitForRoom() const
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_room.wait(lock, [this] { return !m_running || m_frames.size() < m_frameCapacity; });
}

bool Recorder::isRecording() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_status.recording;
}

void Recorder::run()
{
    // Shown by top -H and debuggers (15 characters at most).
    ::pthread_setname_np(::pthread_self(), "Recording");
    const bool withSound = m_parameters.hasSound();
    int error = 0;
    for (;;) {
        std::deque<QueuedSound> sound;
        std::deque<QueuedFrame> frames;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // Until the sound starts the clock the frames wait for it, as long
            // as there is room for them; then the picture starts it.
            const auto frameReady = [&] {
                return !m_frames.empty()
                    && (m_clock->hasOrigin() || !withSound || m_frames.size() >= m_frameCapacity || m_stopRequested);
            };
            m_wake.wait(lock, [&] { return m_stopRequested || !m_sound.empty() || frameReady(); });
            sound.swap(m_sound);
            m_queuedSamples = 0;
            if (frameReady() || (!sound.empty() && !m_frames.empty())) {
                frames.push_back(std::move(m_frames.front()));
                m_frames.pop_front();
                m_room.notify_all();
            }
            if (sound.empty() && frames.empty() && m_stopRequested)
                break;
        }
        for (const QueuedSound &chunk : sound) {
            if ((error = writeSound(chunk)) < 0)
                break;
        }
        if (error >= 0 && !frames.empty()) {
            if (withSound && !m_clock->hasOrigin())
                qWarning("Recording: no sound has come; the picture starts the recording's clock");
            error = writeFrame(frames.front());
        }
        if (error < 0)
            break;
    }
    if (error >= 0)
        error = m_writer->finish();
    if (error < 0) {
        endWithError(error);
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_status.recording = false;
    qInfo("Recording: ended: %lld ms, %llu frames written, %llu left out, %llu dropped, %llu repeated",
          m_status.elapsedMs, m_status.framesWritten, m_status.framesLeftOut, m_status.framesDropped,
          m_status.framesRepeated);
}

int Recorder::writeSound(const QueuedSound &chunk)
{
    const int channels = m_parameters.soundChannels;
    const qint64 frames = qint64(chunk.samples.size()) / channels;
    const qint64 adjust = m_clock->soundChunk(chunk.firstSampleTime, frames);
    int error = 0;
    if (adjust > 0)
        error = m_writer->writeSilence(adjust);
    const qint64 skipped = adjust < 0 ? -adjust : 0;
    if (error >= 0)
        error = m_writer->writeSound(chunk.samples.data() + skipped * channels, frames - skipped);
    std::lock_guard<std::mutex> guard(m_lock);
    m_status.elapsedMs = std::max(m_status.elapsedMs, m_writer->soundSamplesEncoded() * 1000 / m_parameters.soundRate);
    return error;
}

int Recorder::writeFrame(const QueuedFrame &frame)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        hook = m_beforeEncode;
    }
    if (hook)
        hook();
    const RecordingClock::Placement placement = m_clock->placeFrame(frame.startTime);
    if (placement.beforeStart)
        return 0;
    const char *against = m_parameters.hasSound() ? "the sound" : "the frame rate";
    if (!placement.written) {
        // Grepped by the recording tests: keep the wording.
        qInfo("Recording: dropped a frame: the picture was %.1f ms behind %s", placement.correctionMs, against);
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_status.framesDropped;
        return 0;
    }
    if (placement.repeats > 0)
        qInfo("Recording: repeated %lld frame(s): the picture was %.1f ms ahead of %s", placement.repeats,
              -placement.correctionMs, against);
    int error = 0;
    for (qint64 slot = placement.slot - placement.repeats; slot < placement.slot && error >= 0; ++slot)
        error = m_writer->repeatVideo(slot);
    if (error >= 0)
        error = m_writer->writeVideo(reinterpret_cast<const uchar *>(frame.data.constData()), placement.slot);
    const qint64 period = m_parameters.framePeriod();
    std::lock_guard<std::mutex> guard(m_lock);
    m_status.framesWritten = quint64(m_writer->videoFramesEncoded());
    m_status.framesRepeated += quint64(placement.repeats);
    m_status.elapsedMs = std::max(m_status.elapsedMs, (placement.slot + 1) * period / 1000000);
    return error;
}

void Recorder::endWithError(int error)
{
    m_writer->abandon();
    const QString message = messageFor(error);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = false;
        m_status.recording = false;
        m_status.error = message;
        // Drop what is still queued: nothing more reaches the file.
        m_frames.clear();
        m_sound.clear();
        m_queuedSamples = 0;
        m_room.notify_all();
    }
    qWarning("Recording: %s", qUtf8Printable(message));
    emit failed(message);
}

} // namespace recording
