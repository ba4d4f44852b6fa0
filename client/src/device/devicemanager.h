#pragma once

#include "device/device.h"
#include "device/deviceinfo.h"

#include <QList>
#include <QObject>

/// Lists the capture devices of the platform and creates device objects.
class DeviceManager : public QObject
{
    Q_OBJECT

public:
    virtual int deviceCount(Device::Type type = Device::Any) const = 0;
    /// Devices in enumeration order.
    virtual QList<DeviceInfo> devices(Device::Type type = Device::Any) const = 0;
    /// A record of type Device::Any when no device matches.
    virtual DeviceInfo findDevice(const QString &name, Device::Type type = Device::Any) const = 0;
    /// A new device owned by the caller and parented to `parent`, or null.
    virtual Device *createDevice(const DeviceInfo &info, QObject *parent = nullptr) = 0;

signals:
    /// The device list was enumerated again.
    void devicesChanged();

protected:
    explicit DeviceManager(QObject *parent = nullptr);
};
