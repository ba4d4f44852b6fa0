#pragma once

#include "capture/capturesource.h"
#include "capture/colourstandards.h"
#include "picture/fieldorderdetector.h"

#include <QByteArray>
#include <QSize>

#include <atomic>
#include <functional>
#include <thread>

class VideoDevice;

/// The streaming thread of one running source: it waits for each frame,
/// converts it once into the program's frame type (BGRA, rows bottom-up),
/// works out the real order of its fields (the source's label, checked by a
/// picture::FieldOrderDetector) and its period, and hands it to
/// VideoDevice::deliverFrame. A frame that cannot be converted
/// (short, or of a format nobody converts) is dropped; the first drop is
/// logged, later ones are counted and reported at most every few seconds.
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
    QSize m_detectedSize;
    bool m_orderLogged = false;
    qint64 m_lastTimestamp = 0;
    std::uint32_t m_lastSequence = 0;
    qint64 m_framePeriod = 0;
    bool m_dropLogged = false;
    qint64 m_unreportedDrops = 0;
    qint64 m_lastDropReport = 0;
    std::size_t m_lastDropLength = 0;
    int m_lastDropWidth = 0;
    int m_lastDropHeight = 0;
};
