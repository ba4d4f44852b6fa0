#include "device/deviceinfo.h"

class DeviceInfoData : public QSharedData
{
public:
    QVariant id;
    QString name;
    QString description;
    QString node;
    // Until setType() runs, a new record therefore reads as no device.
    Device::Type type = Device::Any;
};

DeviceInfo::DeviceInfo() : d(new DeviceInfoData)
{}
DeviceInfo::DeviceInfo(const DeviceInfo &other) = default;
DeviceInfo &DeviceInfo::operator=(const DeviceInfo &other) = default;
DeviceInfo::~DeviceInfo() = default;

QVariant DeviceInfo::id() const
{
    return d->id;
}
void DeviceInfo::setId(const QVariant &id)
{
    d->id = id;
}
QString DeviceInfo::name() const
{
    return d->name;
}
void DeviceInfo::setName(const QString &name)
{
    d->name = name;
}
QString DeviceInfo::description() const
{
    return d->description;
}
void DeviceInfo::setDescription(const QString &description)
{
    d->description = description;
}
QString DeviceInfo::node() const
{
    return d->node;
}
void DeviceInfo::setNode(const QString &node)
{
    d->node = node;
}
Device::Type DeviceInfo::type() const
{
    return d->type;
}
void DeviceInfo::setType(Device::Type type)
{
    d->type = type;
}

bool DeviceInfo::operator==(const DeviceInfo &other) const
{
    return d == other.d
        || (d->id == other.d->id && d->name == other.d->name && d->description == other.d->description
            && d->node == other.d->node && d->type == other.d->type);
}
