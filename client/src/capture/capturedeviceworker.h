#pragma once

#include "capture/capturesource.h"
#include "device/deviceinfo.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"

#include <QObject>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class CaptureStream;
class CaptureVideoDevice;

/// The worker of a CaptureVideoDevice on the capture thread. It owns the
/// device's source and, while it plays, its stream.
///
/// Public methods run on the caller's thread: queries read the state under the
/// worker's lock, commands store their data and queue an "async" slot.
class CaptureDeviceWorker : public QObject
{
    Q_OBJECT

public:
    CaptureDeviceWorker(CaptureSourcePtr source, const DeviceInfo &info);
    ~CaptureDeviceWorker() override;

    /// Once, by the facade's constructor.
    void setDeviceObject(CaptureVideoDevice *device);
    /// By the facade's destructor: stops the stream, disconnects the facade and
    /// makes the queued requests that follow do nothing.
    void detachDeviceObject(CaptureVideoDevice *device);

    void initialize(const DeviceSettings *settings);
    bool isInitialized() const;
    /// The requested settings; after an initialization, the mode applied.
    VideoDeviceSettings settingsCopy() const;
    /// Gathered on first request on the capture thread, then kept; empty when
    /// gathering failed.
    VideoDeviceCapabilities capabilities() const;

    // Read without the lock: the facade asks for these under its own lock.
    bool isPlaying() const { return m_playing.load(); }
    bool isStopped() const { return !m_playing.load(); }

    void setInput(VideoDevice::Input input);
    VideoDevice::Input input() const;
    void setImageProperties(const VideoDevice::ImageProperties &properties);
    VideoDevice::ImageProperties imageProperties() const;
    VideoDevice::ImageProperties defaultImageProperties() const;
    void resetImageProperties();

    /// Program value (0.0 … 1.0) → device value in [minimum, maximum]: limited
    /// first (not a number: 0.0), rounded with halves going up.
    static int toDeviceValue(double value, int minimum, int maximum);
    /// Device value → program value, limited to 0.0 … 1.0; 0.0 for an empty range.
    static double fromDeviceValue(int value, int minimum, int maximum);

    /// Stored for the input, and handed to the stream when it is that input's.
    void setColourSystem(VideoDevice::Input input, capture::ColourSystem system);

    void play();
    void stop();

signals:
    void initialized(bool ok);
    void playing();
    void stopped();
    void inputChanged(bool ok);

private:
    /// Runs `slot` of this worker on the capture thread after the requests posted before.
    void queue(void (CaptureDeviceWorker::*slot)());
    void asyncInitialize();
    void asyncUpdateCapabilities();
    void asyncSetInput(int input);
    void asyncSetImageProperties();
    void asyncResetImageProperties();
    void asyncPlay();
    void asyncStop();

    void stopStreamLocked();
    void resetStateLocked();
    /// Sets the mode closest to the settings' and stores the one in use.
    void selectModeLocked();
    void detectInputLocked();
    /// Switches to `input`; warns on failure. Emits inputChanged() only once
    /// the device is initialized.
    void routeInputLocked(int input);
    /// The colour system chosen for the current input.
    capture::ColourSystem colourSystemLocked() const;
    /// The range of `property`, when the source has that control.
    std::optional<CaptureControlRange> controlRangeLocked(VideoDevice::ImageProperty property) const;

    const DeviceInfo m_info;
    const CaptureSourcePtr m_source;

    // The worker's lock, recursive: guards every field below except the atomics.
    // Lock order: this lock, then the facade's lock (VideoDevice::m_lock, taken by
    // notifyInitialized()). The facade never waits for this
    // lock while holding its own: the queries it makes under its lock read atomics
    // and play()/stop() only queue. The streaming thread never takes it, so
    // stopping a stream under this lock cannot wait on a frame that needs it.
    mutable std::recursive_mutex m_lock; // taken through CaptureLockGuard
    CaptureVideoDevice *m_device = nullptr;
    bool m_detached = false;
    VideoDeviceSettings m_settings;
    std::unique_ptr<VideoDeviceCapabilities> m_capabilities;
    CaptureDescription m_description; // read by the last initialization
    VideoDevice::ImageProperties m_imageProperties;
    VideoDevice::ImageProperties m_defaultImageProperties;
    VideoDevice::ImageProperties m_requestedImageProperties;
    VideoDevice::Input m_input = VideoDevice::UnknownInput;
    std::map<VideoDevice::Input, capture::ColourSystem> m_colourSystems; // Unknown (find it) when not set
    bool m_initialized = false;
    std::unique_ptr<CaptureStream> m_stream; // while playing
    std::atomic<bool> m_playing{false};
};
