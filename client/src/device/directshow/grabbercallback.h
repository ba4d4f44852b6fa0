#pragma once

#include "device/directshow/platform/interfaces.h"

#include <atomic>

class VideoDevice;

/// The sample grabber's callback: copies each 32-bit frame once and hands the
/// copy to the video device, which shares it with its sinks.
class GrabberCallback final : public vcap::ISampleGrabberCB
{
public:
    /// `height` may carry a sign; the callback keeps its absolute value. The
    /// reference count starts at 1, owned by the creator.
    GrabberCallback(VideoDevice *device, int width, int height);

    vcap::HRESULT QueryInterface(vcap::REFIID riid, void **object) override;
    vcap::ULONG AddRef() override;
    vcap::ULONG Release() override;
    vcap::HRESULT SampleCB(double sampleTime, vcap::IMediaSample *sample) override;
    vcap::HRESULT BufferCB(double sampleTime, vcap::BYTE *buffer, vcap::LONG length) override;

private:
    ~GrabberCallback() override;

    void processSample(vcap::IMediaSample *sample);

    VideoDevice *const m_device;
    // Touched only on the streaming thread (and before it starts).
    int m_width;
    int m_height;
    std::atomic<vcap::ULONG> m_references{1};
};
