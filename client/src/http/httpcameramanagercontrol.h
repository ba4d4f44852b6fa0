#pragma once

#include "http/httpcameracontrol.h"

class CameraManager;

/// Connects the camera manager to the web server:
///
///     server->setCameraControl(std::make_shared<HttpCameraManagerControl>(cameraManager));
///
/// Every call forwards to the camera manager's operation of the same name
/// (status() gathers four of them), which takes the manager's lock, so it is
/// safe on connection threads. The camera
/// manager must outlive the server's connections (the application stops the
/// server before it deletes the manager).
class HttpCameraManagerControl : public HttpCameraControl
{
public:
    explicit HttpCameraManagerControl(CameraManager *manager);

    int cameraCount() const override;
    int currentCameraIndex() const override;
    void setCurrentCameraIndex(int index) override;
    void addVideoSink(VideoSink *sink) override;
    picture::PictureOptions pictureOptions() const override;
    /// The manager's deviceName(), currentCameraIndex(), deviceStatus() and
    /// shownFramesPerSecond(), each read under the lock on its own: a device
    /// change in between may pair one device's name with the next one's status.
    HttpCameraStatus status() const override;

private:
    CameraManager *m_manager;
};
