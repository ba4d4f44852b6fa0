#pragma once

#include "device/directshow/platform/interfaces.h"

#include <QtGlobal>

#include <atomic>
#include <functional>

class VideoDevice;

/// The sample grabber's callback: copies each 32-bit frame once and hands the
/// copy to the video device, which shares it with its sinks.
class GrabberCallback final : public platform::ISampleGrabberCB
{
public:
    /// `height` may carry a sign; the callback keeps its absolute value. The
    /// reference count starts at 1, owned by the creator.
    GrabberCallback(VideoDevice *device, int width, int height);

    platform::HRESULT QueryInterface(platform::REFIID riid, void **object) override;
    platform::ULONG AddRef() override;
    platform::ULONG Release() override;
    platform::HRESULT SampleCB(double sampleTime, platform::IMediaSample *sample) override;
    platform::HRESULT BufferCB(double sampleTime, platform::BYTE *buffer, platform::LONG length) override;

    /// Short samples are logged once, then counted: the count goes to the log
    /// at most once per this many milliseconds (and when the callback ends), so
    /// a driver that sends nothing else does not fill the log line by line.
    static constexpr qint64 DropReportInterval = 60000;
    /// Milliseconds from any fixed point, never going back.
    using Clock = std::function<qint64()>;
    /// For tests, before the first sample: the clock that spaces the drop reports.
    void setClock(Clock clock);

private:
    ~GrabberCallback() override;

    void processSample(platform::IMediaSample *sample);
    void sampleDropped(platform::LONG length);
    void reportDrops();

    VideoDevice *const m_device;
    // Touched only on the streaming thread (and before it starts).
    int m_width;
    int m_height;
    Clock m_clock;
    bool m_dropLogged = false; // the first short sample has been logged
    quint64 m_unreportedDrops = 0;
    qint64 m_lastDropReport = 0;
    platform::LONG m_lastDropLength = 0;
    int m_lastDropWidth = 0;
    int m_lastDropHeight = 0;
    std::atomic<platform::ULONG> m_references{1};
};
