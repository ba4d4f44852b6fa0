#pragma once

/// Polymorphic base of device settings; devices receive settings as a pointer
/// to a constant DeviceSettings and check the concrete type they need.
class DeviceSettings
{
public:
    DeviceSettings();
    virtual ~DeviceSettings();

protected:
    DeviceSettings(const DeviceSettings &) = default;
    DeviceSettings &operator=(const DeviceSettings &) = default;
};
