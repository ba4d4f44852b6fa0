#pragma once

// Records the current camera with its sound into one file, on its own thread.

#include "recordingclock.h"
#include "recordingpreset.h"
#include "recordingstatus.h"
#include "videoparameters.h"

#include "device/videoframeinfo.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace recording {

class MediaWriter;

/// The streaming thread pushes frames and the sound thread pushes sound; both
/// only queue (a short lock, no copy of the pixels) and return. The recording
/// thread ("Recording") places each frame on the one clock (RecordingClock: the
/// sound is the master), encodes and writes. The queue holds about a second of
/// frames and two seconds of sound: what comes while it is full is dropped and
/// counted, so a slow disk or encoder never holds up the live view. The
/// recording ends with stop(), or by itself when writing fails (a full disk):
/// what was written stays playable, status().error says why, and failed() is
/// emitted (from the recording thread).
class Recorder : public QObject
{
    Q_OBJECT

public:
    explicit Recorder(QObject *parent = nullptr);
    ~Recorder() override;

    /// Creates `path` and starts the recording thread. False (with
    /// status().error set) when the file or the encoders cannot be made.
    bool start(const QString &path, Preset preset, const VideoParameters &parameters);
    /// A frame of the camera: BGRA, rows bottom-up, no padding, of the
    /// recording's size. Any thread; never waits for the encoder.
    void pushVideo(const QByteArray &bgraBottomUp, const VideoFrameInfo &info);
    /// `frames` interleaved 16-bit samples (one per channel each) at `rate`, the
    /// first taken at `firstSampleTime` (CLOCK_MONOTONIC, ns). Any thread.
    void pushSound(const qint16 *samples, qint64 frames, int rate, qint64 firstSampleTime);
    /// Writes what is queued, ends the file and returns the final status.
    RecordingStatus stop();

    RecordingStatus status() const;
    bool isRecording() const;

    /// For a producer that may wait (a test, a file converted faster than real
    /// time): waits until the queue has room for a frame or the recording has
    /// ended. Never called by the live view.
    void waitForRoom() const;

    /// For tests: called on the recording thread before each frame is encoded
    /// (an encoder made slow on purpose).
    void setBeforeEncodeHookForTesting(std::function<void()> hook);

signals:
    /// The recording ended by itself; `message` is for the screen.
    void failed(const QString &message);

private:
    struct QueuedFrame
    {
        QByteArray data;
        qint64 startTime = 0;
    };
    struct QueuedSound
    {
        std::vector<qint16> samples;
        qint64 firstSampleTime = 0;
    };

    void run();
    int writeFrame(const QueuedFrame &frame);
    int writeSound(const QueuedSound &sound);
    void endWithError(int error);
    void join();

    const std::unique_ptr<MediaWriter> m_writer;
    std::unique_ptr<RecordingClock> m_clock; // recording thread only, while it runs
    VideoParameters m_parameters;            // fixed while the thread runs
    std::function<void()> m_beforeEncode;
    std::thread m_thread;

    // Guards everything below; never held while encoding or writing.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;         // something queued, or stop
    mutable std::condition_variable m_room; // a frame taken off the queue, or the end
    std::deque<QueuedFrame> m_frames;
    std::deque<QueuedSound> m_sound;
    qint64 m_queuedSamples = 0;
    size_t m_frameCapacity = 0;
    qint64 m_soundCapacity = 0;
    bool m_running = false; // pushes are taken
    bool m_stopRequested = false;
    bool m_soundRefused = false; // a chunk of another rate was logged
    RecordingStatus m_status;
};

} // namespace recording
