#include "capture/virtual/virtualgrabber.h"

#include <QtGlobal>

#include <algorithm>

VirtualGrabber &VirtualGrabber::instance()
{
    // Never destroyed: streams still running at process exit may hold its devices.
    static VirtualGrabber *grabber = new VirtualGrabber;
    return *grabber;
}

bool VirtualGrabber::requestedByEnvironment()
{
    return qEnvironmentVariableIntValue("LUMIVANE_VIRTUAL_GRABBER") == 1;
}

void VirtualGrabber::enable(bool withDefaultDevice)
{
    bool plugged = false;
    bool shown = false; // devices plugged while disabled now listed
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (withDefaultDevice && m_devices.empty()) {
            VirtualDeviceConfig config;
            config.flashes = qEnvironmentVariableIntValue("LUMIVANE_VIRTUAL_FLASH") == 1;
            m_devices.push_back(std::make_shared<VirtualDevice>(config));
            plugged = true;
        }
        if (!m_enabled) {
            m_enabled = true;
            shown = !m_devices.empty();
        }
    }
    if (plugged || shown)
        notifyChanged();
}

void VirtualGrabber::disable()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        changed = m_enabled && !m_devices.empty();
        m_enabled = false;
    }
    if (changed)
        notifyChanged();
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
    if (enabled)
        notifyChanged();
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
    if (!removed)
        return;
    device->setPresent(false);
    if (enabled)
        notifyChanged();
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
        devices.swap(m_devices);
    }
    for (const auto &device : devices)
        device->setPresent(false);
}

std::vector<CaptureSourcePtr> VirtualGrabber::sources() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_enabled)
        return {};
    return {m_devices.begin(), m_devices.end()};
}
