#pragma once

#include "capture/capturedriver.h"
#include "device/devicemanager.h"

#include <vector>

class CaptureManagerWorker;

/// The device manager over the drivers the application hands it. Queries run
/// on the caller's thread; the device list is complete when the constructor
/// returns and is replaced as a whole whenever a driver reports a change
/// (devicesChanged()). The drivers outlive the manager.
class CaptureDeviceManager : public DeviceManager
{
    Q_OBJECT

public:
    explicit CaptureDeviceManager(std::vector<CaptureDriver *> drivers, QObject *parent = nullptr);
    ~CaptureDeviceManager() override;

    int deviceCount(Device::Type type = Device::Any) const override;
    QList<DeviceInfo> devices(Device::Type type = Device::Any) const override;
    DeviceInfo findDevice(const QString &name, Device::Type type = Device::Any) const override;
    Device *createDevice(const DeviceInfo &info, QObject *parent = nullptr) override;

private:
    CaptureManagerWorker *const m_worker;
};
