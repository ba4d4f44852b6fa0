/*
 * Keeps a private constant copy of the description and returns it by value.
 */
#include "device/device.h"

#include "device/deviceinfo.h"

Device::Device(const DeviceInfo &info, QObject *parent) : QObject(parent), m_info(new DeviceInfo(info))
{}

Device::~Device() = default;

DeviceInfo Device::deviceInfo() const
{
    return *m_info;
}
