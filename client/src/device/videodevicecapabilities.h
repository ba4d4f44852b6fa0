/*
 * Declares a value type that is cheap to copy, with its data behind a shared pointer and changes
 * made through setters that leave other copies untouched.
 */
#pragma once

#include "device/videodevice.h"
#include "device/videomode.h"

#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>

class VideoDeviceCapabilitiesData;

/// Implicitly shared description of what a video device offers: its video
/// modes (sorted, without duplicates), input connectors and picture properties.
class VideoDeviceCapabilities
{
public:
    VideoDeviceCapabilities();
    VideoDeviceCapabilities(const VideoDeviceCapabilities &other);
    VideoDeviceCapabilities &operator=(const VideoDeviceCapabilities &other);
    ~VideoDeviceCapabilities();

    QList<VideoMode> videoModes() const;
    // Stores the list as given; the caller provides the sorting and removes duplicates.
    void setVideoModes(const QList<VideoMode> &modes);

    VideoDevice::Inputs inputs() const;
    void setInputs(VideoDevice::Inputs inputs);

    VideoDevice::ImagePropertyFlags imageProperties() const;
    void setImageProperties(VideoDevice::ImagePropertyFlags properties);

    // Mode lists are compared in order, so the same modes in another order count as different.
    bool operator==(const VideoDeviceCapabilities &other) const;
    bool operator!=(const VideoDeviceCapabilities &other) const { return !(*this == other); }

private:
    QSharedDataPointer<VideoDeviceCapabilitiesData> d;
};

Q_DECLARE_METATYPE(VideoDeviceCapabilities)
