/*
 * An audio device that carries only its record: a request to initialize it is answered with
 * failure through a signal.
 */
#include "device/directshow/dshowaudiodevice.h"

DShowAudioDevice::DShowAudioDevice(const DeviceInfo &info, QObject *parent) : AudioDevice(info, parent)
{}

void DShowAudioDevice::initialize(const DeviceSettings *)
{
    emit initialized(false);
}

bool DShowAudioDevice::isInitialized() const
{
    return false;
}

const DeviceSettings *DShowAudioDevice::settings() const
{
    return nullptr;
}
