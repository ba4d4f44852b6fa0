#pragma once

#include <QSemaphore>
#include <QSet>
#include <QThread>

#include <memory>
#include <mutex>

class DeviceContext;
class DShowDeviceManagerImpl;

/// Watches capture devices come and go on a thread of its own (udev's
/// video4linux subsystem and the virtual grabber's plug events) and asks every
/// registered device manager worker to enumerate again.
class DeviceMonitor : public QThread
{
    Q_OBJECT

public:
    /// Starts the monitor thread and returns once it watches. Re-enumerations
    /// are posted to `context`.
    explicit DeviceMonitor(DeviceContext *context);
    /// Ends the monitor thread's event loop and waits for the thread.
    ~DeviceMonitor() override;

    void addManager(DShowDeviceManagerImpl *manager);
    void removeManager(DShowDeviceManagerImpl *manager);

    /// Queues one re-enumeration on every registered worker; any thread.
    void notifyDevicesChanged();

    /// Forwards device-change events raised on any thread to the monitor thread.
    struct Relay;

protected:
    void run() override;

private:
    /// Monitor thread: a device arrived or was removed.
    void devicesChanged();

    DeviceContext *const m_context;
    std::mutex m_lock; // guards m_managers
    QSet<DShowDeviceManagerImpl *> m_managers;
    QSemaphore m_started;
    const std::shared_ptr<Relay> m_relay;
};
