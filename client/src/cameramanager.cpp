#include "cameramanager.h"

#include "common/assert.h"
#include "device/devicemanager.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"
#include "device/videosink.h"
#include "settings.h"

#include <QDebug>
#include <QTimer>

namespace {

// The property maps built below get one value for each entry here. A new property also needs a
// case in storeImageProperty() and in storedImageProperty().
const VideoDevice::ImageProperty kImagePropertyOrder[] = {
    VideoDevice::Hue, VideoDevice::Saturation, VideoDevice::Brightness, VideoDevice::Contrast, VideoDevice::Sharpness};

} // namespace

// devicesChanged() tries the names in this order and takes the first one found, so an earlier name
// wins when several grabbers are plugged in.
const QStringList &CameraManager::grabberNames()
{
    static const QStringList names = {QStringLiteral("WDM 2861 Capture"), QStringLiteral("USB 2861 Device"),
                                      QStringLiteral("USB 2861 Video")};
    return names;
}

// Composite is camera 0 and S-Video camera 1; any other input gives -1, which stands for "no
// camera" in every index here. inputOfCamera() has to stay the exact reverse.
int CameraManager::cameraOfInput(VideoDevice::Input input)
{
    switch (input) {
    case VideoDevice::Composite: return 0;
    case VideoDevice::SVideo: return 1;
    default: return -1;
    }
}

VideoDevice::Input CameraManager::inputOfCamera(int camera)
{
    switch (camera) {
    case 0: return VideoDevice::Composite;
    case 1: return VideoDevice::SVideo;
    default: return VideoDevice::UnknownInput;
    }
}

CameraManager::CameraManager(QObject *parent, DeviceManager *deviceManager) : QObject(parent)
{
    LV_ASSERT(deviceManager);
    m_deviceManager = deviceManager;
    m_deviceManager->setParent(this);
    m_applyTimer = new QTimer(this);
    m_applyTimer->setInterval(kApplyInterval);
    m_applyTimer->setSingleShot(true);
    connect(m_deviceManager, &DeviceManager::devicesChanged, this, &CameraManager::devicesChanged);
    connect(m_applyTimer, &QTimer::timeout, this, &CameraManager::applyImageProperties);
    updatePictureOptions();
    resetDevice();
    devicesChanged();
    m_constructing = false;
}

CameraManager::~CameraManager() = default;

void CameraManager::resetDevice()
{
    // The mutex must be recursive: locked methods call one another, as devicesChanged() calls this
    // one, and signals are emitted with the lock held, so a directly connected slot may call back
    // in.
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    if (m_device) {
        // Cut off first, because deleteLater() leaves the device alive for a while and it could
        // still report to a manager that has let go of it.
        disconnect(m_device, nullptr, this, nullptr);
        m_device->deleteLater();
        m_device = nullptr;
    }
    m_activeCameraIndex = -1;
    m_currentCameraIndex = -1;
    m_cameraCount = 0;
    // Changes still waiting are dropped with the device, neither stored nor applied.
    m_pendingImageProperties.clear();
    // The timer belongs to the GUI thread; a web thread asks it to stop.
    QMetaObject::invokeMethod(m_applyTimer, "stop", Qt::AutoConnection);
    // The next index is then announced even if it is -1 again and so equals the value set above.
    m_indexChangePending = true;
}

void CameraManager::devicesChanged()
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    // Something was plugged or unplugged: a device given up on may be back
    // (the listings that follow a replug may all show it again, so a listing
    // without it is not to be waited for).
    m_lostDeviceName.clear();
    chooseDevice();
}

void CameraManager::chooseDevice()
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    DeviceInfo info;
    for (const QString &name : grabberNames()) {
        if (name == m_lostDeviceName)
            continue;
        info = m_deviceManager->findDevice(name, Device::Any);
        if (info.type() != Device::Any)
            break;
    }

    if (info.type() == Device::Any) {
        if (m_device) {
            resetDevice();
            emit deviceUnavailable();
        } else if (m_unavailabilityPending) {
            m_unavailabilityPending = false;
            if (m_constructing) {
                // Nobody can be connected to a manager still being constructed:
                // the news waits until its creator has had the chance.
                QMetaObject::invokeMethod(
                    this, [this] { emit deviceUnavailable(); }, Qt::QueuedConnection);
            } else {
                emit deviceUnavailable();
            }
        }
        return;
    }
    if (m_device)
        return; // the device in use stays

    Device *const created = m_deviceManager->createDevice(info, this);
    if (!created) {
        // The record went stale between look-up and creation: one stick raises
        // several plug events, and every re-enumeration they queue ends with
        // devicesChanged(). The device is created on one of those.
        qDebug() << "CameraManager: Device not available yet:" << info.name();
        return;
    }
    m_device = qobject_cast<VideoDevice *>(created);
    LV_ASSERT(m_device);
    connect(m_device, &Device::initialized, this, &CameraManager::deviceInitialized);
    connect(m_device, &VideoDevice::inputChanged, this, &CameraManager::deviceInputChanged);
    connect(m_device, &VideoDevice::lost, this, &CameraManager::deviceLost, Qt::QueuedConnection);
    for (VideoSink *sink : qAsConst(m_videoSinks))
        m_device->addSink(sink);
    applyColourSystems();
    updateDeviceSettings();
}

void CameraManager::updateDeviceSettings()
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    if (!m_device) {
        qDebug() << "CameraManager: No device available";
        return;
    }
    const VideoDeviceCapabilities capabilities = m_device->capabilities();
    const VideoDevice::Inputs inputs = capabilities.inputs();
    // One camera for each of the two inputs found. A count of 0 is raised to 1, since
    // isDeviceAvailable() takes 0 for "no device" and setCurrentCameraIndex() would refuse every
    // index.
    m_cameraCount = (inputs & VideoDevice::Composite ? 1 : 0) + (inputs & VideoDevice::SVideo ? 1 : 0);
    if (m_cameraCount == 0)
        m_cameraCount = 1;

    Settings settings;
    VideoDeviceSettings deviceSettings;
    const QList<VideoMode> modes = capabilities.videoModes();
    const int modeIndex = settings.videoModeIndex();
    // A stored index may not fit this device's list: with 4 modes only 0 to 3 are used, and
    // otherwise the mode stays unset. In the same way a camera index of -1 leaves the input unset.
    if (modeIndex >= 0 && modeIndex < modes.size())
        deviceSettings.setVideoMode(modes.at(modeIndex));
    const int cameraIndex = settings.cameraIndex();
    if (cameraIndex != -1)
        deviceSettings.setInput(inputOfCamera(cameraIndex));
    m_device->initialize(&deviceSettings);
}

void CameraManager::deviceLost()
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    if (!m_device)
        return;
    m_lostDeviceName = m_device->deviceInfo().name();
    qWarning().noquote() << "CameraManager: Giving up on" << m_lostDeviceName << "until it is plugged again";
    resetDevice();
    chooseDevice(); // another grabber, if there is one
    if (!m_device)
        emit deviceUnavailable();
}

void CameraManager::deviceInitialized(bool ok)
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    if (ok) {
        LV_ASSERT(m_device);
        const int camera = cameraOfInput(m_device->input());
        if (camera != -1 && camera == m_currentCameraIndex) {
            // The camera in use, initialised again (a new video mode): the device
            // starts over from its default picture, so the camera's goes back on.
            m_device->setImageProperties(cameraImageProperties(camera));
            return;
        }
        // A new device comes this way, because resetDevice() left the current index at -1. An
        // input that is no camera passes -1 on, which settles for the input the device has.
        setCurrentCameraIndex(camera);
        return;
    }
    qWarning() << "CameraManager: Device initialization failed";
    // Reset before the signal, so a slot that asks for the state already finds no device.
    resetDevice();
    emit deviceUnavailable();
}

// With two cameras, 0 and 1 are valid. They go to setInput(), and deviceInputChanged() announces
// them once the routing has ended. An index of -1 or 2 takes the input the device already has and
// is announced right here, since no routing follows.
void CameraManager::setCurrentCameraIndex(int index)
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    if (!m_device) {
        qDebug() << "CameraManager: No device available";
        return;
    }
    if (index < 0 || index >= m_cameraCount) {
        qWarning() << "CameraManager: Setting default device input";
        index = -1;
    } else if (index == m_currentCameraIndex) {
        // This also drops a repeated request while the routing is still under way, as the current
        // index already names that camera.
        return;
    }

    // These changes were made for the camera that is still current. They must be stored before the
    // index moves on, or they would be saved under the new camera.
    if (!m_pendingImageProperties.isEmpty()) {
        applyImageProperties();
        QMetaObject::invokeMethod(m_applyTimer, "stop", Qt::AutoConnection);
    }

    m_currentCameraIndex = index == -1 ? cameraOfInput(m_device->input()) : index;
    m_device->setImageProperties(cameraImageProperties(m_currentCameraIndex));

    if (index == -1) {
        if (m_currentCameraIndex != m_activeCameraIndex || m_indexChangePending) {
            m_activeCameraIndex = m_currentCameraIndex;
            m_indexChangePending = false;
            emit cameraIndexChanged(m_activeCameraIndex);
        }
        m_activeCameraIndex = m_currentCameraIndex;
        return;
    }
    m_device->setInput(inputOfCamera(index));
}

// Reads m_device without a test: callers hold the lock and have made sure that there is a device.
VideoDevice::ImageProperties CameraManager::cameraImageProperties(int camera) const
{
    const VideoDevice::ImageProperties defaults = m_device->defaultImageProperties();
    if (camera == -1)
        return defaults;
    VideoDevice::ImageProperties values;
    Settings settings;
    for (VideoDevice::ImageProperty property : kImagePropertyOrder) {
        // A stored -1.0 means that this camera has no value of its own. The device's default is
        // used then, and 0.5 if the device names none.
        const double stored = storedImageProperty(settings, camera, property);
        values.insert(property, stored != -1.0 ? stored : defaults.value(property, 0.5));
    }
    return values;
}

// In a switch from camera 0 to 1 the current index is 1 and the active one 0. On success the
// device reports 1, which becomes active and is announced. On failure it still reports 0, so the
// current index returns to 0 and no signal is sent.
void CameraManager::deviceInputChanged(bool ok)
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    if (!m_device) {
        qDebug() << "CameraManager: No device available";
        return;
    }
    const int camera = cameraOfInput(m_device->input());
    if (!ok && camera != m_currentCameraIndex) {
        // The device stayed on its input, so the camera it shows stays current,
        // with its own picture; asking for the other camera again then retries.
        // Changes made meanwhile belong to the camera they were made on.
        qDebug() << "CameraManager: Input routing failed, current camera index:" << camera;
        if (!m_pendingImageProperties.isEmpty()) {
            applyImageProperties();
            QMetaObject::invokeMethod(m_applyTimer, "stop", Qt::AutoConnection);
        }
        m_currentCameraIndex = camera;
        m_device->setImageProperties(cameraImageProperties(camera));
    }
    if (camera == m_activeCameraIndex && camera != -1)
        return;
    qDebug() << "CameraManager: Current camera index:" << camera;
    m_activeCameraIndex = camera;
    // A change to -1 is recorded silently, unless an announcement is still owed since the last
    // reset.
    if (camera != -1 || m_indexChangePending) {
        m_indexChangePending = false;
        emit cameraIndexChanged(camera);
    }
}

void CameraManager::switchToNextCamera()
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    if (m_activeCameraIndex == -1)
        return;
    // Counts from the active camera, not the requested one, so a second call during a switch asks
    // for the same camera again instead of the one after it. With two cameras the order is 0, 1,
    // 0.
    const int next = m_activeCameraIndex + 1;
    setCurrentCameraIndex(next >= m_cameraCount ? 0 : next);
}

// Runs ahead of activeCameraIndex() while a switch is under way.
int CameraManager::currentCameraIndex() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_currentCameraIndex;
}

picture::PictureOptions CameraManager::pictureOptions() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    const int camera = m_activeCameraIndex >= 0 ? m_activeCameraIndex : m_currentCameraIndex;
    return camera >= 0 && camera < 2 ? m_pictureOptions[camera] : picture::PictureOptions();
}

void CameraManager::updatePictureOptions()
{
    Settings settings;
    const picture::PictureOptions first = settings.cameraPictureOptions(0);
    const picture::PictureOptions second = settings.cameraPictureOptions(1);
    const capture::ColourSystem systems[2] = {settings.cameraColourSystem(0), settings.cameraColourSystem(1)};
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    m_pictureOptions[0] = first;
    m_pictureOptions[1] = second;
    m_colourSystems[0] = systems[0];
    m_colourSystems[1] = systems[1];
    applyColourSystems();
}

void CameraManager::applyColourSystems()
{
    if (!m_device)
        return;
    for (int camera = 0; camera < 2; ++camera)
        m_device->setColourSystem(inputOfCamera(camera), m_colourSystems[camera]);
}

QString CameraManager::deviceName() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_device ? m_device->deviceInfo().name() : QString();
}

QString CameraManager::deviceNode() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_device ? m_device->deviceInfo().node() : QString();
}

VideoDeviceStatus CameraManager::deviceStatus() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_device ? m_device->status() : VideoDeviceStatus();
}

void CameraManager::setShownFramesPerSecond(double rate)
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    m_shownFramesPerSecond = rate;
}

double CameraManager::shownFramesPerSecond() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_shownFramesPerSecond;
}

int CameraManager::activeCameraIndex() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_activeCameraIndex;
}

int CameraManager::cameraCount() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_cameraCount;
}

// resetDevice() sets the count to 0 and updateDeviceSettings() to at least 1, so any other value
// than 0 means a device whose inputs have been read.
bool CameraManager::isDeviceAvailable() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_cameraCount != 0;
}

void CameraManager::addVideoSink(VideoSink *sink)
{
    if (!sink)
        return;
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    // Direct, whatever thread the sink lives on: the sink leaves the register
    // under the lock before any part of it is gone, so the loop that attaches
    // registered sinks to a new device never meets a dying one, and an address
    // reused by a later sink never meets a stale entry.
    connect(sink, &VideoSink::aboutToBeDestroyed, this, &CameraManager::videoSinkDestroyed,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    // A sink added twice keeps one entry here, and the unique connection above keeps one link.
    if (!m_videoSinks.contains(sink))
        m_videoSinks.append(sink);
    if (m_device)
        m_device->addSink(sink);
}

void CameraManager::videoSinkDestroyed(QObject *object)
{
    if (!object)
        return;
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    for (int i = 0; i < m_videoSinks.size(); ++i) {
        // Only addresses are compared; nothing is called on the sink, whose destruction has begun.
        if (static_cast<QObject *>(m_videoSinks.at(i)) == object) {
            m_videoSinks.removeAt(i);
            break;
        }
    }
}

VideoDevice::ImageProperties CameraManager::imageProperties() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    VideoDevice::ImageProperties values;
    if (m_device) {
        values = m_device->imageProperties();
    } else {
        for (VideoDevice::ImageProperty property : kImagePropertyOrder)
            values.insert(property, 0.5);
    }
    // Pending values cover the device's own, so callers read back what they have just set: with
    // 0.5 on the device and 0.7 waiting, the result is 0.7.
    for (auto it = m_pendingImageProperties.cbegin(); it != m_pendingImageProperties.cend(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

VideoDevice::ImageProperties CameraManager::defaultImageProperties() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_device ? m_device->defaultImageProperties() : VideoDevice::ImageProperties();
}

void CameraManager::setImageProperty(VideoDevice::ImageProperty property, double value)
{
    setImageProperties({{property, value}});
}

// Only gathers the values. Setting one property to 0.2, 0.3 and 0.4 within one interval leads to a
// single write of 0.4.
void CameraManager::setImageProperties(const VideoDevice::ImageProperties &properties)
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        m_pendingImageProperties.insert(it.key(), it.value());
    // The timer belongs to the GUI thread; a web thread asks it to start.
    QMetaObject::invokeMethod(this, "startApplyTimer", Qt::AutoConnection);
}

// Called by its name as text, so a rename breaks the call at run time and not when compiling.
void CameraManager::startApplyTimer()
{
    // The first change opens the window; later ones ride along (no restart).
    if (!m_applyTimer->isActive())
        m_applyTimer->start();
}

// Runs when the timer fires and also directly before the current camera changes. Without a device
// the pending values are kept.
void CameraManager::applyImageProperties()
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    if (m_pendingImageProperties.isEmpty() || !m_device)
        return;
    // Values are stored per camera, so with no current camera the device still gets them but
    // nothing is saved.
    if (m_currentCameraIndex != -1) {
        Settings settings;
        for (auto it = m_pendingImageProperties.cbegin(); it != m_pendingImageProperties.cend(); ++it)
            storeImageProperty(settings, m_currentCameraIndex, it.key(), it.value());
    }
    m_device->setImageProperties(m_pendingImageProperties);
    m_pendingImageProperties.clear();
}

QList<VideoMode> CameraManager::videoModes() const
{
    const std::lock_guard<std::recursive_mutex> locker(m_lock);
    return m_device ? m_device->capabilities().videoModes() : QList<VideoMode>();
}

void CameraManager::storeImageProperty(Settings &settings, int camera, VideoDevice::ImageProperty property,
                                       double value)
{
    switch (property) {
    case VideoDevice::Hue: settings.setCameraHue(camera, value); break;
    case VideoDevice::Saturation: settings.setCameraSaturation(camera, value); break;
    case VideoDevice::Brightness: settings.setCameraBrightness(camera, value); break;
    case VideoDevice::Contrast: settings.setCameraContrast(camera, value); break;
    case VideoDevice::Sharpness: settings.setCameraSharpness(camera, value); break;
    }
}

double CameraManager::storedImageProperty(Settings &settings, int camera, VideoDevice::ImageProperty property)
{
    switch (property) {
    case VideoDevice::Hue: return settings.cameraHue(camera);
    case VideoDevice::Saturation: return settings.cameraSaturation(camera);
    case VideoDevice::Brightness: return settings.cameraBrightness(camera);
    case VideoDevice::Contrast: return settings.cameraContrast(camera);
    case VideoDevice::Sharpness: return settings.cameraSharpness(camera);
    }
    // Reached only by a value outside the cases above, and reads as "nothing stored".
    return -1.0;
}
