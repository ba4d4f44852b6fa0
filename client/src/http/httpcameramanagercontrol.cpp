#include "http/httpcameramanagercontrol.h"

#include "cameramanager.h"
#include "common/assert.h"

HttpCameraManagerControl::HttpCameraManagerControl(CameraManager *manager) : m_manager(manager)
{
    // The forwarding methods use the pointer without a null check.
    LV_ASSERT(manager);
}

int HttpCameraManagerControl::cameraCount() const
{
    return m_manager->cameraCount();
}

int HttpCameraManagerControl::currentCameraIndex() const
{
    return m_manager->currentCameraIndex();
}

void HttpCameraManagerControl::setCurrentCameraIndex(int index)
{
    m_manager->setCurrentCameraIndex(index);
}

void HttpCameraManagerControl::addVideoSink(VideoSink *sink)
{
    m_manager->addVideoSink(sink);
}

picture::PictureOptions HttpCameraManagerControl::pictureOptions() const
{
    return m_manager->pictureOptions();
}

HttpCameraStatus HttpCameraManagerControl::status() const
{
    HttpCameraStatus status;
    status.deviceName = m_manager->deviceName();
    status.cameraIndex = m_manager->currentCameraIndex();
    status.device = m_manager->deviceStatus();
    status.shownFramesPerSecond = m_manager->shownFramesPerSecond();
    return status;
}
