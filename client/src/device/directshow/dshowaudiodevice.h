#pragma once

#include "device/audiodevice.h"

/// An audio input device. Audio is never captured: initialization always fails.
class DShowAudioDevice : public AudioDevice
{
    Q_OBJECT

public:
    DShowAudioDevice(const DeviceInfo &info, QObject *parent = nullptr);

    /// Emits initialized(false) at once.
    void initialize(const DeviceSettings *settings) override;
    bool isInitialized() const override;
    const DeviceSettings *settings() const override;
};
