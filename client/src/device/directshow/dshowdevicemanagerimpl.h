#pragma once

#include "device/device.h"
#include "device/deviceinfo.h"

#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QObject>

#include <mutex>
#include <vector>

namespace platform {
struct GUID;
struct ICreateDevEnum;
struct IMoniker;
} // namespace platform

class DShowDeviceManager;
class DShowVideoDeviceImpl;

/// The device manager's worker on the device thread: it enumerates the
/// platform's capture devices and creates device workers. Its queries run on
/// the caller's thread under the worker's lock.
class DShowDeviceManagerImpl : public QObject
{
    Q_OBJECT

public:
    /// A worker on the device thread with a complete device list, registered
    /// with the device monitor and connected to `manager`.
    static DShowDeviceManagerImpl *create(DShowDeviceManager *manager);
    /// Unregisters the worker and deletes it on the device thread.
    static void destroy(DShowDeviceManagerImpl *worker);

    int deviceCount(Device::Type type) const;
    QList<DeviceInfo> devices(Device::Type type) const;
    DeviceInfo findDevice(const QString &name, Device::Type type) const;
    /// A new device for a record of the current list, or null.
    Device *createDevice(const DeviceInfo &info, QObject *parent);

public slots:
    void asyncUpdateDevices();

signals:
    void devicesChanged();

private:
    DShowDeviceManagerImpl();
    ~DShowDeviceManagerImpl() override;

    void clearLocked();
    void enumerateLocked(const platform::GUID &category, Device::Type type, platform::ICreateDevEnum *deviceEnum);
    /// Device thread: a video device worker for `moniker`.
    DShowVideoDeviceImpl *createVideoWorker(platform::IMoniker *moniker, const DeviceInfo &info);

    // Guards every field below; held by a whole enumeration and by every query,
    // but never while waiting for the device thread (see createDevice()).
    mutable std::mutex m_lock; // taken through DeviceLockGuard
    QList<DeviceInfo> m_devices;
    std::vector<platform::IMoniker *> m_monikers; // one reference each, same index as m_devices
    QMultiMap<QString, int> m_nameIndex;          // key: name trimmed and case-folded
    QMap<int, int> m_idIndex;
    QMap<Device::Type, QList<int>> m_typeIndex;
    qint32 m_idCounter = 0; // never reset: ids stay unique for the worker's lifetime
};
