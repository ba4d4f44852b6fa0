/*
 * Holds the video settings in a copy-on-write block: copying an object shares the block, and the
 * first setter call on either copy separates them. A new object starts with a default video mode
 * and no chosen input.
 */
#include "device/videodevicesettings.h"

class VideoDeviceSettingsData : public QSharedData
{
public:
    VideoMode videoMode;
    VideoDevice::Input input = VideoDevice::UnknownInput;
};

VideoDeviceSettings::VideoDeviceSettings() : d(new VideoDeviceSettingsData)
{}
VideoDeviceSettings::VideoDeviceSettings(const VideoDeviceSettings &other) = default;
VideoDeviceSettings &VideoDeviceSettings::operator=(const VideoDeviceSettings &other) = default;
VideoDeviceSettings::~VideoDeviceSettings() = default;

VideoMode VideoDeviceSettings::videoMode() const
{
    return d->videoMode;
}
void VideoDeviceSettings::setVideoMode(const VideoMode &mode)
{
    d->videoMode = mode;
}
VideoDevice::Input VideoDeviceSettings::input() const
{
    return d->input;
}
void VideoDeviceSettings::setInput(VideoDevice::Input input)
{
    d->input = input;
}

bool VideoDeviceSettings::operator==(const VideoDeviceSettings &other) const
{
    // The pointer test settles unmodified copies; separate blocks are equal when both fields
    // match.
    return d == other.d || (d->videoMode == other.d->videoMode && d->input == other.d->input);
}
