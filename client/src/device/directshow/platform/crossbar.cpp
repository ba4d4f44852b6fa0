/*
 * Implements the IAMCrossbar calls on top of the capture source in m_source and keeps no pin or
 * routing state of its own. The fault table is asked before the source, so an injected result is
 * returned without touching the device. Null output pointers are refused even earlier, so such a
 * call does not use up a counted failure. Pin lists are fetched anew for each call that needs
 * them.
 */
#include "device/directshow/platform/crossbar.h"

#include "device/directshow/platform/faults.h"

#include <vector>

namespace platform {

HRESULT Crossbar::get_PinCounts(LONG *outputPinCount, LONG *inputPinCount)
{
    if (!outputPinCount || !inputPinCount)
        return E_POINTER;
    if (const HRESULT hr = faults::take(Operation::GetPinCounts))
        return hr;
    std::vector<LONG> outputs, inputs;
    const HRESULT hr = m_source->crossbarPins(&outputs, &inputs);
    if (FAILED(hr))
        return hr;
    *outputPinCount = static_cast<LONG>(outputs.size());
    *inputPinCount = static_cast<LONG>(inputs.size());
    return S_OK;
}

HRESULT Crossbar::get_CrossbarPinInfo(BOOL isInputPin, LONG pinIndex, LONG *relatedPinIndex, LONG *physicalType)
{
    if (!relatedPinIndex || !physicalType)
        return E_POINTER;
    if (const HRESULT hr = faults::take(Operation::GetCrossbarPinInfo))
        return hr;
    std::vector<LONG> outputs, inputs;
    const HRESULT hr = m_source->crossbarPins(&outputs, &inputs);
    if (FAILED(hr))
        return hr;
    const std::vector<LONG> &pins = isInputPin ? inputs : outputs;
    // Valid indexes run from 0 to the size of the chosen list minus one: with two outputs, 2 is
    // refused. The caller's variables stay unwritten on this path.
    if (pinIndex < 0 || std::size_t(pinIndex) >= pins.size())
        return E_INVALIDARG;
    *relatedPinIndex = -1;
    *physicalType = pins[std::size_t(pinIndex)];
    return S_OK;
}

HRESULT Crossbar::get_IsRoutedTo(LONG outputPinIndex, LONG *inputPinIndex)
{
    if (!inputPinIndex)
        return E_POINTER;
    if (const HRESULT hr = faults::take(Operation::GetIsRoutedTo))
        return hr;
    return m_source->routedInput(outputPinIndex, inputPinIndex);
}

HRESULT Crossbar::Route(LONG outputPinIndex, LONG inputPinIndex)
{
    if (const HRESULT hr = faults::take(Operation::Route))
        return hr;
    return m_source->route(outputPinIndex, inputPinIndex);
}

} // namespace platform
