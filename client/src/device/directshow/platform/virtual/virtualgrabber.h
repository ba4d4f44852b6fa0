#pragma once

#include "device/directshow/platform/faults.h"
#include "device/directshow/platform/virtual/virtualdevice.h"

#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace virt {

/// The virtual grabber driver and its test interface.
///
/// While enabled, its plugged devices take part in the layer's enumeration.
/// Plugging and unplugging raise the layer's device-change event. Any layer
/// operation can be made to fail with a chosen result code.
class VirtualGrabber final : public Driver
{
public:
    static VirtualGrabber &instance();

    /// True when the environment asks for the virtual grabber
    /// (LUMIVANE_VIRTUAL_GRABBER=1).
    static bool requestedByEnvironment();

    /// Registers the driver; with `withDefaultDevice`, plugs in a default device
    /// when no device is plugged yet.
    void enable(bool withDefaultDevice = true);
    void disable();
    bool isEnabled() const;

    /// A new device, plugged in at once.
    std::shared_ptr<VirtualDevice> plug(const VirtualDeviceConfig &config = VirtualDeviceConfig());
    /// Removes a device: it leaves the enumeration and its operations fail.
    void unplug(const std::shared_ptr<VirtualDevice> &device);
    std::vector<std::shared_ptr<VirtualDevice>> devices() const;

    /// Unplugs every device without raising events and clears injected failures.
    void reset();

    /// Makes `operation` fail with `result` for its next `times` calls (-1: until cleared).
    void failOperation(Operation operation, HRESULT result, int times = -1);
    void clearFailures();

    std::vector<CaptureSourcePtr> sources(DeviceKind kind) const override;

private:
    VirtualGrabber() = default;

    mutable std::mutex m_lock; // guards m_devices and m_enabled; not held while raising events
    std::vector<std::shared_ptr<VirtualDevice>> m_devices;
    bool m_enabled = false;
};

} // namespace virt
} // namespace platform
