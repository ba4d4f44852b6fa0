#include "capture/v4l2/udevwatch.h"

#include <libudev.h>

#include <cstring>

UdevWatch::UdevWatch(const std::function<void()> &changed)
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

UdevWatch::~UdevWatch()
{
    m_notifier.reset();
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}
