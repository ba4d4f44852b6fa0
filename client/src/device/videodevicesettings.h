#pragma once

#include "device/devicesettings.h"
#include "device/videodevice.h"
#include "device/videomode.h"

#include <QSharedDataPointer>

class VideoDeviceSettingsData;

/// Implicitly shared settings of a video device: the requested video mode and
/// input connector (UnknownInput: leave the connector as the device has it).
class VideoDeviceSettings : public DeviceSettings
{
public:
    VideoDeviceSettings();
    VideoDeviceSettings(const VideoDeviceSettings &other);
    VideoDeviceSettings &operator=(const VideoDeviceSettings &other);
    ~VideoDeviceSettings() override;

    VideoMode videoMode() const;
    void setVideoMode(const VideoMode &mode);

    VideoDevice::Input input() const;
    void setInput(VideoDevice::Input input);

    bool operator==(const VideoDeviceSettings &other) const;
    bool operator!=(const VideoDeviceSettings &other) const { return !(*this == other); }

private:
    QSharedDataPointer<VideoDeviceSettingsData> d;
};
