#pragma once

#include <QObject>

#include <memory>

class DeviceInfo;
class DeviceSettings;

/// A capture device as the rest of the program sees it. Platform
/// implementations derive from AudioDevice or VideoDevice.
class Device : public QObject
{
    Q_OBJECT

public:
    enum Type : qint32 {
        Audio = 0, ///< audio input device
        Video = 1, ///< video input device
        Any = 2,   ///< query: every kind; DeviceInfo: no device
    };
    Q_ENUM(Type)

    ~Device() override;

    /// Starts an asynchronous initialization; the outcome arrives as initialized().
    virtual void initialize(const DeviceSettings *settings) = 0;
    virtual bool isInitialized() const = 0;
    /// The device's current settings (owned by the device), or null.
    virtual const DeviceSettings *settings() const = 0;

    DeviceInfo deviceInfo() const;

signals:
    void initialized(bool ok);

protected:
    explicit Device(const DeviceInfo &info, QObject *parent = nullptr);

private:
    const std::unique_ptr<const DeviceInfo> m_info;
};
