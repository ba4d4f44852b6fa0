#pragma once

#include "device/devicemanager.h"

class DShowDeviceManagerImpl;

/// The platform's device manager. Queries run on the caller's thread; the
/// device list is complete when the constructor returns and is replaced as a
/// whole whenever a capture device arrives or is removed (devicesChanged()).
class DShowDeviceManager : public DeviceManager
{
    Q_OBJECT

public:
    explicit DShowDeviceManager(QObject *parent = nullptr);
    ~DShowDeviceManager() override;

    int deviceCount(Device::Type type = Device::Any) const override;
    QList<DeviceInfo> devices(Device::Type type = Device::Any) const override;
    DeviceInfo findDevice(const QString &name, Device::Type type = Device::Any) const override;
    Device *createDevice(const DeviceInfo &info, QObject *parent = nullptr) override;

private:
    DShowDeviceManagerImpl *const m_worker;
};
