#pragma once

// The program's recording: the current camera's frames and its grabber's sound
// into one file, started and stopped from the window, the tray, the command
// line or a second start of the program.

#include "recording/recorder.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>

class CameraManager;
class VideoSink;

namespace sound {
class CameraSound;
} // namespace sound

namespace recording {

/// Lives on the GUI thread. A recording takes its picture from a sink of its
/// own (registered with the camera manager, fed on the streaming thread through
/// its frame observer) and its sound from the grabber's sound card (paired from
/// the device's node) or, for the virtual grabber, from the virtual sound. The
/// recorder's queue is the only thing those threads touch.
class RecordingController : public QObject
{
    Q_OBJECT

public:
    /// `sound`: the device's sound, shared with the live output; it outlives this.
    RecordingController(CameraManager *cameras, sound::CameraSound *sound, QObject *parent = nullptr);
    ~RecordingController() override;

    /// Starts recording the current camera into `path` (empty: the default
    /// file) for `seconds` (0: until stop()). False, with error() saying why,
    /// when there is no picture yet or the file cannot be made.
    bool start(const QString &path = QString(), int seconds = 0);
    /// Ends the recording; the file is complete when it returns.
    void stop();
    bool isRecording() const { return m_recorder != nullptr; }
    /// Milliseconds since the recording started; 0 when not recording.
    qint64 elapsed() const;
    QString error() const { return m_error; }

    /// <RecordingsPath, else the user's videos folder>/Lumivane/yyyy-MM-dd/hh-mm-ss.mkv.
    static QString defaultPath(const QDateTime &now);
    /// The preset for `path`: Share for an .mp4 (.m4v) file, else the settings'.
    static Preset presetFor(const QString &path, bool archiveSetting);

signals:
    void started(const QString &path);
    /// `message` is empty for a recording that was stopped, else why it ended
    /// (a full disk), for the screen.
    void stopped(const QString &path, const QString &message);

private:
    void end(const QString &message);

    CameraManager *const m_cameras;
    std::unique_ptr<Recorder> m_recorder;
    /// Attached from the first start() on, so the device plays; destroyed
    /// (detached) before the recorder stops.
    std::unique_ptr<VideoSink> m_sink;
    std::atomic<Recorder *> m_target{nullptr}; // what the sink feeds; the streaming thread reads it
    sound::CameraSound *const m_sound;
    int m_listener = 0;
    QTimer m_duration;
    QTimer m_warmUp; // lets an unused sink go
    static constexpr int WarmUpTime = 10000; // ms
    QElapsedTimer m_clock;
    QString m_path;
    QString m_error;
};

} // namespace recording
