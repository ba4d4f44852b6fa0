/*
 * Answers picture control calls by forwarding them to the capture source, once `faults::take` has
 * had the chance to fail them. Null output pointers are refused before that, so such a call never
 * reaches the fault check. The control is also hidden from interface queries when the source has
 * none.
 */
#include "device/directshow/platform/capturefilter.h"

#include "device/directshow/platform/faults.h"

namespace platform {

HRESULT CaptureFilter::GetRange(LONG property, LONG *minimum, LONG *maximum, LONG *step, LONG *defaultValue,
                                LONG *flags)
{
    if (!minimum || !maximum || !step || !defaultValue || !flags)
        return E_POINTER;
    if (const HRESULT hr = faults::take(Operation::GetRange))
        return hr;
    // Filled locally first, so a failed query leaves the caller's five outputs untouched.
    PropertyRange range;
    const HRESULT hr = m_source->propertyRange(property, &range);
    if (FAILED(hr))
        return hr;
    *minimum = range.minimum;
    *maximum = range.maximum;
    *step = range.step;
    *defaultValue = range.defaultValue;
    *flags = range.flags;
    return S_OK;
}

HRESULT CaptureFilter::Set(LONG property, LONG value, LONG flags)
{
    if (const HRESULT hr = faults::take(Operation::SetProperty))
        return hr;
    return m_source->setProperty(property, value, flags);
}

HRESULT CaptureFilter::Get(LONG property, LONG *value, LONG *flags)
{
    if (!value || !flags)
        return E_POINTER;
    if (const HRESULT hr = faults::take(Operation::GetProperty))
        return hr;
    return m_source->property(property, value, flags);
}

void *CaptureFilter::findInterface(REFIID riid)
{
    // QueryInterface turns this null into E_NOINTERFACE. The source is asked again on each query
    // for the control.
    if (riid == IID_IAMVideoProcAmp && !m_source->hasPictureControl())
        return nullptr;
    return ComObject::findInterface(riid);
}

} // namespace platform
