#pragma once

// The V4L2 driver's watch on udev for video nodes that come and go.

#include <QSocketNotifier>

#include <functional>
#include <memory>

struct udev;
struct udev_monitor;

/// Add and remove events of video4linux devices from udev. Events arrive
/// through a socket notifier on the thread that creates the watch, which must
/// run an event loop and must also be the one that deletes it; `changed` runs
/// there, once per relevant event.
class UdevWatch
{
public:
    explicit UdevWatch(const std::function<void()> &changed);
    ~UdevWatch();

    UdevWatch(const UdevWatch &) = delete;
    UdevWatch &operator=(const UdevWatch &) = delete;

    /// false when udev could not be reached: no event will come.
    bool isWatching() const { return m_notifier != nullptr; }

private:
    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
