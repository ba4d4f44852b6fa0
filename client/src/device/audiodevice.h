#pragma once

#include "device/device.h"

/// An audio input device. The program never captures audio; the type exists so
/// that the device list can tell audio devices apart.
class AudioDevice : public Device
{
    Q_OBJECT

protected:
    explicit AudioDevice(const DeviceInfo &info, QObject *parent = nullptr);
};
