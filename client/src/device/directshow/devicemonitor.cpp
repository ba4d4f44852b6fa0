#include "device/directshow/devicemonitor.h"

#include "device/directshow/callqueue.h"
#include "device/directshow/devicecontext.h"
#include "device/directshow/dshowdevicemanagerimpl.h"
#include "device/directshow/platform/driver.h"

#include <QDebug>
#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>
#include <functional>
#include <memory>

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

namespace {

/// The udev side of the monitor: add and remove events of video4linux devices.
class UdevWatch
{
public:
    explicit UdevWatch(const std::function<void()> &changed)
    {
        m_udev = udev_new();
        if (m_udev)
            m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "video4linux", nullptr) < 0
            || udev_monitor_enable_receiving(m_monitor) < 0)
            return;
        const int fd = udev_monitor_get_fd(m_monitor);
        if (fd < 0)
            return;
        m_notifier.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, changed] {
            // The socket is non-blocking: take every queued event.
            while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
                const char *action = udev_device_get_action(device);
                const bool relevant = action && (!std::strcmp(action, "add") || !std::strcmp(action, "remove"));
                udev_device_unref(device);
                if (relevant)
                    changed();
            }
        });
    }

    ~UdevWatch()
    {
        m_notifier.reset();
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
    }

    bool isWatching() const { return m_notifier != nullptr; }

private:
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

DeviceMonitor::DeviceMonitor(DeviceContext *context) : m_context(context), m_relay(std::make_shared<Relay>())
{
    setObjectName(QStringLiteral("DeviceMonitor"));
    m_relay->monitor = this;
    start(QThread::InheritPriority);
    m_started.acquire();
}

DeviceMonitor::~DeviceMonitor()
{
    exit(0);
    wait();
}

void DeviceMonitor::run()
{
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
        std::unique_ptr<UdevWatch> udev;
        if (watchUdev)
            udev = std::make_unique<UdevWatch>([this] { devicesChanged(); });
        if (udev && !udev->isWatching())
            qWarning() << "DeviceManager: Couldn't register for device add/remove notifications";
        m_started.release();
        exec();
    }

    platform::removeDeviceChangeListener(listener);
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
