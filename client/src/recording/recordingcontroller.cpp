#include "recording/recordingcontroller.h"

#include "cameramanager.h"
#include "device/videosink.h"
#include "picture/pictureshape.h"
#include "settings.h"
#include "sound/camerasound.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace recording {

namespace {


/// The frame rate of a picture of `size` at about `measured` frames a second:
/// the analogue standards' exact rates, else the measured one rounded.
void frameRateOf(const QSize &size, double measured, int *numerator, int *denominator)
{
    if (size.height() == 576 || size.height() == 288) {
        *numerator = 25;
        *denominator = 1;
    } else if (size.height() == 480 || size.height() == 240) {
        *numerator = 30000;
        *denominator = 1001;
    } else {
        *numerator = std::max(1, int(std::lround(measured)));
        *denominator = 1;
    }
}

} // namespace

RecordingController::RecordingController(CameraManager *cameras, sound::CameraSound *sound, QObject *parent)
    : QObject(parent)
    , m_cameras(cameras)
    , m_sound(sound)
{
    m_duration.setSingleShot(true);
    // A scheduler's "-record-duration=3600" is an hour, not one within 5 %.
    m_duration.setTimerType(Qt::PreciseTimer);
    connect(&m_duration, &QTimer::timeout, this, &RecordingController::stop);
    m_warmUp.setSingleShot(true);
    m_warmUp.setInterval(WarmUpTime);
    connect(&m_warmUp, &QTimer::timeout, this, [this] {
        if (!m_recorder)
            m_sink.reset();
    });
}

RecordingController::~RecordingController()
{
    stop();
}

QString RecordingController::defaultPath(const QDateTime &now)
{
    // As snapshots go under the pictures folder or the one chosen for them.
    QString base = Settings().recordingsPath();
    if (base.trimmed().isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    return QStringLiteral("%1/%2/%3/%4.mkv")
        .arg(base, QCoreApplication::applicationName(), now.toString(QStringLiteral("yyyy-MM-dd")), now.toString(QStringLiteral("hh-mm-ss")));
}

Preset RecordingController::presetFor(const QString &path, bool archiveSetting)
{
    if (isMp4Path(path))
        return Preset::Share;
    return archiveSetting ? Preset::Archive : Preset::Share;
}

bool RecordingController::start(const QString &requestedPath, int seconds)
{
    if (isRecording()) {
        m_error = tr("A recording is already running");
        return false;
    }
    m_error.clear();
    // The recording's own sink, active from the first try: it makes the device
    // play when nothing else shows the picture (no window, a hidden one).
    if (!m_sink) {
        m_sink = std::make_unique<VideoSink>();
        m_sink->setFrameObserver([this](const QByteArray &data, const VideoFrameInfo &info) {
            if (Recorder *recorder = m_target.load())
                recorder->pushVideo(data, info);
        });
        m_sink->setActive(true);
        m_cameras->addVideoSink(m_sink.get());
    }
    m_warmUp.start(); // a picture that nobody records is let go after a while
    const VideoDeviceStatus status = m_cameras->deviceStatus();
    if (!status.playing || !status.size.isValid()) {
        m_error = tr("There is no picture to record");
        qDebug().noquote() << "RecordingController:" << m_error << "yet";
        return false;
    }
    m_warmUp.stop();
    const QString path = requestedPath.isEmpty() ? defaultPath(QDateTime::currentDateTime())
                                                 : QFileInfo(requestedPath).absoluteFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        m_error = tr("Couldn't create the folder for %1").arg(path);
        qWarning().noquote() << "RecordingController:" << m_error;
        return false;
    }

    VideoParameters parameters;
    parameters.size = status.size;
    frameRateOf(status.size, status.framesPerSecond, &parameters.frameRateNumerator, &parameters.frameRateDenominator);
    parameters.fieldOrder = status.fieldOrder;
    parameters.sampleAspect = picture::pixelAspect(status.size, m_cameras->pictureOptions().shape);

    // The sound first: its format is the recording's.
    if (const std::optional<sound::CameraSound::Format> format = m_sound->acquire()) {
        parameters.soundRate = format->rate;
        parameters.soundChannels = format->channels;
    } else {
        qDebug() << "RecordingController: Recording without sound";
    }

    auto recorder = std::make_unique<Recorder>();
    const Preset preset = presetFor(path, Settings().archiveRecordings());
    if (!recorder->start(path, preset, parameters)) {
        m_error = recorder->status().error;
        qWarning().noquote() << "RecordingController: Couldn't start recording" << path << ":" << m_error;
        m_sound->release();
        return false;
    }
    m_recorder = std::move(recorder);
    connect(m_recorder.get(), &Recorder::failed, this, [this](const QString &message) { end(message); },
            Qt::QueuedConnection);
    Recorder *const target = m_recorder.get();
    const auto toRecorder = [target](const sound::SoundChunk &chunk) {
        target->pushSound(chunk.samples.data(), chunk.frames(), chunk.rate, chunk.firstSampleTime);
    };
    if (parameters.hasSound())
        m_listener = m_sound->addListener(toRecorder);

    // Every frame of the current camera, straight from the streaming thread.
    m_target = target;

    m_path = path;
    m_clock.start();
    if (seconds > 0)
        m_duration.start(seconds * 1000);
    qDebug().noquote() << "RecordingController: Recording" << path
                       << (preset == Preset::Archive ? "(archive)" : "(share)")
                       << (parameters.hasSound() ? "with sound" : "without sound");
    emit started(path);
    return true;
}

void RecordingController::stop()
{
    end(QString());
}

void RecordingController::end(const QString &message)
{
    if (!m_recorder)
        return;
    m_duration.stop();
    // No producer may reach the recorder once it stops: the sink (its
    // destructor detaches it from the device, so no frame is on its way
    // when it returns), then the sound.
    m_target = nullptr;
    m_sink.reset();
    if (m_listener) {
        m_sound->removeListener(m_listener);
        m_listener = 0;
    }
    m_sound->release(); // acquired with the recorder's start
    const RecordingStatus status = m_recorder->stop();
    m_recorder.reset();
    const QString reason = message.isEmpty() ? status.error : message;
    qDebug().noquote() << "RecordingController: Recording ended:" << m_path << status.framesWritten
                       << "frames written," << status.framesLeftOut << "left out," << status.framesDropped
                       << "dropped," << status.framesRepeated
                       << "repeated" << (reason.isEmpty() ? QString() : QStringLiteral("; ") + reason);
    emit stopped(m_path, reason);
}

qint64 RecordingController::elapsed() const
{
    return m_recorder ? m_clock.elapsed() : 0;
}

} // namespace recording
