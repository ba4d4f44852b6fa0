/*
 * Stands in for a video device so that tests can drive initialization, playback and frame format
 * by hand. Initialization sets a flag and then notifies the base class and listeners; until it is
 * set, the frame format reads as unknown. A playback request is counted first and then either
 * changes the playing state at once or, in deferred mode, waits in a list that applyRequests()
 * replays. The flag, playing state, format code and counters are atomic, so other threads may read
 * them. The deferred flag and its list are plain members and must stay on the owner's thread.
 */
#pragma once

#include "device/deviceinfo.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"

#include <atomic>

/// A VideoDevice without a platform behind it. play() and stop() take effect at
/// once and are counted, so tests can watch the playback rule.
class FakeVideoDevice : public VideoDevice
{
    Q_OBJECT

public:
    explicit FakeVideoDevice(QObject *parent = nullptr) : VideoDevice(makeInfo(), parent) {}

    // Detaches the sinks while this class's overrides still exist; once the base destructor runs,
    // virtual calls no longer reach them.
    ~FakeVideoDevice() override { detachAllSinks(); }

    static DeviceInfo makeInfo()
    {
        DeviceInfo info;
        info.setId(0);
        info.setName(QStringLiteral("Fake grabber"));
        info.setType(Device::Video);
        return info;
    }

    /// Reports a successful initialization the way an implementation does.
    void finishInitialization()
    {
        // Set before the notifications, so that whoever reacts to them by asking isInitialized()
        // or frameFormat() already sees the device as ready.
        m_initialized = true;
        notifyInitialized();
        emit initialized(true);
    }

    void startInitialization() { resetFrameFormat(); }

    void initialize(const DeviceSettings *) override { finishInitialization(); }
    bool isInitialized() const override { return m_initialized; }
    const DeviceSettings *settings() const override { return &m_settings; }
    void setInput(VideoDevice::Input) override {}
    VideoDevice::Input input() const override { return UnknownInput; }
    void setImageProperties(const VideoDevice::ImageProperties &) override {}
    VideoDevice::ImageProperties imageProperties() const override { return {}; }
    VideoDevice::ImageProperties defaultImageProperties() const override { return {}; }
    void resetImageProperties() override {}
    VideoDeviceCapabilities capabilities() const override { return {}; }

    quint32 frameFormat() const override
    {
        // Counts the query even before initialization, when the answer is UnknownFrameFormat
        // whatever setFormatCode() stored.
        ++m_formatQueries;
        return m_initialized ? m_format.load() : UnknownFrameFormat;
    }

    bool isPlaying() const override { return m_playing; }
    bool isStopped() const override { return !m_playing; }

    void play() override
    {
        ++m_playRequests;
        request(true);
    }

    void stop() override
    {
        ++m_stopRequests;
        request(false);
    }

    /// Deferred: play() and stop() take effect only at applyRequests(), in
    /// order, as a real device's queued requests do.
    void setDeferred(bool deferred) { m_deferred = deferred; }
    // Play, stop, play queued together leave the device playing, since the last request wins.
    // Turning deferral off does not flush the list; what is queued waits for this call.
    void applyRequests()
    {
        for (bool playing : m_pendingRequests)
            m_playing = playing;
        m_pendingRequests.clear();
    }

    int playRequests() const { return m_playRequests; }
    int stopRequests() const { return m_stopRequests; }
    int formatQueries() const { return m_formatQueries; }
    void setFormatCode(quint32 format) { m_format = format; }

private:
    void request(bool playing)
    {
        if (m_deferred)
            m_pendingRequests.append(playing);
        else
            m_playing = playing;
    }

    VideoDeviceSettings m_settings;
    bool m_deferred = false;       // owner's thread only
    QList<bool> m_pendingRequests; // owner's thread only
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_playing{false};
    std::atomic<int> m_playRequests{0};
    std::atomic<int> m_stopRequests{0};
    mutable std::atomic<int> m_formatQueries{0};
    std::atomic<quint32> m_format{Bgra32FrameFormat};
};
