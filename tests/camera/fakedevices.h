#pragma once

// A scripted device manager and video device for camera manager tests: every
// request is recorded, and answers arrive queued like a real device's.

#include "device/devicemanager.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"

#include <QPointer>
#include <QTimer>

class FakeVideoDevice : public VideoDevice
{
    Q_OBJECT

public:
    FakeVideoDevice(const DeviceInfo &info, VideoDevice::Inputs inputs, QObject *parent)
        : VideoDevice(info, parent), m_inputs(inputs)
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

    void initialize(const DeviceSettings *settings) override
    {
        const auto *videoSettings = dynamic_cast<const VideoDeviceSettings *>(settings);
        initializeCalls.append(videoSettings ? *videoSettings : VideoDeviceSettings());
        if (videoSettings && videoSettings->input() != UnknownInput)
            m_input = videoSettings->input();
        QTimer::singleShot(0, this, [this] {
            m_initialized = initializeSucceeds;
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
        QTimer::singleShot(0, this, [this, input] {
            m_input = input;
            emit inputChanged(true);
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
    void stop() override { m_playing = false; }

private:
    VideoDevice::Inputs m_inputs;
    Input m_input = Composite;
    ImageProperties m_defaults, m_values;
    bool m_initialized = false;
    bool m_playing = false;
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
