/*
 * Passes each device query straight to a worker object, which create() sets up in the constructor
 * and destroy() retires in the destructor. Queries stay on the caller's thread; the worker's own
 * lock keeps them consistent with a re-enumeration.
 */
#include "device/directshow/dshowdevicemanager.h"

#include "device/directshow/dshowdevicemanagerimpl.h"

DShowDeviceManager::DShowDeviceManager(QObject *parent)
    : DeviceManager(parent)
    , m_worker(DShowDeviceManagerImpl::create(this))
{}

DShowDeviceManager::~DShowDeviceManager()
{
    DShowDeviceManagerImpl::destroy(m_worker);
}

int DShowDeviceManager::deviceCount(Device::Type type) const
{
    return m_worker->deviceCount(type);
}

QList<DeviceInfo> DShowDeviceManager::devices(Device::Type type) const
{
    return m_worker->devices(type);
}

DeviceInfo DShowDeviceManager::findDevice(const QString &name, Device::Type type) const
{
    return m_worker->findDevice(name, type);
}

Device *DShowDeviceManager::createDevice(const DeviceInfo &info, QObject *parent)
{
    return m_worker->createDevice(info, parent);
}
