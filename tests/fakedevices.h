#pragma once

// A scripted device manager for camera manager tests: it hands out
// FakeVideoDevice objects, and creation can find the record stale the way the
// real stack does.

#include "support/fakevideodevice.h"

#include "device/devicemanager.h"

#include <QDebug>
#include <QPointer>

class FakeDeviceManager : public DeviceManager
{
    Q_OBJECT

public:
    struct Entry
    {
        QString name;
        VideoDevice::Inputs inputs = VideoDevice::Composite | VideoDevice::SVideo;
    };

    QList<Entry> entries;
    QPointer<FakeVideoDevice> lastDevice;
    int createCount = 0;
    /// Creations still to fail as for a record made stale by a re-enumeration.
    int creationFailures = 0;

    void setEntries(const QList<Entry> &newEntries)
    {
        entries = newEntries;
        emit devicesChanged();
    }

    int deviceCount(Device::Type) const override { return entries.size(); }
    QList<DeviceInfo> devices(Device::Type) const override
    {
        QList<DeviceInfo> list;
        for (int i = 0; i < entries.size(); ++i)
            list.append(info(i));
        return list;
    }
    DeviceInfo findDevice(const QString &name, Device::Type) const override
    {
        for (int i = 0; i < entries.size(); ++i) {
            if (entries.at(i).name == name)
                return info(i);
        }
        return DeviceInfo();
    }
    Device *createDevice(const DeviceInfo &deviceInfo, QObject *parent) override
    {
        ++createCount;
        if (creationFailures > 0) {
            --creationFailures;
            qWarning() << "DeviceManager: Invalid or obsolete device info";
            return nullptr;
        }
        lastDevice = new FakeVideoDevice(deviceInfo, entries.value(deviceInfo.id().toInt()).inputs, parent);
        return lastDevice;
    }

private:
    DeviceInfo info(int i) const
    {
        DeviceInfo record;
        record.setId(i);
        record.setName(entries.at(i).name);
        record.setType(Device::Video);
        return record;
    }
};
