#include "capture/capturedevicemanager.h"

#include "capture/capturemanagerworker.h"

CaptureDeviceManager::CaptureDeviceManager(std::vector<CaptureDriver *> drivers, QObject *parent)
    : DeviceManager(parent)
    , m_worker(CaptureManagerWorker::create(this, std::move(drivers)))
{}

CaptureDeviceManager::~CaptureDeviceManager()
{
    CaptureManagerWorker::destroy(m_worker);
}

int CaptureDeviceManager::deviceCount(Device::Type type) const
{
    return m_worker->deviceCount(type);
}

QList<DeviceInfo> CaptureDeviceManager::devices(Device::Type type) const
{
    return m_worker->devices(type);
}

DeviceInfo CaptureDeviceManager::findDevice(const QString &name, Device::Type type) const
{
    return m_worker->findDevice(name, type);
}

Device *CaptureDeviceManager::createDevice(const DeviceInfo &info, QObject *parent)
{
    return m_worker->createDevice(info, parent);
}
