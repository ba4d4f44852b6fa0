#pragma once

// The virtual grabber driver: software capture devices for tests, for
// demonstrations and for runs without hardware.

#include "capture/capturedriver.h"
#include "capture/virtual/virtualdevice.h"

#include <memory>
#include <mutex>
#include <vector>

/// The virtual grabber driver and its test interface.
///
/// One set of devices per process (instance()). While enabled, sources() lists
/// the plugged devices; plugging and unplugging a device tell the change
/// listeners. The driver is handed to device managers like any other; it
/// registers itself nowhere.
class VirtualGrabber final : public CaptureDriver
{
public:
    static VirtualGrabber &instance();

    /// True when the environment asks for the virtual grabber
    /// (LUMIVANE_VIRTUAL_GRABBER=1).
    static bool requestedByEnvironment();

    /// Makes sources() list the plugged devices; with `withDefaultDevice`, plugs
    /// in a default device when no device is plugged yet. The listeners are told
    /// when the list changes.
    void enable(bool withDefaultDevice = true);
    /// sources() lists nothing from now on; the devices stay plugged.
    void disable();
    bool isEnabled() const;

    /// A new device, plugged in at once.
    std::shared_ptr<VirtualDevice> plug(const VirtualDeviceConfig &config = VirtualDeviceConfig());
    /// Removes a device: it leaves the list and its calls fail with DeviceGone.
    void unplug(const std::shared_ptr<VirtualDevice> &device);
    /// The plugged devices, enabled or not, in the order they were plugged.
    std::vector<std::shared_ptr<VirtualDevice>> devices() const;

    /// Unplugs every device without telling the listeners (for tests between cases).
    void reset();

    // CaptureDriver
    std::vector<CaptureSourcePtr> sources() const override;

private:
    VirtualGrabber() = default;

    mutable std::mutex m_lock; // guards m_devices and m_enabled; never held while the listeners run
    std::vector<std::shared_ptr<VirtualDevice>> m_devices;
    bool m_enabled = false;
};
