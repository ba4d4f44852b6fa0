#pragma once

#include "device/videoframeinfo.h"

#include <QByteArray>
#include <QObject>
#include <QSize>

#include <functional>
#include <mutex>

class VideoDevice;

/// A consumer's end of the frame hand-over. The device hands every frame to its
/// attached sinks on the capture thread; a sink keeps only the newest frame and
/// posts at most one event to itself, and on its own thread emits
/// frameSizeChanged() (the first frame, and whenever the size changes) and
/// frameDataAvailable(). Frames are of the program's one type: BGRA bytes,
/// rows bottom-up, no padding.
class VideoSink : public QObject
{
    Q_OBJECT

public:
    explicit VideoSink(QObject *parent = nullptr);
    /// Emits aboutToBeDestroyed(), then detaches the sink from its device.
    ~VideoSink() override;

    bool isActive() const;
    /// Set by the owner right after construction, before attaching or activating:
    /// deliver one frame, then deactivate.
    void setSingleFrame(bool singleFrame);
    bool isSingleFrame() const;

    VideoDevice *device() const;

    /// Called with every frame this active sink is handed, on the streaming
    /// thread and under the sink's and the device's locks, before the frame
    /// event: for a consumer that must see every frame (a recorder's queue),
    /// not only the newest. It must return at once and call neither the sink
    /// nor the device. Set by the owner before the sink is attached.
    using FrameObserver = std::function<void(const QByteArray &data, const VideoFrameInfo &info)>;
    void setFrameObserver(FrameObserver observer);

    // The current frame; read on the sink's thread from slots of its signals.
    QByteArray frameData() const;
    QSize frameSize() const;
    /// The current frame's size, field order and timing.
    VideoFrameInfo frameInfo() const;

public slots:
    void setActive(bool active = true);

signals:
    void frameSizeChanged();
    void frameDataAvailable();
    /// Emitted first thing in the destructor, on the destroying thread, while
    /// the sink is still whole. A register of sinks kept on another thread
    /// connects it directly (Qt::DirectConnection) and forgets the sink before
    /// it returns, so nobody attaches the sink once its end has begun.
    /// (QObject::destroyed comes too late for that: it is emitted after the
    /// sink's own members are gone.)
    void aboutToBeDestroyed(VideoSink *sink);

protected:
    bool event(QEvent *event) override;

private:
    friend class VideoDevice;

    /// Records the attachment (null to detach).
    void setDevice(VideoDevice *device);
    /// Hands over a frame; capture thread, under the device's lock.
    void deliverFrame(const QByteArray &data, const VideoFrameInfo &info);
    void postFrameEvent();

    // Locks: see the order documented at VideoDevice::m_lock. The device lock is
    // recursive because a device detaching this sink calls back into setDevice()
    // while the sink's own operations already hold it. (Standard mutexes rather
    // than Qt's: ThreadSanitizer sees through the former only.)
    mutable std::recursive_mutex m_deviceLock; // guards m_device
    VideoDevice *m_device = nullptr;

    mutable std::mutex m_frameLock; // guards every field below except m_singleFrame and m_observer
    QByteArray m_currentFrame;
    QByteArray m_incomingFrame;
    VideoFrameInfo m_currentInfo{QSize(-1, -1)};
    VideoFrameInfo m_incomingInfo{QSize(-1, -1)};
    bool m_ready = false;   // the next incoming frame must post an event
    bool m_pending = false; // an incoming frame has not been taken over yet
    bool m_active = false;

    bool m_singleFrame = false; // set by the owner before use
    FrameObserver m_observer;   // set by the owner before use
};
