/*
 * Holds what the capture code sets on the grabber, the callback and the requested media type, and
 * hands both to the streaming side through callback() and acceptedSubtype(). One mutex covers the
 * two, so a setter and a reader may run on different threads. The setters ask faults::take before
 * they change anything, and a non-zero result from it becomes their own.
 */
#include "device/directshow/platform/samplegrabber.h"

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/faults.h"
#include "device/directshow/platform/objects.h"

namespace platform {

SampleGrabber::~SampleGrabber()
{
    SafeRelease(m_callback);
    FreeMediaType(m_mediaType);
}

HRESULT SampleGrabber::SetOneShot(BOOL oneShot)
{
    if (const HRESULT hr = faults::take(Operation::SetOneShot))
        return hr;
    return oneShot ? E_NOTIMPL : S_OK;
}

HRESULT SampleGrabber::SetBufferSamples(BOOL bufferSamples)
{
    if (const HRESULT hr = faults::take(Operation::SetBufferSamples))
        return hr;
    return bufferSamples ? E_NOTIMPL : S_OK;
}

HRESULT SampleGrabber::SetMediaType(const AM_MEDIA_TYPE *mediaType)
{
    if (!mediaType)
        return E_POINTER;
    if (const HRESULT hr = faults::take(Operation::SetMediaType))
        return hr;
    std::lock_guard<std::mutex> guard(m_lock);
    FreeMediaType(m_mediaType);
    const HRESULT hr = CopyMediaType(&m_mediaType, mediaType);
    // A failed copy counts as no type set, so acceptedSubtype() goes back to its RGB32 default.
    m_hasMediaType = SUCCEEDED(hr);
    return hr;
}

HRESULT SampleGrabber::SetCallback(ISampleGrabberCB *callback, LONG which)
{
    if (const HRESULT hr = faults::take(Operation::SetCallback))
        return hr;
    if (which != 0)
        return E_NOTIMPL;
    // The new reference is taken before the old one is dropped, so setting the same callback again
    // cannot destroy it.
    if (callback)
        callback->AddRef();
    ISampleGrabberCB *previous;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        previous = m_callback;
        m_callback = callback;
    }
    // Released outside the lock, because a last Release can run the callback's own code while
    // m_lock is not recursive.
    if (previous)
        previous->Release();
    return S_OK;
}

ISampleGrabberCB *SampleGrabber::callback()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The reference is added under the lock, so SetCallback cannot release the object first; the
    // caller must release it.
    if (m_callback)
        m_callback->AddRef();
    return m_callback;
}

GUID SampleGrabber::acceptedSubtype()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_hasMediaType)
        return MEDIASUBTYPE_RGB32;
    if (m_mediaType.majortype != MEDIATYPE_Video)
        return GUID_NULL;
    if (m_mediaType.formattype != GUID_NULL && m_mediaType.formattype != FORMAT_VideoInfo)
        return GUID_NULL;
    if (m_mediaType.subtype == GUID_NULL || m_mediaType.subtype == MEDIASUBTYPE_RGB32)
        return MEDIASUBTYPE_RGB32;
    if (m_mediaType.subtype == MEDIASUBTYPE_ARGB32)
        return MEDIASUBTYPE_ARGB32;
    return GUID_NULL;
}

IUnknown *createSampleGrabber()
{
    return static_cast<IBaseFilter *>(new SampleGrabber);
}

IUnknown *createNullRenderer()
{
    return static_cast<IBaseFilter *>(new NullRenderer);
}

} // namespace platform
