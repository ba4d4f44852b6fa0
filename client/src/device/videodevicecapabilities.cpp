/*
 * Stores a device's capabilities in a reference-counted block that copies share until one is
 * changed. Getters read through the const pointer and leave the sharing intact, while setters
 * write through the non-const one, which first gives this object a block of its own.
 */
#include "device/videodevicecapabilities.h"

class VideoDeviceCapabilitiesData : public QSharedData
{
public:
    QList<VideoMode> videoModes;
    VideoDevice::Inputs inputs;
    VideoDevice::ImagePropertyFlags imageProperties;
};

VideoDeviceCapabilities::VideoDeviceCapabilities() : d(new VideoDeviceCapabilitiesData)
{}
// Defaulted here rather than in the header, because copying and releasing the block need its
// complete type.
VideoDeviceCapabilities::VideoDeviceCapabilities(const VideoDeviceCapabilities &other) = default;
VideoDeviceCapabilities &VideoDeviceCapabilities::operator=(const VideoDeviceCapabilities &other) = default;
VideoDeviceCapabilities::~VideoDeviceCapabilities() = default;

QList<VideoMode> VideoDeviceCapabilities::videoModes() const
{
    return d->videoModes;
}
void VideoDeviceCapabilities::setVideoModes(const QList<VideoMode> &modes)
{
    d->videoModes = modes;
}
VideoDevice::Inputs VideoDeviceCapabilities::inputs() const
{
    return d->inputs;
}
void VideoDeviceCapabilities::setInputs(VideoDevice::Inputs inputs)
{
    d->inputs = inputs;
}

VideoDevice::ImagePropertyFlags VideoDeviceCapabilities::imageProperties() const
{
    return d->imageProperties;
}

void VideoDeviceCapabilities::setImageProperties(VideoDevice::ImagePropertyFlags properties)
{
    d->imageProperties = properties;
}

bool VideoDeviceCapabilities::operator==(const VideoDeviceCapabilities &other) const
{
    // Copies still sharing one block are equal without comparing their mode lists.
    return d == other.d
        || (d->videoModes == other.d->videoModes && d->inputs == other.d->inputs
            && d->imageProperties == other.d->imageProperties);
}
