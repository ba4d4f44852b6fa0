#pragma once

// The capture filter over one capture source, with the picture control
// (video processing amplifier) found on it.

#include "device/directshow/platform/comobject.h"
#include "device/directshow/platform/driver.h"

namespace platform {

class CaptureFilter final : public ComObject<IBaseFilter, IAMVideoProcAmp>
{
public:
    explicit CaptureFilter(CaptureSourcePtr source) : m_source(std::move(source)) {}

    const CaptureSourcePtr &source() const { return m_source; }

    HRESULT GetRange(LONG property, LONG *minimum, LONG *maximum, LONG *step, LONG *defaultValue, LONG *flags) override;

    HRESULT Set(LONG property, LONG value, LONG flags) override;

    HRESULT Get(LONG property, LONG *value, LONG *flags) override;

protected:
    void *findInterface(REFIID riid) override;

private:
    const CaptureSourcePtr m_source;
};

} // namespace platform
