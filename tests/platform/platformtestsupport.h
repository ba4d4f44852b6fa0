/*
 * Records what a filter graph delivers to a sample callback and assembles the graph that delivers
 * it. A test takes a moniker from the device enumerator, passes it with a callback to the graph's
 * build step, then runs the graph through its control interface. Samples then arrive on the
 * streaming thread, while the test thread polls the count and reads copies of the recorded data. A
 * mutex guards those records; the count is a separate atomic that rises last.
 */
#pragma once

// Helpers for tests that drive the platform layer.

#include "device/directshow/held.h"
#include "device/directshow/platform/com.h"
#include "device/directshow/platform/comobject.h"
#include "device/directshow/platform/interfaces.h"
#include "device/directshow/platform/virtual/virtualgrabber.h"

#include <QByteArray>
#include <QList>
#include <mutex>
#include <QSize>

#include <atomic>
#include <functional>

/// A sample callback that records what the streaming thread hands it.
class RecordingCallback final : public platform::ComObject<platform::ISampleGrabberCB>
{
public:
    platform::HRESULT SampleCB(double, platform::IMediaSample *sample) override
    {
        // Stays null when the sample carries no new media type, so the test of `type` below must
        // come before the dereference.
        platform::AM_MEDIA_TYPE *type = nullptr;
        const platform::HRESULT typeResult = sample->GetMediaType(&type);
        platform::VideoFormat format;
        const bool usable = type && platform::videoFormatFromMediaType(*type, &format);
        platform::DeleteMediaType(type);
        platform::BYTE *data = nullptr;
        const platform::HRESULT pointerResult = sample->GetPointer(&data);
        {
            // The lock ends with this block, before onSample runs. The mutex is not recursive, so
            // a hook that calls lastData() or another locking getter would otherwise deadlock.
            std::lock_guard<std::mutex> lock(m_lock);
            m_typeResults.append(typeResult);
            if (usable)
                m_changedSizes.append(QSize(format.width, format.height));
            m_pointerResults.append(pointerResult);
            // Copies the bytes, because the sample's buffer may be reused once the callback
            // returns. A null pointer leaves the previous data in place.
            if (data)
                m_lastData = QByteArray(reinterpret_cast<const char *>(data), sample->GetActualDataLength());
        }
        if (onSample)
            onSample();
        // Raised last, so a test that sees a count of 2 finds at least two entries in
        // typeResults() and that both hooks have returned.
        ++m_count;
        return platform::S_OK;
    }
    platform::HRESULT BufferCB(double, platform::BYTE *, platform::LONG) override { return platform::E_NOTIMPL; }

    int count() const { return m_count.load(); }
    QByteArray lastData() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lastData;
    }
    QList<platform::HRESULT> typeResults() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_typeResults;
    }
    QList<QSize> changedSizes() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_changedSizes;
    }
    QList<platform::HRESULT> pointerResults() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pointerResults;
    }

    /// Runs on the streaming thread inside every SampleCB, before the count rises.
    std::function<void()> onSample;

private:
    mutable std::mutex m_lock; // guards the recorded lists
    QByteArray m_lastData;
    QList<platform::HRESULT> m_typeResults;
    // Grows only for samples with a usable type, so its indexes don't match the two result lists,
    // which gain one entry per sample.
    QList<QSize> m_changedSizes;
    QList<platform::HRESULT> m_pointerResults;
    std::atomic<int> m_count{0};
};

/// The first video device's moniker, or null.
inline platform::IMoniker *firstVideoMoniker()
{
    using namespace platform;
    Held<ICreateDevEnum> devices;
    if (CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum, devices.out()) != S_OK)
        return nullptr;
    Held<IEnumMoniker> monikers;
    // An empty category gives S_FALSE, a success code with no enumerator, hence the comparison
    // with S_OK.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers.p, 0) != S_OK)
        return nullptr;
    IMoniker *moniker = nullptr;
    ULONG fetched = 0;
    if (monikers->Next(1, &moniker, &fetched) != S_OK)
        return nullptr;
    // The caller owns this reference and must release it.
    return moniker;
}

/// Capture filter → sample grabber (32-bit RGB) → null renderer, built the way
/// the capture code builds it.
struct TestGraph
{
    // Members are destroyed in reverse order, control first and graph last. Nothing here stops a
    // running graph; the owner does that beforehand.
    Held<platform::IGraphBuilder> graph;
    Held<platform::ICaptureGraphBuilder2> builder;
    Held<platform::IBaseFilter> capture;
    Held<platform::IBaseFilter> grabberFilter;
    Held<platform::ISampleGrabber> grabber;
    Held<platform::IBaseFilter> renderer;
    Held<platform::IMediaControl> control;

    /// S_OK when the graph is ready to run; the first failing result otherwise.
    platform::HRESULT build(platform::IMoniker *moniker, platform::ISampleGrabberCB *callback)
    {
        using namespace platform;
        HRESULT hr;
        // Success codes other than S_OK also end the build. Interfaces obtained by then stay in
        // their members.
        if ((hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.out())) != S_OK)
            return hr;
        if ((hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder, graph.out())) != S_OK)
            return hr;
        if ((hr = graph->AddFilter(capture.get(), L"Capture")) != S_OK)
            return hr;
        if ((hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_ALL, IID_ICaptureGraphBuilder2,
                                   builder.out()))
            != S_OK)
            return hr;
        if ((hr = builder->SetFiltergraph(graph.get())) != S_OK)
            return hr;
        if ((hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_ALL, IID_IBaseFilter, grabberFilter.out()))
            != S_OK)
            return hr;
        // A second interface on the same filter object: this one configures it, while IBaseFilter
        // places it in the graph.
        if ((hr = grabberFilter->QueryInterface(IID_ISampleGrabber, grabber.out())) != S_OK)
            return hr;
        AM_MEDIA_TYPE type{};
        type.majortype = MEDIATYPE_Video;
        type.subtype = MEDIASUBTYPE_ARGB32;
        type.formattype = FORMAT_VideoInfo;
        // Set before RenderStream, since the media type constrains the pin connection. The final 0
        // selects SampleCB over BufferCB.
        if ((hr = grabber->SetOneShot(0)) != S_OK || (hr = grabber->SetBufferSamples(0)) != S_OK
            || (hr = grabber->SetMediaType(&type)) != S_OK || (hr = grabber->SetCallback(callback, 0)) != S_OK)
            return hr;
        if ((hr = graph->AddFilter(grabberFilter.get(), L"SampleGrabber")) != S_OK)
            return hr;
        if ((hr = CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter, renderer.out()))
            != S_OK)
            return hr;
        if ((hr = graph->AddFilter(renderer.get(), L"NullRenderer")) != S_OK)
            return hr;
        if ((hr = builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, capture.get(), grabberFilter.get(),
                                        renderer.get()))
            != S_OK)
            return hr;
        // Obtained last, so a non-null control means the earlier steps succeeded.
        return graph->QueryInterface(IID_IMediaControl, control.out());
    }
};
