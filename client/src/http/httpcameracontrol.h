#pragma once

#include "device/videodevicestatus.h"
#include "picture/pictureoptions.h"

#include <QString>

class VideoSink;

/// The camera side at one moment, as "/status.json" reports it.
struct HttpCameraStatus
{
    QString deviceName;   ///< of the device in use; empty without one
    int cameraIndex = -1; ///< the current camera, counted from 0; -1 without one
    VideoDeviceStatus device;
    double shownFramesPerSecond = 0; ///< pictures a second the window shows
};

/// What the web server needs from the camera side: how many cameras there are,
/// which one is current, switching to another, attaching a frame sink to the
/// current device, and how that device is doing.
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
    /// The device in use, the current camera and how the stream is doing.
    virtual HttpCameraStatus status() const = 0;
};
