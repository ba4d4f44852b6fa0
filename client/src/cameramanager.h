#pragma once

#include "device/videodevice.h"
#include "device/videomode.h"
#include "picture/pictureoptions.h"

#include <QList>
#include <QMap>

#include <mutex>

class DeviceManager;
class QTimer;
class Settings;
class VideoSink;

/// Turns the device model into "cameras": the grabber's composite input is
/// camera 0, its S-Video input camera 1. Picks the grabber by name, initialises
/// it with the stored video mode and camera, switches cameras, keeps each
/// camera's picture settings and attaches every registered sink to whichever
/// device is current.
///
/// Lives on the GUI thread; the public operations are also called from web
/// connection threads, so every one of them takes the one (recursive) lock.
class CameraManager : public QObject
{
    Q_OBJECT

public:
    /// The grabber names, in order of preference.
    static const QStringList &grabberNames();

    static int cameraOfInput(VideoDevice::Input input);
    static VideoDevice::Input inputOfCamera(int camera);

    /// Lists and opens the cameras through `deviceManager` (the application's
    /// over its capture drivers, or a test's), and takes ownership of it.
    CameraManager(QObject *parent, DeviceManager *deviceManager);
    ~CameraManager() override;

    void setCurrentCameraIndex(int index);
    void switchToNextCamera();
    int currentCameraIndex() const;
    int activeCameraIndex() const;
    int cameraCount() const;
    bool isDeviceAvailable() const;

    /// Registers a sink until it is destroyed: it is attached to the current
    /// device and to every later one. The sink leaves the register at the start
    /// of its destruction, on its own thread (VideoSink::aboutToBeDestroyed).
    void addVideoSink(VideoSink *sink);

    VideoDevice::ImageProperties imageProperties() const;
    VideoDevice::ImageProperties defaultImageProperties() const;
    void setImageProperty(VideoDevice::ImageProperty property, double value);
    void setImageProperties(const VideoDevice::ImageProperties &properties);

    QList<VideoMode> videoModes() const;
    void updateDeviceSettings();

    /// How the active camera's picture is shown (deinterlacing, field order,
    /// shape), as last read from the settings.
    picture::PictureOptions pictureOptions() const;
    /// Reads every camera's picture options and colour system from the
    /// settings again; the colour systems go to the device.
    void updatePictureOptions();

    /// The name of the device in use; empty without one.
    QString deviceName() const;
    /// The system's node of the device in use (/dev/video0); empty without
    /// one and for the virtual grabber.
    QString deviceNode() const;
    /// How the device in use is doing; a default status without one.
    VideoDeviceStatus deviceStatus() const;
    /// Pictures a second the window shows; set by the window about once a second.
    void setShownFramesPerSecond(double rate);
    double shownFramesPerSecond() const;

    /// Milliseconds during which picture changes are collected.
    static constexpr int kApplyInterval = 500;

signals:
    void cameraIndexChanged(int index);
    void deviceUnavailable();

private slots:
    void devicesChanged();
    void deviceInitialized(bool ok);
    void deviceInputChanged(bool ok);
    /// The device's stream gave up (VideoDevice::lost).
    void deviceLost();
    void applyImageProperties();
    /// On the sink's own thread, at the start of its destruction.
    void videoSinkDestroyed(QObject *object);
    void startApplyTimer();

private:
    void resetDevice();
    /// Takes the first grabber present, by preference, unless one is in use;
    /// skips the one given up on.
    void chooseDevice();
    /// Hands the device each camera's colour system.
    void applyColourSystems();
    /// The picture values of `camera` as stored, the device's defaults where
    /// none is stored (the defaults alone for camera -1).
    VideoDevice::ImageProperties cameraImageProperties(int camera) const;
    static void storeImageProperty(Settings &settings, int camera, VideoDevice::ImageProperty property, double value);
    static double storedImageProperty(Settings &settings, int camera, VideoDevice::ImageProperty property);

    DeviceManager *m_deviceManager = nullptr;
    VideoDevice *m_device = nullptr;
    QList<VideoSink *> m_videoSinks; // in registration order; a sink leaves before its end begins
    int m_activeCameraIndex = -1;
    int m_currentCameraIndex = -1;
    int m_cameraCount = 0;
    bool m_indexChangePending = true;
    bool m_unavailabilityPending = true;
    bool m_constructing = true; // the first device look-up runs inside the constructor
    VideoDevice::ImageProperties m_pendingImageProperties;
    picture::PictureOptions m_pictureOptions[2]; // per camera
    capture::ColourSystem m_colourSystems[2] = {capture::ColourSystem::Unknown, capture::ColourSystem::Unknown};
    double m_shownFramesPerSecond = 0;
    QString m_lostDeviceName; // given up on until it leaves the listing
    QTimer *m_applyTimer = nullptr;
    /// Guards every field above; held for the length of one public operation or
    /// slot. Recursive because operations call each other under it. Device calls
    /// made under it are asynchronous requests and return at once. A standard
    /// mutex, so that the thread sanitizer sees it.
    mutable std::recursive_mutex m_lock;
};
