#pragma once

// A scripted device manager and video device for camera manager tests: every
// request is recorded, and answers arrive queued like a real device's. They fail
// and forget the way the real stack does: creation can find the record stale,
// input routing can fail, and an initialisation resets the picture.

#include "device/devicemanager.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>

class FakeVideoDevice : public VideoDevice
{
    Q_OBJECT

public:
    FakeVideoDevice(const DeviceInfo &info, VideoDevice::Inputs inputs, QObject *parent)
        : VideoDevice(info, parent)
        , m_inputs(inputs)
    {
        for (auto p : {Hue, Saturation, Brightness, Contrast, Sharpness})
            m_defaults.insert(p, 0.25);
        m_values = m_defaults;
    }
    ~FakeVideoDevice() override { detachAllSinks(); }

    // What the camera manager asked for.
    QList<VideoDeviceSettings> initializeCalls;
    QList<VideoDevice::Input> setInputCalls;
    QList<ImageProperties> setImagePropertiesCalls;
    bool initializeSucceeds = true;
    /// Input routing requests still to fail: the input stays, inputChanged(false).
    int routingFailures = 0;
    /// Called by stop() on the calling thread (any thread), before it takes effect.
    std::function<void()> onStop;

    void initialize(const DeviceSettings *settings) override
    {
        const auto *videoSettings = dynamic_cast<const VideoDeviceSettings *>(settings);
        initializeCalls.append(videoSettings ? *videoSettings : VideoDeviceSettings());
        if (videoSettings && videoSettings->input() != UnknownInput)
            m_input = videoSettings->input();
        QTimer::singleShot(0, this, [this] {
            m_initialized = initializeSucceeds;
            m_values = m_defaults; // a new graph starts from the device's defaults
            if (m_initialized)
                notifyInitialized();
            emit initialized(m_initialized);
        });
    }
    bool isInitialized() const override { return m_initialized; }
    const DeviceSettings *settings() const override { return nullptr; }

    void setInput(Input input) override
    {
        setInputCalls.append(input);
        const bool fails = routingFailures > 0;
        if (fails)
            --routingFailures;
        QTimer::singleShot(0, this, [this, input, fails] {
            if (!fails)
                m_input = input;
            emit inputChanged(!fails);
        });
    }
    Input input() const override { return m_input; }
    void setImageProperties(const ImageProperties &properties) override
    {
        setImagePropertiesCalls.append(properties);
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            m_values.insert(it.key(), it.value());
    }
    ImageProperties imageProperties() const override { return m_values; }
    ImageProperties defaultImageProperties() const override { return m_defaults; }
    void resetImageProperties() override { m_values = m_defaults; }
    VideoDeviceCapabilities capabilities() const override
    {
        VideoDeviceCapabilities caps;
        caps.setInputs(m_inputs);
        caps.setVideoModes({VideoMode(QSize(720, 576), 25, 16), VideoMode(QSize(640, 480), 30, 16)});
        return caps;
    }
    quint32 frameFormat() const override { return m_initialized ? Bgra32FrameFormat : UnknownFrameFormat; }
    bool isPlaying() const override { return m_playing; }
    bool isStopped() const override { return !m_playing; }

public slots:
    void play() override { m_playing = true; }
    void stop() override
    {
        if (onStop)
            onStop();
        m_playing = false;
    }

private:
    VideoDevice::Inputs m_inputs;
    Input m_input = Composite;
    ImageProperties m_defaults, m_values;
    bool m_initialized = false;
    std::atomic<bool> m_playing{false}; // sinks ending on other threads stop the device
};

class FakeDeviceManager : public DeviceManager
{
    Q_OBJECT

public:
    struct Entry
    {
        QString name;
        VideoDevice::Inputs inputs = VideoDevice::Composite | VideoDevice::SVideo;
    };

    QList<Entry> entries;
    QPointer<FakeVideoDevice> lastDevice;
    int createCount = 0;
    /// Creations still to fail as for a record made stale by a re-enumeration.
    int creationFailures = 0;

    void setEntries(const QList<Entry> &newEntries)
    {
        entries = newEntries;
        emit devicesChanged();
    }

    int deviceCount(Device::Type) const override { return entries.size(); }
    QList<DeviceInfo> devices(Device::Type) const override
    {
        QList<DeviceInfo> list;
        for (int i = 0; i < entries.size(); ++i)
            list.append(info(i));
        return list;
    }
    DeviceInfo findDevice(const QString &name, Device::Type) const override
    {
        for (int i = 0; i < entries.size(); ++i) {
            if (entries.at(i).name == name)
                return info(i);
        }
        return DeviceInfo();
    }
    Device *createDevice(const DeviceInfo &deviceInfo, QObject *parent) override
    {
        ++createCount;
        if (creationFailures > 0) {
            --creationFailures;
            qWarning() << "DeviceManager: Invalid or obsolete device info";
            return nullptr;
        }
        lastDevice = new FakeVideoDevice(deviceInfo, entries.value(deviceInfo.id().toInt()).inputs, parent);
        return lastDevice;
    }

private:
    DeviceInfo info(int i) const
    {
        DeviceInfo record;
        record.setId(i);
        record.setName(entries.at(i).name);
        record.setType(Device::Video);
        return record;
    }
};
