#pragma once

#include "capture/capturesource.h"
#include "capture/colourstandards.h"
#include "capture/standardsearch.h"
#include "device/videodevicestatus.h"
#include "picture/fieldorderdetector.h"

#include <QByteArray>
#include <QSize>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

class VideoDevice;

/// The streaming thread of one running source: it waits for each frame,
/// converts it once into the program's frame type (BGRA, rows bottom-up),
/// works out the real order of its fields (the source's label, checked by a
/// picture::FieldOrderDetector) and its period, and hands it to
/// VideoDevice::deliverFrame. A frame that cannot be converted
/// (short, or of a format nobody converts) is dropped; the first drop is
/// logged, later ones are counted and reported at most every few seconds.
///
/// It also watches the signal behind the frames:
/// - the colour system: with Auto, a StandardSearch over the standards of the
///   signal's line count, each set with the stream stopped (drivers refuse a
///   new standard while streaming), until the frames carry colour;
/// - a lost signal: a flat picture that the decoder, where it can tell
///   (querySignal, asked every QueryInterval and at once for a flat frame),
///   says it locks to nothing, or any flat picture where it cannot tell; or
///   no frame for NoFrameTimeout. (A decoder that locks to nothing while real
///   pictures come cannot name the signal: tvp5150 with PAL-60.) The sinks then get the last picture dimmed with
///   "No signal" over it, once a second, until the signal is back;
/// - a stall: no frame for StallTimeout while the decoder does not say the
///   signal is gone restarts the stream; after MaxRestarts restarts in a row
///   without a frame the device counts as gone (VideoDevice::lost) until it
///   is plugged again;
/// - lost frames: gaps in the time stamps over 1.5 frame periods and buffers
///   the driver flagged as damaged.
/// What it finds goes to VideoDevice::setStatus.
class CaptureStream
{
public:
    /// Milliseconds on a steady clock; tests step their own.
    using Clock = std::function<qint64()>;

    CaptureStream(CaptureSourcePtr source, VideoDevice *device);
    /// Stops the stream.
    ~CaptureStream();

    /// Before start().
    void setClock(Clock clock);

    /// Starts the source's stream and the thread.
    std::error_code start();
    /// Interrupts the source, waits for the thread (so no frame reaches the
    /// device afterwards) and stops the source's stream. Not on the streaming
    /// thread itself.
    void stop();
    bool isRunning() const { return m_thread.joinable(); }
    /// The input changed, or its colour system choice: the stream finds the
    /// signal and, for `system` Unknown, the colour system again. Any thread;
    /// returns at once.
    void detectAgain(capture::ColourSystem system);

    /// Drops are reported at most this often.
    static constexpr qint64 DropReportInterval = 60000; // ms
    static constexpr qint64 NoFrameTimeout = 500;       // ms without a frame: no signal
    static constexpr qint64 StallTimeout = 2000;        // ms without a frame: restart
    static constexpr int MaxRestarts = 3;
    static constexpr qint64 QueryInterval = 500;      // ms between querySignal calls, with a signal
    static constexpr qint64 LostQueryInterval = 250;  // ms between them, without one
    static constexpr qint64 NoSignalRepeat = 1000;    // ms between "No signal" pictures
    static constexpr qint64 StatusInterval = 1000;    // ms between status updates
    /// How long one wait for a frame lasts, so the watch runs without frames.
    static constexpr std::chrono::milliseconds WaitSlice{100};

private:
    void run();
    void deliver(const CaptureFrame &frame);
    /// The order of the frame's fields, from its label and, for interlaced
    /// frames, from what the detector has seen.
    picture::FieldOrder fieldOrderOf(const CaptureFrame &frame);
    /// Nanoseconds between frames, from their time stamps; 0 until known.
    qint64 framePeriodAt(const CaptureFrame &frame);
    void frameDropped(const CaptureFrame &frame);
    void reportDrops();

    // The signal watch, on the streaming thread.
    /// Takes a request of detectAgain(); true when there was one.
    bool takeDetectRequest();
    /// Asks the decoder when it is time to; false when that said the signal is gone.
    void querySignalIfDue(qint64 now);
    /// After a wait without a frame.
    void noFrame(qint64 now);
    /// Whether the frame just converted into m_buffer shows the signal.
    bool frameHasSignal(const CaptureFrame &frame);
    void signalLost(qint64 now, const char *why);
    /// Hands the sinks the "No signal" picture when one is due.
    void showNoSignalIfDue(qint64 now);
    void signalBack(qint64 now);
    /// Starts the colour system search (or sets the fixed system).
    void beginStandard();
    /// Logs the system found, once a search; true the first time.
    bool standardFound(const char *how);
    /// Stops the source's stream, sets `standard` (0: none) and starts it
    /// again; false when the stream could not start.
    bool restartWith(std::uint64_t standard);
    /// The line count the frames' rate shows; 0 until known.
    int linesFromRate() const;
    void countLostFrames(const CaptureFrame &frame);
    /// The mode's frame period, for telling gaps in the time stamps.
    void readNominalPeriod();
    void publishStatus(qint64 now, bool force);

    const CaptureSourcePtr m_source;
    VideoDevice *const m_device;
    Clock m_clock;
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_requestedSystem{-1}; // a capture::ColourSystem to detect with, -1: none asked

    // The streaming thread's own.
    QByteArray m_buffer; // reused while no sink holds the last frame
    picture::FieldOrderDetector m_detector;
    picture::FieldOrder m_labelledOrder = picture::FieldOrder::Progressive; // what the detector started from
    picture::FieldOrder m_lastOrder = picture::FieldOrder::Progressive;
    QSize m_detectedSize;
    bool m_orderLogged = false;
    qint64 m_lastTimestamp = 0;
    std::uint32_t m_lastSequence = 0;
    qint64 m_framePeriod = 0;
    qint64 m_nominalPeriod = 0; // ns, from the mode; 0 when not known
    bool m_dropLogged = false;
    qint64 m_unreportedDrops = 0;
    qint64 m_lastDropReport = 0;
    std::size_t m_lastDropLength = 0;
    int m_lastDropWidth = 0;
    int m_lastDropHeight = 0;

    // The signal and the standard.
    CaptureDescription m_description;
    capture::ColourSystem m_choice = capture::ColourSystem::Unknown; // Unknown: Auto
    StandardSearch m_search;
    bool m_standardPending = true;     // the search (or the fixed system) is still to begin
    std::uint64_t m_standard = 0;      // set now
    bool m_standardLogged = false;
    bool m_unnamedLogged = false;      // a signal the decoder cannot name was logged
    bool m_decoderTells = true;        // querySignal is supported
    std::optional<std::uint64_t> m_lastQuery; // the last answer
    qint64 m_lastQueryAt = -1;
    bool m_signal = true;              // assumed until something says otherwise
    qint64 m_lastFrameAt = 0;          // the last frame, or the stream's (re)start
    qint64 m_lastNoSignalAt = 0;
    QByteArray m_lastPicture;          // the last live picture
    QSize m_lastSize;
    QString m_pixelFormat;
    int m_restarts = 0;                // in a row without a frame
    bool m_stallLogged = false;
    quint64 m_lostFrames = 0;
    qint64 m_rateFrom = 0;             // start of the frame count for the rate
    int m_rateFrames = 0;
    double m_framesPerSecond = 0;
    qint64 m_lastStatusAt = -1;
    VideoDeviceStatus m_published;
};
