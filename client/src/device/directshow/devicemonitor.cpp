/*
 * Watches for device changes on a thread of its own and has each registered manager update its
 * list on the device thread. Platform notifications pass through a relay into this thread's queue,
 * while udev calls devicesChanged() directly; both end in notifyDevicesChanged().
 */
#include "device/directshow/devicemonitor.h"

#include "device/directshow/callqueue.h"
#include "device/directshow/devicecontext.h"
#include "device/directshow/dshowdevicemanagerimpl.h"
#include "device/directshow/platform/driver.h"
#include "device/directshow/platform/v4l2/udevwatch.h"

#include <QDebug>

#include <memory>

// Shared by the monitor and the listener's lambda, so a late notification still finds a valid
// lock; with a null target it is dropped.
struct DeviceMonitor::Relay
{
    std::mutex lock;             // guards target
    CallQueue *target = nullptr; // lives on the monitor thread while it watches
    DeviceMonitor *monitor = nullptr;

    void post()
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!target)
            return;
        DeviceMonitor *const m = monitor;
        target->post([m] { m->devicesChanged(); });
    }
};

DeviceMonitor::DeviceMonitor(DeviceContext *context) : m_context(context), m_relay(std::make_shared<Relay>())
{
    setObjectName(QStringLiteral("DeviceMonitor"));
    m_relay->monitor = this;
    start(QThread::InheritPriority);
    // Blocks until run() has set up its watching, so the constructor does not return before that.
    m_started.acquire();
}

DeviceMonitor::~DeviceMonitor()
{
    exit(0);
    // run() uses this object's members up to its last line, so they must outlive the thread.
    wait();
}

void DeviceMonitor::run()
{
    // Created here and not in the constructor, so that it belongs to this thread and its calls run
    // inside exec().
    CallQueue receiver; // the monitor thread's end of the relay
    {
        std::lock_guard<std::mutex> guard(m_relay->lock);
        m_relay->target = &receiver;
    }
    const std::shared_ptr<Relay> relay = m_relay;
    const int listener = platform::addDeviceChangeListener([relay](platform::DeviceChange) { relay->post(); });

    {
        // LUMIVANE_UDEV=0 keeps the machine's own plug events out (tests).
        const bool watchUdev = qEnvironmentVariable("LUMIVANE_UDEV") != QLatin1String("0");
        std::unique_ptr<platform::v4l2::UdevWatch> udev;
        if (watchUdev)
            udev = std::make_unique<platform::v4l2::UdevWatch>([this] { devicesChanged(); });
        if (udev && !udev->isWatching())
            qWarning() << "DeviceManager: Couldn't register for device add/remove notifications";
        m_started.release();
        exec();
    }

    platform::removeDeviceChangeListener(listener);
    // Declared after the receiver, the guard is released before the receiver is destroyed. A
    // post() under way finishes on a live queue, and a later one finds null.
    std::lock_guard<std::mutex> guard(m_relay->lock);
    m_relay->target = nullptr;
}

void DeviceMonitor::devicesChanged()
{
    qDebug() << "DeviceManager: Available devices changed";
    notifyDevicesChanged();
}

void DeviceMonitor::addManager(DShowDeviceManagerImpl *manager)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_managers.insert(manager);
}

void DeviceMonitor::removeManager(DShowDeviceManagerImpl *manager)
{
    // Waits for a notification in progress; after this returns, no new update is posted for the
    // manager unless it is added again.
    std::lock_guard<std::mutex> guard(m_lock);
    m_managers.remove(manager);
}

void DeviceMonitor::notifyDevicesChanged()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Posted under the lock: a worker removed afterwards has its deletion
    // posted after these calls.
    for (DShowDeviceManagerImpl *manager : qAsConst(m_managers))
        m_context->post([manager] { manager->asyncUpdateDevices(); });
}
