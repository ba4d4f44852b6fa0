#pragma once

#include "device/device.h"

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

class DeviceInfoData;

/// Implicitly shared description of one enumerated device. A record of type
/// Device::Any stands for no device.
class DeviceInfo
{
public:
    DeviceInfo();
    DeviceInfo(const DeviceInfo &other);
    DeviceInfo &operator=(const DeviceInfo &other);
    ~DeviceInfo();

    /// Integer identifier assigned by the device manager; invalid by default.
    QVariant id() const;
    void setId(const QVariant &id);

    QString name() const;
    void setName(const QString &name);

    /// Empty when the device gives none.
    QString description() const;
    void setDescription(const QString &description);

    /// The system's node of the device (/dev/video0); empty for a device of
    /// the program's own (the virtual grabber).
    QString node() const;
    void setNode(const QString &node);

    Device::Type type() const;
    void setType(Device::Type type);

    bool operator==(const DeviceInfo &other) const;
    bool operator!=(const DeviceInfo &other) const { return !(*this == other); }

private:
    QSharedDataPointer<DeviceInfoData> d;
};

Q_DECLARE_METATYPE(DeviceInfo)
