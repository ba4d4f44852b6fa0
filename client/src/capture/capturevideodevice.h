#pragma once

#include "device/videodevice.h"
#include "device/videodevicesettings.h"

class CaptureDeviceWorker;

/// A capture source as a video device as callers hold it on their own thread. Queries
/// read the worker's state; commands are queued to the capture thread, and the
/// worker's signals arrive here queued.
class CaptureVideoDevice : public VideoDevice
{
    Q_OBJECT

public:
    CaptureVideoDevice(CaptureDeviceWorker *worker, const DeviceInfo &info, QObject *parent = nullptr);
    /// Detaches the sinks, stops the stream (so no frame reaches this
    /// object any more) and has the worker deleted on the capture thread.
    ~CaptureVideoDevice() override;

    void initialize(const DeviceSettings *settings) override;
    bool isInitialized() const override;
    /// The settings of the last initialization as applied (owned by this
    /// object and changed only on its thread, when initialized() arrives).
    const DeviceSettings *settings() const override;

    void setInput(VideoDevice::Input input) override;
    VideoDevice::Input input() const override;
    void setImageProperties(const VideoDevice::ImageProperties &properties) override;
    VideoDevice::ImageProperties imageProperties() const override;
    VideoDevice::ImageProperties defaultImageProperties() const override;
    void resetImageProperties() override;
    VideoDeviceCapabilities capabilities() const override;
    bool isPlaying() const override;
    bool isStopped() const override;
    void setColourSystem(VideoDevice::Input input, capture::ColourSystem system) override;

public slots:
    void play() override;
    void stop() override;

private slots:
    void workerInitialized(bool ok);

private:
    friend class CaptureDeviceWorker; // calls notifyInitialized()

    CaptureDeviceWorker *const m_worker;
    VideoDeviceSettings m_settings;
};
