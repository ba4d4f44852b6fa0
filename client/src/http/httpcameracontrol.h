#pragma once

#include "picture/pictureoptions.h"

class VideoSink;

/// What the web server needs from the camera side: how many cameras there are,
/// which one is current, switching to another, and attaching a frame sink to
/// the current device.
///
/// The server is given one (HttpServer::setCameraControl) and shares it with its
/// connection threads, so every method is called from those threads and must be
/// thread-safe. Without one the server behaves as with no camera (no selector,
/// camera changes ignored, the frame routes answer 404). The application connects
/// its camera manager through HttpCameraManagerControl.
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
    /// Registers a sink so that it is attached to the current device (and to any
    /// later one) until the sink is destroyed.
    virtual void addVideoSink(VideoSink *sink) = 0;
    /// How the current camera's picture is shown; stills and streams follow it.
    virtual picture::PictureOptions pictureOptions() const = 0;
};
