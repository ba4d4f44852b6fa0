#pragma once

// The crossbar of a capture filter: its physical inputs and the routing of
// one of them to the video decoder.

#include "device/directshow/platform/comobject.h"
#include "device/directshow/platform/driver.h"

namespace platform {

class Crossbar final : public ComObject<IAMCrossbar>
{
public:
    explicit Crossbar(CaptureSourcePtr source) : m_source(std::move(source)) {}

    HRESULT get_PinCounts(LONG *outputPinCount, LONG *inputPinCount) override;

    HRESULT get_CrossbarPinInfo(BOOL isInputPin, LONG pinIndex, LONG *relatedPinIndex, LONG *physicalType) override;

    HRESULT get_IsRoutedTo(LONG outputPinIndex, LONG *inputPinIndex) override;

    HRESULT Route(LONG outputPinIndex, LONG inputPinIndex) override;

private:
    const CaptureSourcePtr m_source;
};

} // namespace platform
