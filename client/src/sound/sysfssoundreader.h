#pragma once

// Reads the video nodes and sound cards of a sysfs tree into the pairing's
// records.

#include "sound/soundtopology.h"

#include <QString>

#include <optional>
#include <vector>

namespace sound {

/// Reads /sys/class/video4linux and /sys/class/sound below a root ("/sys" on
/// the system, a folder laid out the same way in tests). Each class entry is a
/// symlink into the device tree; its "device" link leads to the device the
/// kernel module registered it on (a USB interface, or the USB device itself).
/// From there the reader walks up the tree to the first folder whose
/// "subsystem" link names "usb" and whose "uevent" says DEVTYPE=usb_device,
/// the rule libudev's udev_device_get_parent_with_subsystem_devtype follows.
/// A plain walk rather than libudev, because libudev reads only the real /sys:
/// the same code runs on the system and on the tests' trees.
/// Reads the tree on every call; no state. Any thread.
class SysfsSoundReader
{
public:
    explicit SysfsSoundReader(QString root = QStringLiteral("/sys"));

    /// The record of a video node, given as "/dev/video0" or "video0";
    /// nothing when sysfs has no such node.
    std::optional<VideoNodeRecord> videoNode(const QString &node) const;
    /// Every sound card present (cardM entries), by number.
    std::vector<SoundCardRecord> cards() const;

    /// The path below the root of the usb_device above `classEntry` (a class
    /// entry's folder, e.g. "<root>/class/sound/card1"); empty when none.
    QString usbDeviceOf(const QString &classEntry) const;

private:
    const QString m_root;
    const QString m_devicesRoot; ///< canonical "<root>/devices": the walk stops there
};

} // namespace sound
