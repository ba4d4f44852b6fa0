/*
 * Keeps the list of plugged virtual devices and, while enabled, is registered as a driver whose
 * sources() answers from that list, filtered by kind. One mutex guards the list and the enabled
 * flag. Events go out after it is released, since a listener that enumerates on the same thread
 * would come back into sources() and lock the non-recursive mutex again.
 */
#include "device/directshow/platform/virtual/virtualgrabber.h"

#include <QtGlobal>

#include <algorithm>

namespace platform {
namespace virt {

VirtualGrabber &VirtualGrabber::instance()
{
    // Never destroyed: graphs still streaming at process exit may hold its devices.
    static VirtualGrabber *grabber = new VirtualGrabber;
    return *grabber;
}

bool VirtualGrabber::requestedByEnvironment()
{
    return qEnvironmentVariableIntValue("LUMIVANE_VIRTUAL_GRABBER") == 1;
}

void VirtualGrabber::enable(bool withDefaultDevice)
{
    bool plugDefault;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Repeated calls register the driver once.
        if (!m_enabled) {
            m_enabled = true;
            registerDriver(this);
        }
        // Decided under the lock but acted on after it, because plug() takes the same mutex.
        plugDefault = withDefaultDevice && m_devices.empty();
    }
    if (plugDefault)
        plug();
}

void VirtualGrabber::disable()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_enabled) {
        m_enabled = false;
        unregisterDriver(this);
    }
}

bool VirtualGrabber::isEnabled() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_enabled;
}

std::shared_ptr<VirtualDevice> VirtualGrabber::plug(const VirtualDeviceConfig &config)
{
    auto device = std::make_shared<VirtualDevice>(config);
    bool enabled;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_devices.push_back(device);
        enabled = m_enabled;
    }
    // A device plugged while disabled stays listed without an event and is offered once enable()
    // registers the driver.
    if (enabled)
        notifyDeviceChange(DeviceChange::Arrival);
    return device;
}

void VirtualGrabber::unplug(const std::shared_ptr<VirtualDevice> &device)
{
    bool removed;
    bool enabled;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = std::find(m_devices.begin(), m_devices.end(), device);
        removed = it != m_devices.end();
        if (removed)
            m_devices.erase(it);
        enabled = m_enabled;
    }
    // A device unplugged before, or already taken out by reset(), raises no second event.
    if (!removed)
        return;
    // Marked absent before the event, so listeners already find it gone.
    device->setPresent(false);
    if (enabled)
        notifyDeviceChange(DeviceChange::Removal);
}

std::vector<std::shared_ptr<VirtualDevice>> VirtualGrabber::devices() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_devices;
}

void VirtualGrabber::reset()
{
    std::vector<std::shared_ptr<VirtualDevice>> devices;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The swap empties the list in one step, and the local vector keeps the devices alive
        // while they are marked absent outside the lock.
        devices.swap(m_devices);
    }
    for (const auto &device : devices)
        device->setPresent(false);
    faults::clearAll();
}

void VirtualGrabber::failOperation(Operation operation, HRESULT result, int times)
{
    faults::set(operation, result, times);
}

void VirtualGrabber::clearFailures()
{
    faults::clearAll();
}

std::vector<CaptureSourcePtr> VirtualGrabber::sources(DeviceKind kind) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<CaptureSourcePtr> result;
    for (const auto &device : m_devices) {
        if (device->kind() == kind)
            result.push_back(device);
    }
    return result;
}

} // namespace virt
} // namespace platform
