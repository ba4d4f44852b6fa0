#pragma once

/// What the web pages need from the camera side: how many cameras there are,
/// which one is current, and switching to another.
///
/// The server is given one (HttpServer::setCameraControl) and hands it to its
/// connection threads, so every method is called from those threads and must be
/// thread-safe; the object must outlive every connection of the server. Without
/// one the pages behave as with no camera (no selector, camera changes ignored).
/// The application connects the camera manager to the server through an
/// implementation of this interface that forwards to CameraManager's locked
/// operations of the same names.
class HttpCameraControl
{
public:
    virtual ~HttpCameraControl() = default;

    /// Number of cameras of the current device; 0 without a device.
    virtual int cameraCount() const = 0;
    /// Index of the current camera; -1 when none is selected.
    virtual int currentCameraIndex() const = 0;
    /// Selects a camera; an index out of range selects the device's default input.
    virtual void setCurrentCameraIndex(int index) = 0;
};
