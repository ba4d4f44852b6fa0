/*
 * Hands a sample callback the frame bytes by pointer and, when the sample carries a new format,
 * its own copy of that media type.
 */
#include "device/directshow/platform/mediasample.h"

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/faults.h"

namespace platform {

HRESULT MediaSample::GetPointer(BYTE **buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = nullptr;
    if (const HRESULT hr = faults::take(Operation::SampleGetPointer))
        return hr;
    *buffer = m_data;
    return S_OK;
}

HRESULT MediaSample::GetMediaType(AM_MEDIA_TYPE **mediaType)
{
    if (!mediaType)
        return E_POINTER;
    // S_FALSE with a null type means the format has not changed.
    if (!m_changedType) {
        *mediaType = nullptr;
        return S_FALSE;
    }
    *mediaType = CreateMediaType(m_changedType);
    return *mediaType ? S_OK : E_OUTOFMEMORY;
}

} // namespace platform
