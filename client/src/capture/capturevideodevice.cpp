#include "capture/capturevideodevice.h"

#include "capture/capturethread.h"
#include "capture/capturedeviceworker.h"
#include "device/videodevicecapabilities.h"

#include "common/assert.h"

CaptureVideoDevice::CaptureVideoDevice(CaptureDeviceWorker *worker, const DeviceInfo &info, QObject *parent)
    : VideoDevice(info, parent)
    , m_worker(worker)
{
    m_worker->setDeviceObject(this);
}

CaptureVideoDevice::~CaptureVideoDevice()
{
    detachAllSinks();
    // Stops the stream, which returns after a frame delivery in progress has
    // returned, and the worker forgets this object, so nothing reaches it later.
    m_worker->detachDeviceObject(this);
    CaptureDeviceWorker *const worker = m_worker;
    CaptureThread::instance()->post([worker] { delete worker; }); // after the requests already posted
}

void CaptureVideoDevice::initialize(const DeviceSettings *settings)
{
    const auto *videoSettings = dynamic_cast<const VideoDeviceSettings *>(settings);
    LV_ASSERT(!settings || videoSettings);
    m_settings = videoSettings ? *videoSettings : VideoDeviceSettings();
    m_worker->initialize(settings);
}

bool CaptureVideoDevice::isInitialized() const
{
    return m_worker->isInitialized();
}

const DeviceSettings *CaptureVideoDevice::settings() const
{
    return &m_settings;
}

void CaptureVideoDevice::setInput(VideoDevice::Input input)
{
    m_worker->setInput(input);
}

VideoDevice::Input CaptureVideoDevice::input() const
{
    return m_worker->input();
}

void CaptureVideoDevice::setImageProperties(const VideoDevice::ImageProperties &properties)
{
    m_worker->setImageProperties(properties);
}

VideoDevice::ImageProperties CaptureVideoDevice::imageProperties() const
{
    return m_worker->imageProperties();
}

VideoDevice::ImageProperties CaptureVideoDevice::defaultImageProperties() const
{
    return m_worker->defaultImageProperties();
}

void CaptureVideoDevice::resetImageProperties()
{
    m_worker->resetImageProperties();
}

VideoDeviceCapabilities CaptureVideoDevice::capabilities() const
{
    return m_worker->capabilities();
}

bool CaptureVideoDevice::isPlaying() const
{
    return m_worker->isPlaying();
}

bool CaptureVideoDevice::isStopped() const
{
    return m_worker->isStopped();
}

void CaptureVideoDevice::setColourSystem(VideoDevice::Input input, capture::ColourSystem system)
{
    m_worker->setColourSystem(input, system);
}

void CaptureVideoDevice::play()
{
    m_worker->play();
}

void CaptureVideoDevice::stop()
{
    m_worker->stop();
}

void CaptureVideoDevice::workerInitialized(bool ok)
{
    m_settings = m_worker->settingsCopy();
    emit initialized(ok);
}
