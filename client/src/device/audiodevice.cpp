/*
 * Passes the description and parent straight on to Device, adding no state.
 */
#include "device/audiodevice.h"

AudioDevice::AudioDevice(const DeviceInfo &info, QObject *parent) : Device(info, parent)
{}
