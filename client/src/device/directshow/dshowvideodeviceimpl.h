#pragma once

#include "device/deviceinfo.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"

#include "device/directshow/formatselection.h"
#include "device/directshow/platform/interfaces.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>

class DShowVideoDevice;

/// The worker of a DShowVideoDevice on the device thread. It owns every
/// platform object of the device: the capture graph (capture filter → sample
/// grabber → null renderer), its crossbar, picture control and media control.
///
/// Public methods run on the caller's thread: queries read the state under the
/// worker's lock, commands store their data and queue an "async" slot.
class DShowVideoDeviceImpl : public QObject
{
    Q_OBJECT

public:
    /// Created on the device thread; holds a reference to `moniker`.
    DShowVideoDeviceImpl(platform::IMoniker *moniker, const DeviceInfo &info);
    ~DShowVideoDeviceImpl() override;

    /// Once, by the facade's constructor.
    void setDeviceObject(DShowVideoDevice *device);
    /// By the facade's destructor: stops and releases the graph, disconnects
    /// the facade and makes the queued requests that follow do nothing.
    void detachDeviceObject(DShowVideoDevice *device);

    void initialize(const DeviceSettings *settings);
    bool isInitialized() const;
    /// The requested settings; after an initialization, the mode applied.
    VideoDeviceSettings settingsCopy() const;
    /// Gathered on first request on the device thread, then kept; empty when
    /// gathering failed.
    VideoDeviceCapabilities capabilities() const;

    // Read without the lock: the facade asks for these under its own lock and
    // the frame delivery path asks for the frame format on the streaming thread.
    quint32 frameFormat() const { return m_frameFormat.load(); }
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
    static platform::LONG toDeviceValue(double value, platform::LONG minimum, platform::LONG maximum);
    /// Device value → program value, limited to 0.0 … 1.0; 0.0 for an empty range.
    static double fromDeviceValue(platform::LONG value, platform::LONG minimum, platform::LONG maximum);

public slots:
    void play();
    void stop();

    void asyncInitialize();
    void asyncUpdateCapabilities();
    void asyncSetInput(int input);
    void asyncSetImageProperties();
    void asyncResetImageProperties();
    void asyncPlay();
    void asyncStop();

signals:
    void initialized(bool ok);
    void playing();
    void stopped();
    void inputChanged(bool ok);

private:
    /// Runs `slot` of this worker on the device thread after the requests posted before.
    void queue(void (DShowVideoDeviceImpl::*slot)());
    void releaseGraphLocked();
    void resetStateLocked();
    void buildGraphLocked();
    OutputFormat selectOutputFormatLocked(platform::IAMStreamConfig *config, const OutputFormat &defaults);
    void detectInputLocked();
    /// Routes `input` to the video decoder; warns on failure. Emits
    /// inputChanged() only once the device is initialized.
    void routeInputLocked(int input);

    const DeviceInfo m_info;
    platform::IMoniker *m_moniker; // held; released last

    // The worker's lock, recursive: guards every field below except the atomics.
    // Lock order: this lock, then the facade's lock (VideoDevice::m_lock, taken by
    // notifyInitialized() and resetFrameFormat()). The facade never waits for this
    // lock while holding its own: the queries it makes under its lock read atomics
    // and play()/stop() only queue. Nothing here is taken by the streaming thread,
    // so stopping a graph under this lock cannot wait on a frame that needs it.
    mutable std::recursive_mutex m_lock; // taken through DeviceLockGuard
    DShowVideoDevice *m_device = nullptr;
    bool m_detached = false;
    VideoDeviceSettings m_settings;
    std::unique_ptr<VideoDeviceCapabilities> m_capabilities;
    VideoDevice::ImageProperties m_imageProperties;
    VideoDevice::ImageProperties m_defaultImageProperties;
    VideoDevice::ImageProperties m_requestedImageProperties;
    VideoDevice::Input m_input = VideoDevice::UnknownInput;
    bool m_initialized = false;
    std::atomic<quint32> m_frameFormat{VideoDevice::UnknownFrameFormat};
    std::atomic<bool> m_playing{false};

    platform::IGraphBuilder *m_filterGraph = nullptr;
    platform::ICaptureGraphBuilder2 *m_graphBuilder = nullptr;
    platform::IAMVideoProcAmp *m_pictureControl = nullptr;
    platform::IMediaControl *m_mediaControl = nullptr;
    platform::IAMCrossbar *m_crossbar = nullptr;
};
