/*
 * Stands in for a capture device so that frame delivery can be driven by hand. State queries give
 * fixed answers and the control calls do nothing, so no call order matters: the device reports
 * playing even after stop().
 */
#pragma once

#include "device/deviceinfo.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"

/// A video device that is always initialized and playing and has no platform
/// behind it: benchmarks hand it frames themselves through deliverFrame().
class BenchDevice : public VideoDevice
{
public:
    BenchDevice() : VideoDevice(DeviceInfo()) {}
    // Detaches here, not in the base destructor, so virtual calls made meanwhile still reach these
    // overrides.
    ~BenchDevice() override { detachAllSinks(); }

    void initialize(const DeviceSettings *) override {}
    bool isInitialized() const override { return true; }
    // Points into this object, so it is valid only while the device lives; initialize() never
    // changes it.
    const DeviceSettings *settings() const override { return &m_settings; }
    void setInput(VideoDevice::Input) override {}
    VideoDevice::Input input() const override { return UnknownInput; }
    void setImageProperties(const VideoDevice::ImageProperties &) override {}
    VideoDevice::ImageProperties imageProperties() const override { return {}; }
    VideoDevice::ImageProperties defaultImageProperties() const override { return {}; }
    void resetImageProperties() override {}
    VideoDeviceCapabilities capabilities() const override { return {}; }
    quint32 frameFormat() const override { return Bgra32FrameFormat; }
    bool isPlaying() const override { return true; }
    bool isStopped() const override { return false; }
    void play() override {}
    void stop() override {}

private:
    VideoDeviceSettings m_settings;
};
