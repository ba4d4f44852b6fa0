/*
 * Answers format queries by turning the capture source's VideoFormat into media types, and sets a
 * format by turning one back. No format is kept here: each query goes to the source, so an index
 * refers to the list the source returns at that moment.
 */
#include "device/directshow/platform/streamconfig.h"

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/faults.h"

#include <cstring>
#include <vector>

namespace platform {

HRESULT StreamConfig::GetFormat(AM_MEDIA_TYPE **mediaType)
{
    if (!mediaType)
        return E_POINTER;
    *mediaType = nullptr;
    if (const HRESULT hr = faults::take(Operation::GetFormat))
        return hr;
    VideoFormat format;
    const HRESULT hr = m_source->currentFormat(&format);
    if (FAILED(hr))
        return hr;
    *mediaType = createVideoMediaType(format);
    return *mediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT StreamConfig::GetNumberOfCapabilities(int *count, int *size)
{
    if (!count || !size)
        return E_POINTER;
    if (const HRESULT hr = faults::take(Operation::GetNumberOfCapabilities))
        return hr;
    // capabilities() returns a plain list and no result code, so without this check a lost device
    // would look like one with no formats.
    if (!m_source->isPresent())
        return E_DEVICE_GONE;
    *count = static_cast<int>(m_source->capabilities().size());
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT StreamConfig::GetStreamCaps(int index, AM_MEDIA_TYPE **mediaType, BYTE *caps)
{
    if (!mediaType || !caps)
        return E_POINTER;
    *mediaType = nullptr;
    if (const HRESULT hr = faults::take(Operation::GetStreamCaps))
        return hr;
    if (!m_source->isPresent())
        return E_DEVICE_GONE;
    const std::vector<FormatCapability> all = m_source->capabilities();
    if (index < 0)
        return E_INVALIDARG;
    // Past the end is S_FALSE, which SUCCEEDED accepts: with 3 records, index 3 returns S_FALSE
    // and a null media type, so callers compare with S_OK.
    if (std::size_t(index) >= all.size())
        return S_FALSE;
    *mediaType = createVideoMediaType(all[std::size_t(index)].format);
    if (!*mediaType)
        return E_OUTOFMEMORY;
    // Copied last, so a failed call leaves the caller's record untouched.
    std::memcpy(caps, &all[std::size_t(index)].caps, sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
}

HRESULT StreamConfig::SetFormat(AM_MEDIA_TYPE *mediaType)
{
    if (!mediaType)
        return E_POINTER;
    if (const HRESULT hr = faults::take(Operation::SetFormat))
        return hr;
    VideoFormat format;
    if (!videoFormatFromMediaType(*mediaType, &format))
        return VFW_E_INVALID_MEDIA_TYPE;
    return m_source->setFormat(format);
}

} // namespace platform
