#pragma once

#include "capture/capturedriver.h"
#include "device/device.h"
#include "device/deviceinfo.h"

#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QObject>

#include <mutex>
#include <vector>

class CaptureDeviceManager;

/// The device manager's worker on the capture thread: it lists the drivers'
/// sources, follows their change reports and creates devices. Its queries run
/// on the caller's thread under the worker's lock.
class CaptureManagerWorker : public QObject
{
    Q_OBJECT

public:
    /// A worker on the capture thread with a complete device list, listening
    /// to the drivers and connected to `manager`.
    static CaptureManagerWorker *create(CaptureDeviceManager *manager, std::vector<CaptureDriver *> drivers);
    /// Stops listening and deletes the worker on the capture thread.
    static void destroy(CaptureManagerWorker *worker);

    int deviceCount(Device::Type type) const;
    QList<DeviceInfo> devices(Device::Type type) const;
    DeviceInfo findDevice(const QString &name, Device::Type type) const;
    /// A new device for a record of the current list, or null.
    Device *createDevice(const DeviceInfo &info, QObject *parent);

signals:
    void devicesChanged();

private:
    explicit CaptureManagerWorker(std::vector<CaptureDriver *> drivers);
    ~CaptureManagerWorker() override;

    /// Capture thread: lists every driver's sources again; emits devicesChanged() when `announce`.
    void updateDevices(bool announce);
    /// Capture thread.
    void startListening();
    void stopListening();
    void clearLocked();

    const std::vector<CaptureDriver *> m_drivers;
    std::vector<int> m_listeners; // one per driver, capture thread only

    // Guards every field below; held by a whole enumeration and by every query,
    // but never while waiting for the capture thread.
    mutable std::mutex m_lock; // taken through CaptureLockGuard
    QList<DeviceInfo> m_devices;
    std::vector<CaptureSourcePtr> m_sources; // same index as m_devices
    QMultiMap<QString, int> m_nameIndex;     // key: name trimmed and case-folded
    QMap<int, int> m_idIndex;
    qint32 m_idCounter = 0; // never reset: ids stay unique for the worker's lifetime
};
