#pragma once

#include "device/device.h"
#include "capture/colourstandards.h"
#include "device/videodevicestatus.h"
#include "device/videoframeinfo.h"

#include <QByteArray>
#include <QFlags>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSize>

#include <mutex>

class VideoDeviceCapabilities;
class VideoSink;

/// A video capture device. Besides the platform operations it distributes
/// captured frames to the attached VideoSink objects and plays exactly while at
/// least one attached sink is active (once the device is initialized).
class VideoDevice : public Device
{
    Q_OBJECT

public:
    enum Input : qint32 {
        UnknownInput = 0,
        Composite = 1,
        SVideo = 2,
    };
    Q_ENUM(Input)
    Q_DECLARE_FLAGS(Inputs, Input)

    enum ImageProperty : qint32 {
        Hue = 1,
        Saturation = 2,
        Brightness = 4,
        Contrast = 8,
        Sharpness = 16,
    };
    Q_ENUM(ImageProperty)
    Q_DECLARE_FLAGS(ImagePropertyFlags, ImageProperty)

    /// Picture property values from 0.0 (device minimum) to 1.0 (device maximum).
    using ImageProperties = QMap<ImageProperty, double>;

    /// Name used in log messages: "Hue", ..., "Unknown" for any other value.
    static QString imagePropertyName(ImageProperty property);

    ~VideoDevice() override;

    virtual void setInput(VideoDevice::Input input) = 0;
    virtual VideoDevice::Input input() const = 0;
    virtual void setImageProperties(const VideoDevice::ImageProperties &properties) = 0;
    virtual VideoDevice::ImageProperties imageProperties() const = 0;
    virtual VideoDevice::ImageProperties defaultImageProperties() const = 0;
    virtual void resetImageProperties() = 0;
    virtual VideoDeviceCapabilities capabilities() const = 0;
    virtual bool isPlaying() const = 0;
    virtual bool isStopped() const = 0;
    /// The colour system to decode on `input`: a fixed one, or Unknown to find
    /// it from the signal (the default). Takes effect on the next frames.
    virtual void setColourSystem(VideoDevice::Input input, capture::ColourSystem system) = 0;

    /// How the stream is doing; any thread.
    VideoDeviceStatus status() const;
    /// By the streaming thread, about once a second and on every change of
    /// signal or standard.
    void setStatus(const VideoDeviceStatus &status);

    // Frame hand-over; any thread.
    void addSink(VideoSink *sink);
    bool removeSink(VideoSink *sink);
    /// Called by an attached sink whose active flag changed.
    void notifySinkActivityChanged(bool active);
    /// Called by the streaming thread for every frame: BGRA bytes, rows
    /// bottom-up, no padding (the program's one frame type).
    void deliverFrame(const QByteArray &data, const VideoFrameInfo &info);
    /// A progressive frame without timing (test and benchmark feeds).
    void deliverFrame(const QByteArray &data, const QSize &size);

public slots:
    virtual void play() = 0;
    virtual void stop() = 0;

signals:
    void playing();
    void stopped();
    void inputChanged(bool ok);
    /// The stream stopped delivering and restarting it did not help: the
    /// device counts as gone until it is plugged again. Emitted on the
    /// streaming thread.
    void lost();

protected:
    explicit VideoDevice(const DeviceInfo &info, QObject *parent = nullptr);

    /// Called by the implementation once an initialization has succeeded,
    /// before it emits initialized(true).
    void notifyInitialized();
    /// Detaches every sink and ends automatic playback. Implementations call it
    /// first thing in their destructor: a sink detaching itself on another thread
    /// may otherwise apply the playback rule, and so call isPlaying() or stop(),
    /// on a half-destroyed device. The destructor here calls it again (no-op).
    void detachAllSinks();

private:
    void applyPlaybackRuleLocked();

    // Lock order, outermost first:
    //   0. a register of sinks that attaches them (CameraManager::m_lock); a
    //      sink leaves it before taking any lock of its own (~VideoSink)
    //   1. a sink's device lock (VideoSink::m_deviceLock, recursive)
    //   2. this device lock (m_lock)
    //   3. a sink's frame lock (VideoSink::m_frameLock)
    // A thread never waits for a lock listed above one it holds. addSink() and
    // removeSink() therefore take the sink's device lock before m_lock (the sink's
    // own operations take it first anyway), so attaching a sink on one thread while
    // its owner activates it on another serialises on the sink's device lock and
    // cannot deadlock. The destructor, which must start from m_lock, only
    // try-locks a sink's device lock and backs off when it is busy.
    // std::mutex rather than QMutex: ThreadSanitizer sees through the former only.
    mutable std::mutex m_lock; // guards the four fields below
    QList<VideoSink *> m_sinks;
    int m_activeSinks = 0;
    bool m_ready = false;
    bool m_playRequested = false; // the last playback request: play (true) or stop

    mutable std::mutex m_statusLock; // guards m_status only; taken last, never while calling out
    VideoDeviceStatus m_status;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VideoDevice::Inputs)
Q_DECLARE_OPERATORS_FOR_FLAGS(VideoDevice::ImagePropertyFlags)
Q_DECLARE_METATYPE(VideoDevice::ImageProperties)
