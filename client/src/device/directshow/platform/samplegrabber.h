#pragma once

// The sample grabber, which hands each converted frame to its callback, and
// the null renderer that ends the rendered stream.

#include "device/directshow/platform/comobject.h"

#include <mutex>

namespace platform {

class SampleGrabber final : public ComObject<IBaseFilter, ISampleGrabber>
{
public:
    ~SampleGrabber() override;

    HRESULT SetOneShot(BOOL oneShot) override;

    HRESULT SetBufferSamples(BOOL bufferSamples) override;

    HRESULT SetMediaType(const AM_MEDIA_TYPE *mediaType) override;

    HRESULT SetCallback(ISampleGrabberCB *callback, LONG which) override;

    /// The callback with an added reference, or null.
    ISampleGrabberCB *callback();

    /// The output subtype the grabber accepts, GUID_NULL when none can be produced.
    GUID acceptedSubtype();

private:
    std::mutex m_lock; // guards m_callback and the media type
    ISampleGrabberCB *m_callback = nullptr;
    AM_MEDIA_TYPE m_mediaType{};
    bool m_hasMediaType = false;
};

class NullRenderer final : public ComObject<IBaseFilter>
{
};

} // namespace platform
