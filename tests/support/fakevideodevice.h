#pragma once

// A VideoDevice without a platform behind it, for tests and benchmarks that hand
// it frames themselves (deliverFrame()) and watch what is asked of it.

#include "device/deviceinfo.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"

#include <QList>

#include <atomic>
#include <functional>

/// Every request is recorded. initialize() and setInput() answer queued, like a
/// real device, and fail the way the real stack does when told to: input routing
/// can fail, and an initialisation resets the picture. play() and stop() take
/// effect at once (or, deferred, at applyRequests()) and are counted, so tests
/// can watch the playback rule. finishInitialization() reports a successful
/// initialization at once, for tests that do not go through initialize().
class FakeVideoDevice : public VideoDevice
{
    Q_OBJECT

public:
    explicit FakeVideoDevice(QObject *parent = nullptr);
    FakeVideoDevice(const DeviceInfo &info, VideoDevice::Inputs inputs, QObject *parent = nullptr);
    ~FakeVideoDevice() override;

    /// Id 0, "Fake grabber", video.
    static DeviceInfo makeInfo();

    /// Reports a successful initialization the way an implementation does.
    void finishInitialization();

    // What was asked for (owner's thread).
    QList<VideoDeviceSettings> initializeCalls;
    QList<VideoDevice::Input> setInputCalls;
    QList<ImageProperties> setImagePropertiesCalls;
    bool initializeSucceeds = true;
    /// Input routing requests still to fail: the input stays, inputChanged(false).
    int routingFailures = 0;
    /// Called by stop() on the calling thread (any thread), before it takes effect.
    std::function<void()> onStop;

    void initialize(const DeviceSettings *settings) override;
    bool isInitialized() const override { return m_initialized; }
    const DeviceSettings *settings() const override { return &m_settings; }
    void setInput(VideoDevice::Input input) override;
    VideoDevice::Input input() const override { return m_input; }
    void setImageProperties(const VideoDevice::ImageProperties &properties) override;
    VideoDevice::ImageProperties imageProperties() const override { return m_values; }
    VideoDevice::ImageProperties defaultImageProperties() const override { return m_defaults; }
    void resetImageProperties() override { m_values = m_defaults; }
    /// The device's inputs; 720×576 at 25 fps and 640×480 at 30 fps.
    VideoDeviceCapabilities capabilities() const override;
    bool isPlaying() const override { return m_playing; }
    bool isStopped() const override { return !m_playing; }
    void setColourSystem(VideoDevice::Input input, capture::ColourSystem system) override
    {
        colourSystems[input] = system;
    }
    /// What setColourSystem() was last told, per input.
    QMap<VideoDevice::Input, capture::ColourSystem> colourSystems;

    /// Deferred: play() and stop() take effect only at applyRequests(), in
    /// order, as a real device's queued requests do.
    void setDeferred(bool deferred) { m_deferred = deferred; }
    void applyRequests();

    int playRequests() const { return m_playRequests; }
    int stopRequests() const { return m_stopRequests; }

public slots:
    void play() override;
    void stop() override;

private:
    void request(bool playing);

    const VideoDevice::Inputs m_inputs;
    VideoDeviceSettings m_settings;
    Input m_input = Composite;
    ImageProperties m_defaults, m_values;
    bool m_deferred = false;       // owner's thread only
    QList<bool> m_pendingRequests; // owner's thread only
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_playing{false}; // sinks ending on other threads stop the device
    std::atomic<int> m_playRequests{0};
    std::atomic<int> m_stopRequests{0};
};
