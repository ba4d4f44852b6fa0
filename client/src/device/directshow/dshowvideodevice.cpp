/*
 * The caller-side half of a video device: it forwards calls to a worker and keeps its own copy of
 * the settings. The constructor attaches this object to the worker, and the destructor detaches it
 * before handing the worker over for deletion, so the pointer stays valid for this object's whole
 * life.
 */
#include "device/directshow/dshowvideodevice.h"

#include "device/directshow/devicecontext.h"
#include "device/directshow/dshowvideodeviceimpl.h"
#include "device/videodevicecapabilities.h"

#include "common/assert.h"

DShowVideoDevice::DShowVideoDevice(DShowVideoDeviceImpl *worker, const DeviceInfo &info, QObject *parent)
    : VideoDevice(info, parent)
    , m_worker(worker)
{
    m_worker->setDeviceObject(this);
}

DShowVideoDevice::~DShowVideoDevice()
{
    detachAllSinks();
    // Stops the graph: Stop() returns after a frame delivery in progress has
    // returned, and the worker forgets this object, so nothing reaches it later.
    m_worker->detachDeviceObject(this);
    // The lambda may run after this object is gone, so it captures a local copy of the pointer
    // instead of this.
    DShowVideoDeviceImpl *const worker = m_worker;
    DeviceContext::instance()->post([worker] { delete worker; }); // after the requests already posted
}

void DShowVideoDevice::initialize(const DeviceSettings *settings)
{
    const auto *videoSettings = dynamic_cast<const VideoDeviceSettings *>(settings);
    // Null is allowed and means default settings; settings of another device type break the
    // precondition.
    LV_ASSERT(!settings || videoSettings);
    m_settings = videoSettings ? *videoSettings : VideoDeviceSettings();
    m_worker->initialize(settings);
}

bool DShowVideoDevice::isInitialized() const
{
    // Takes the worker's lock, so the caller can wait here while the device thread builds a graph.
    return m_worker->isInitialized();
}

const DeviceSettings *DShowVideoDevice::settings() const
{
    return &m_settings;
}

void DShowVideoDevice::setInput(VideoDevice::Input input)
{
    m_worker->setInput(input);
}

VideoDevice::Input DShowVideoDevice::input() const
{
    return m_worker->input();
}

void DShowVideoDevice::setImageProperties(const VideoDevice::ImageProperties &properties)
{
    m_worker->setImageProperties(properties);
}

VideoDevice::ImageProperties DShowVideoDevice::imageProperties() const
{
    return m_worker->imageProperties();
}

VideoDevice::ImageProperties DShowVideoDevice::defaultImageProperties() const
{
    return m_worker->defaultImageProperties();
}

void DShowVideoDevice::resetImageProperties()
{
    m_worker->resetImageProperties();
}

VideoDeviceCapabilities DShowVideoDevice::capabilities() const
{
    return m_worker->capabilities();
}

quint32 DShowVideoDevice::frameFormat() const
{
    return m_worker->frameFormat();
}

bool DShowVideoDevice::isPlaying() const
{
    return m_worker->isPlaying();
}

bool DShowVideoDevice::isStopped() const
{
    return m_worker->isStopped();
}

void DShowVideoDevice::play()
{
    m_worker->play();
}

void DShowVideoDevice::stop()
{
    m_worker->stop();
}

void DShowVideoDevice::workerInitialized(bool ok)
{
    // Copied before the signal goes out, so a slot that reads settings() finds the mode in use, or
    // defaults after a failure.
    m_settings = m_worker->settingsCopy();
    emit initialized(ok);
}
