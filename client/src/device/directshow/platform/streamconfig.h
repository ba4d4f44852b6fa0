#pragma once

// The stream configuration of a capture filter's pin: its current format,
// the formats it offers and the choice of one.

#include "device/directshow/platform/comobject.h"
#include "device/directshow/platform/driver.h"

namespace platform {

class StreamConfig final : public ComObject<IAMStreamConfig>
{
public:
    explicit StreamConfig(CaptureSourcePtr source) : m_source(std::move(source)) {}

    HRESULT GetFormat(AM_MEDIA_TYPE **mediaType) override;

    HRESULT GetNumberOfCapabilities(int *count, int *size) override;

    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE **mediaType, BYTE *caps) override;

    HRESULT SetFormat(AM_MEDIA_TYPE *mediaType) override;

private:
    const CaptureSourcePtr m_source;
};

} // namespace platform
