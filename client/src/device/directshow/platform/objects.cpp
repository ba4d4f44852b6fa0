// The layer's objects: device enumeration, monikers and property bags, the
// capture filter with its stream configuration, crossbar and picture control,
// the filter graph with its streaming thread, the capture graph builder, the
// sample grabber, the null renderer and media samples.

#include "device/directshow/platform/objects.h"

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/comobject.h"
#include "device/directshow/platform/converter.h"
#include "device/directshow/platform/driver.h"
#include "device/directshow/platform/faults.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace platform {

namespace {

// Shared answer of the bind, capability and builder methods when isPresent() reports that the
// device is no longer there.
const HRESULT E_DEVICE_GONE = resultFromErrno(ENODEV);

// ---------------------------------------------------------------------------
// Enumeration

class PropertyBag final : public ComObject<IPropertyBag>
{
public:
    PropertyBag(const QString &name, const QString &description) : m_name(name), m_description(description) {}

    HRESULT Read(const wchar_t *propertyName, VARIANT *value, IUnknown *) override
    {
        // Pointers are checked first, so a bad call gets E_POINTER without reaching faults::take.
        // A nonzero result from that call is returned in place of doing the work, a pattern the
        // other methods here follow too.
        if (!propertyName || !value)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::PropertyRead))
            return hr;
        QString text;
        if (std::wcscmp(propertyName, L"FriendlyName") == 0)
            text = m_name;
        else if (std::wcscmp(propertyName, L"Description") == 0)
            text = m_description;
        // This one test covers both an unknown property name and a source whose text is empty. The
        // VARIANT is left untouched in either case.
        if (text.isEmpty())
            return E_PROPERTY_NOT_FOUND;
        value->vt = VARIANT::String;
        value->bstrVal = text;
        return S_OK;
    }

private:
    const QString m_name;
    const QString m_description;
};

class CaptureFilter;

class Moniker final : public ComObject<IMoniker>
{
public:
    explicit Moniker(CaptureSourcePtr source) : m_source(std::move(source)) {}

    HRESULT BindToStorage(IUnknown *, IMoniker *, REFIID riid, void **object) override;
    // Both bind methods are defined further down, because this one creates a CaptureFilter and
    // needs the complete type.
    HRESULT BindToObject(IUnknown *, IMoniker *, REFIID riid, void **object) override;

private:
    const CaptureSourcePtr m_source;
};

// Walks forward over a list of sources fixed at construction. A device that appears later shows up
// only in a newly created enumerator.
class MonikerEnum final : public ComObject<IEnumMoniker>
{
public:
    explicit MonikerEnum(std::vector<CaptureSourcePtr> sources) : m_sources(std::move(sources)) {}

    HRESULT Next(ULONG count, IMoniker **monikers, ULONG *fetched) override
    {
        if (!monikers)
            return E_POINTER;
        // Without fetched, a caller asking for several monikers could not tell how many slots were
        // filled when S_FALSE comes back. For a count of one the result code alone says it.
        if (count > 1 && !fetched)
            return E_INVALIDARG;
        if (fetched)
            *fetched = 0;
        if (const HRESULT hr = faults::take(Operation::EnumNext))
            return hr;
        std::lock_guard<std::mutex> guard(m_lock);
        ULONG taken = 0;
        // Each moniker leaves with its creation reference, which the caller must release. With
        // three sources and a count of 2, the first call stores two and returns S_OK, the second
        // stores one and returns S_FALSE, and the third stores none and returns S_FALSE.
        while (taken < count && m_next < m_sources.size())
            monikers[taken++] = new Moniker(m_sources[m_next++]);
        if (fetched)
            *fetched = taken;
        return taken == count ? S_OK : S_FALSE;
    }

private:
    std::mutex m_lock; // guards m_next
    const std::vector<CaptureSourcePtr> m_sources;
    std::size_t m_next = 0;
};

class SystemDeviceEnum final : public ComObject<ICreateDevEnum>
{
public:
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker **enumerator, DWORD) override
    {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr;
        if (const HRESULT hr = faults::take(Operation::CreateClassEnumerator))
            return hr;
        std::vector<CaptureSourcePtr> sources;
        if (category == CLSID_VideoInputDeviceCategory)
            sources = enumerateSources(DeviceKind::Video);
        else if (category == CLSID_AudioInputDeviceCategory)
            sources = enumerateSources(DeviceKind::Audio);
        // Reached for an unknown category as well as for no devices. S_FALSE passes SUCCEEDED(),
        // so callers must compare with S_OK or test the enumerator for null before using it.
        if (sources.empty())
            return S_FALSE;
        *enumerator = new MonikerEnum(std::move(sources));
        return S_OK;
    }
};

// ---------------------------------------------------------------------------
// The capture filter and the interfaces found on it

class CaptureFilter final : public ComObject<IBaseFilter, IAMVideoProcAmp>
{
public:
    explicit CaptureFilter(CaptureSourcePtr source) : m_source(std::move(source)) {}

    // Gives the graph and its builder the device behind the filter. The returned reference is
    // valid only while the filter lives, so longer use needs a copy of the pointer.
    const CaptureSourcePtr &source() const { return m_source; }

    HRESULT GetRange(LONG property, LONG *minimum, LONG *maximum, LONG *step, LONG *defaultValue, LONG *flags) override
    {
        if (!minimum || !maximum || !step || !defaultValue || !flags)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::GetRange))
            return hr;
        // The range is read into a local first, so a failing source leaves the caller's five
        // variables unchanged.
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

    HRESULT Set(LONG property, LONG value, LONG flags) override
    {
        if (const HRESULT hr = faults::take(Operation::SetProperty))
            return hr;
        return m_source->setProperty(property, value, flags);
    }

    HRESULT Get(LONG property, LONG *value, LONG *flags) override
    {
        if (!value || !flags)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::GetProperty))
            return hr;
        return m_source->property(property, value, flags);
    }

protected:
    // The class implements IAMVideoProcAmp whatever the device can do, so the interface is hidden
    // here for a source without picture control. Other interfaces go through the normal lookup.
    void *findInterface(REFIID riid) override
    {
        if (riid == IID_IAMVideoProcAmp && !m_source->hasPictureControl())
            return nullptr;
        return ComObject::findInterface(riid);
    }

private:
    const CaptureSourcePtr m_source;
};

HRESULT Moniker::BindToStorage(IUnknown *, IMoniker *, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (const HRESULT hr = faults::take(Operation::BindToStorage))
        return hr;
    // A moniker may be kept long after enumeration, so presence is checked again at the time of
    // binding.
    if (!m_source->isPresent())
        return E_DEVICE_GONE;
    IPropertyBag *bag = new PropertyBag(m_source->friendlyName(), m_source->description());
    const HRESULT hr = bag->QueryInterface(riid, object);
    // Drops the creation reference. After a successful QueryInterface the caller holds the
    // remaining one; after a failed one this call destroys the bag, so neither path needs its own
    // cleanup.
    bag->Release();
    return hr;
}

HRESULT Moniker::BindToObject(IUnknown *, IMoniker *, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (const HRESULT hr = faults::take(Operation::BindToObject))
        return hr;
    if (!m_source->isPresent())
        return E_DEVICE_GONE;
    // Each bind makes a new filter, but all filters from one moniker share its source, so they act
    // on the same device. The reference handling is the same as in BindToStorage().
    CaptureFilter *filter = new CaptureFilter(m_source);
    const HRESULT hr = filter->QueryInterface(riid, object);
    filter->Release();
    return hr;
}

// Made on demand by CaptureGraphBuilder::FindInterface(). It stores no format itself and passes
// each request to the shared source, so it can outlive the filter it was requested from.
class StreamConfig final : public ComObject<IAMStreamConfig>
{
public:
    explicit StreamConfig(CaptureSourcePtr source) : m_source(std::move(source)) {}

    HRESULT GetFormat(AM_MEDIA_TYPE **mediaType) override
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

    // The size reported is the number of bytes GetStreamCaps() writes to its caps argument, so
    // callers use it to allocate that buffer.
    HRESULT GetNumberOfCapabilities(int *count, int *size) override
    {
        if (!count || !size)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::GetNumberOfCapabilities))
            return hr;
        if (!m_source->isPresent())
            return E_DEVICE_GONE;
        *count = static_cast<int>(m_source->capabilities().size());
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }

    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE **mediaType, BYTE *caps) override
    {
        if (!mediaType || !caps)
            return E_POINTER;
        *mediaType = nullptr;
        if (const HRESULT hr = faults::take(Operation::GetStreamCaps))
            return hr;
        if (!m_source->isPresent())
            return E_DEVICE_GONE;
        // One local copy serves the range check and both reads below, so they agree even if the
        // source's list changes in between.
        const std::vector<FormatCapability> all = m_source->capabilities();
        if (index < 0)
            return E_INVALIDARG;
        // Running past the end is a normal end of list, not an error. With three capabilities,
        // indexes 0 to 2 succeed, 3 gives S_FALSE with a null media type, and -1 gives
        // E_INVALIDARG.
        if (std::size_t(index) >= all.size())
            return S_FALSE;
        *mediaType = createVideoMediaType(all[std::size_t(index)].format);
        if (!*mediaType)
            return E_OUTOFMEMORY;
        // Copied last, so the caller's buffer is written only when the media type was created as
        // well.
        std::memcpy(caps, &all[std::size_t(index)].caps, sizeof(VIDEO_STREAM_CONFIG_CAPS));
        return S_OK;
    }

    HRESULT SetFormat(AM_MEDIA_TYPE *mediaType) override
    {
        if (!mediaType)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::SetFormat))
            return hr;
        VideoFormat format;
        // The source receives a parsed VideoFormat, never the raw media type. A type that cannot
        // be parsed is refused before the device is involved.
        if (!videoFormatFromMediaType(*mediaType, &format))
            return VFW_E_INVALID_MEDIA_TYPE;
        return m_source->setFormat(format);
    }

private:
    const CaptureSourcePtr m_source;
};

// Adapts the source's pin lists and routing to the COM interface. Nothing is cached, so each call
// reflects what the source reports at that moment.
class Crossbar final : public ComObject<IAMCrossbar>
{
public:
    explicit Crossbar(CaptureSourcePtr source) : m_source(std::move(source)) {}

    HRESULT get_PinCounts(LONG *outputPinCount, LONG *inputPinCount) override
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

    HRESULT get_CrossbarPinInfo(BOOL isInputPin, LONG pinIndex, LONG *relatedPinIndex, LONG *physicalType) override
    {
        if (!relatedPinIndex || !physicalType)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::GetCrossbarPinInfo))
            return hr;
        std::vector<LONG> outputs, inputs;
        const HRESULT hr = m_source->crossbarPins(&outputs, &inputs);
        if (FAILED(hr))
            return hr;
        // Inputs and outputs are numbered separately from zero. With one output and two inputs,
        // index 1 is valid for an input and gives E_INVALIDARG for an output. No pin pairing is
        // offered, so the related pin is reported as -1.
        const std::vector<LONG> &pins = isInputPin ? inputs : outputs;
        if (pinIndex < 0 || std::size_t(pinIndex) >= pins.size())
            return E_INVALIDARG;
        *relatedPinIndex = -1;
        *physicalType = pins[std::size_t(pinIndex)];
        return S_OK;
    }

    HRESULT get_IsRoutedTo(LONG outputPinIndex, LONG *inputPinIndex) override
    {
        if (!inputPinIndex)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::GetIsRoutedTo))
            return hr;
        return m_source->routedInput(outputPinIndex, inputPinIndex);
    }

    HRESULT Route(LONG outputPinIndex, LONG inputPinIndex) override
    {
        if (const HRESULT hr = faults::take(Operation::Route))
            return hr;
        return m_source->route(outputPinIndex, inputPinIndex);
    }

private:
    const CaptureSourcePtr m_source;
};

// ---------------------------------------------------------------------------
// Grabber, renderer and samples

class SampleGrabber final : public ComObject<IBaseFilter, ISampleGrabber>
{
public:
    // No lock is needed, since the destructor runs after the last reference is gone. The grabber
    // owns both its callback reference and the memory inside its media type copy.
    ~SampleGrabber() override
    {
        SafeRelease(m_callback);
        FreeMediaType(m_mediaType);
    }

    HRESULT SetOneShot(BOOL oneShot) override
    {
        if (const HRESULT hr = faults::take(Operation::SetOneShot))
            return hr;
        // Only switching the mode off is accepted, as samples are delivered continuously until the
        // graph stops.
        return oneShot ? E_NOTIMPL : S_OK;
    }

    HRESULT SetBufferSamples(BOOL bufferSamples) override
    {
        if (const HRESULT hr = faults::take(Operation::SetBufferSamples))
            return hr;
        // Samples are not kept for later pickup; the callback is the one way to get at them, so a
        // request to buffer is refused.
        return bufferSamples ? E_NOTIMPL : S_OK;
    }

    HRESULT SetMediaType(const AM_MEDIA_TYPE *mediaType) override
    {
        if (!mediaType)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::SetMediaType))
            return hr;
        std::lock_guard<std::mutex> guard(m_lock);
        // The old contents must go first, because the copy overwrites the structure and its
        // pointers would leak. If the copy fails, m_hasMediaType becomes false and
        // acceptedSubtype() behaves as if no type had been set.
        FreeMediaType(m_mediaType);
        const HRESULT hr = CopyMediaType(&m_mediaType, mediaType);
        m_hasMediaType = SUCCEEDED(hr);
        return hr;
    }

    HRESULT SetCallback(ISampleGrabberCB *callback, LONG which) override
    {
        if (const HRESULT hr = faults::take(Operation::SetCallback))
            return hr;
        // Zero selects SampleCB, the method the streaming thread calls. The BufferCB variant is
        // not offered.
        if (which != 0)
            return E_NOTIMPL;
        // The new reference is taken before the old one is dropped, so setting the same callback
        // again cannot destroy it in between. A null callback is allowed and ends delivery.
        if (callback)
            callback->AddRef();
        ISampleGrabberCB *previous;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            previous = m_callback;
            m_callback = callback;
        }
        // Released after the lock is gone, because this may run the callback's destructor. If that
        // called back into the grabber with m_lock still held, the thread would deadlock, as the
        // mutex is not recursive.
        if (previous)
            previous->Release();
        return S_OK;
    }

    /// The callback with an added reference, or null.
    ISampleGrabberCB *callback()
    {
        // Reading the pointer and adding the reference must happen under one lock. Otherwise
        // SetCallback() on another thread could release the object between the two steps. The
        // caller must release what it gets.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_callback)
            m_callback->AddRef();
        return m_callback;
    }

    /// The output subtype the grabber accepts, GUID_NULL when none can be produced.
    GUID acceptedSubtype()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // With no type set there is no restriction, so the default output is chosen.
        if (!m_hasMediaType)
            return MEDIASUBTYPE_RGB32;
        if (m_mediaType.majortype != MEDIATYPE_Video)
            return GUID_NULL;
        // A null format type counts as "not specified" and is accepted, as is a null subtype
        // below, which selects RGB32.
        if (m_mediaType.formattype != GUID_NULL && m_mediaType.formattype != FORMAT_VideoInfo)
            return GUID_NULL;
        if (m_mediaType.subtype == GUID_NULL || m_mediaType.subtype == MEDIASUBTYPE_RGB32)
            return MEDIASUBTYPE_RGB32;
        if (m_mediaType.subtype == MEDIASUBTYPE_ARGB32)
            return MEDIASUBTYPE_ARGB32;
        return GUID_NULL;
    }

private:
    std::mutex m_lock; // guards m_callback and the media type
    ISampleGrabberCB *m_callback = nullptr;
    AM_MEDIA_TYPE m_mediaType{};
    bool m_hasMediaType = false;
};

// Has no behaviour of its own. RenderStream() requires an object of this class as the sink, but no
// samples are sent to it.
class NullRenderer final : public ComObject<IBaseFilter>
{
};

// Wraps the streaming thread's reusable buffer for the length of one callback. The bytes are not
// copied, so a callback that needs them later must copy them before it returns, even if it holds a
// reference to the sample.
class MediaSample final : public ComObject<IMediaSample>
{
public:
    MediaSample(BYTE *data, LONG length, AM_MEDIA_TYPE *changedType)
        : m_data(data)
        , m_length(length)
        , m_changedType(changedType)
    {}

    ~MediaSample() override { DeleteMediaType(m_changedType); }

    HRESULT GetPointer(BYTE **buffer) override
    {
        if (!buffer)
            return E_POINTER;
        *buffer = nullptr;
        if (const HRESULT hr = faults::take(Operation::SampleGetPointer))
            return hr;
        *buffer = m_data;
        return S_OK;
    }

    LONG GetActualDataLength() override { return m_length; }

    HRESULT GetMediaType(AM_MEDIA_TYPE **mediaType) override
    {
        if (!mediaType)
            return E_POINTER;
        // S_FALSE means the format is the same as before. Otherwise the caller gets its own copy
        // and must delete it, while the original stays with the sample.
        if (!m_changedType) {
            *mediaType = nullptr;
            return S_FALSE;
        }
        *mediaType = CreateMediaType(m_changedType);
        return *mediaType ? S_OK : E_OUTOFMEMORY;
    }

private:
    BYTE *const m_data;
    const LONG m_length;
    AM_MEDIA_TYPE *const m_changedType;
};

// ---------------------------------------------------------------------------
// The graph

class FilterGraph final : public ComObject<IGraphBuilder, IMediaControl, IMediaFilter>
{
public:
    // Copied by value into the streaming thread, with filter pointers that are not counted. They
    // stay valid because the graph's filter list holds the references and the destructor stops
    // streaming before releasing them.
    struct Connection
    {
        CaptureFilter *capture = nullptr; // held through the graph's filter list
        SampleGrabber *grabber = nullptr;
        GUID outputSubtype = GUID_NULL;
        VideoFormat format; // native format when the stream was rendered
    };

    ~FilterGraph() override
    {
        // Must come before the releases, since the streaming thread uses the capture filter and
        // grabber through uncounted pointers.
        stopStreaming();
        for (IBaseFilter *filter : m_filters)
            filter->Release();
    }

    HRESULT AddFilter(IBaseFilter *filter, const wchar_t *) override
    {
        if (!filter)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::AddFilter))
            return hr;
        std::lock_guard<std::mutex> guard(m_lock);
        // Refusing duplicates keeps exactly one list entry and one reference per filter, which the
        // destructor gives back.
        if (std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end())
            return VFW_E_ALREADY_IN_GRAPH;
        filter->AddRef();
        m_filters.push_back(filter);
        return S_OK;
    }

    HRESULT SetSyncSource(IUnknown *clock) override
    {
        if (const HRESULT hr = faults::take(Operation::SetSyncSource))
            return hr;
        // Samples are always passed on as they arrive; a reference clock is not offered.
        return clock ? E_NOTIMPL : S_OK;
    }

    HRESULT Run() override
    {
        if (const HRESULT hr = faults::take(Operation::Run))
            return hr;
        std::lock_guard<std::mutex> guard(m_lock);
        // A second Run() must not start another thread, because assigning to a joinable
        // std::thread terminates the program.
        if (m_running)
            return S_OK;
        if (m_connected) {
            // The device is started before the thread, so the thread does not wait on an idle
            // source. On failure m_running stays false and Run() can be tried again.
            const HRESULT hr = m_connection.capture->source()->startStreaming();
            if (FAILED(hr))
                return hr;
            // Each run gets a new flag, shared with its thread. The thread's own reference keeps
            // the flag alive even if the graph is destroyed during a callback.
            m_stopRequested = std::make_shared<std::atomic<bool>>(false);
            m_thread = std::thread(&FilterGraph::stream, m_connection, m_stopRequested);
            m_streamingThread.store(m_thread.get_id());
        }
        // Set even without a connection. connect() then refuses with VFW_E_WRONG_STATE until the
        // graph is stopped.
        m_running = true;
        return S_OK;
    }

    HRESULT Stop() override
    {
        if (const HRESULT hr = faults::take(Operation::Stop))
            return hr;
        if (std::this_thread::get_id() == m_streamingThread.load()) {
            // Called from a sample callback: the thread ends after the callback
            // returns; the next Stop() from another thread (or the graph's
            // destruction) waits for it. The flag's pointer was set before this
            // thread started and is not replaced while it runs, so no lock is
            // taken here (another thread may hold it while joining this one).
            if (m_stopRequested)
                m_stopRequested->store(true);
            return S_OK;
        }
        stopStreaming();
        return S_OK;
    }

    bool contains(IBaseFilter *filter)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end();
    }

    HRESULT connect(const Connection &connection)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The connection may not change during a run, since stopStreaming() reaches the device
        // through m_connection and must find the source that Run() started. When stopped, a new
        // connection replaces the old one.
        if (m_running)
            return VFW_E_WRONG_STATE;
        m_connection = connection;
        m_connected = true;
        return S_OK;
    }

private:
    void stopStreaming()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running)
            return;
        // Not joinable when the graph was run without a connection; then there is no thread or
        // device to stop.
        if (m_thread.joinable()) {
            // The flag is set before the interrupt, so that a wait cut short by it finds the
            // request at the next loop test. In the other order the thread could go back to
            // waiting.
            m_stopRequested->store(true);
            m_connection.capture->source()->interrupt();
            // A thread cannot join itself. After detaching, the thread finds its flag set once the
            // callback returns and leaves the loop without touching the graph's filters again.
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach(); // last reference dropped inside a callback
            else
                m_thread.join();
            // Cleared so that a later thread which is given the same id is not mistaken for the
            // streaming thread in Stop().
            m_streamingThread.store(std::thread::id());
            // In the joining case the thread has ended by now, so the device is not stopped while
            // a frame is still being read.
            m_connection.capture->source()->stopStreaming();
        }
        m_running = false;
    }

    // The streaming thread's body. It shares only the stop flag with the graph,
    // so a graph released from inside a callback does not pull its state away.
    static void stream(Connection connection, std::shared_ptr<std::atomic<bool>> stopRequested)
    {
        // Shown by top -H and debuggers (15 characters at most).
        ::pthread_setname_np(::pthread_self(), "Streaming");
        // A counted copy, because the capture filter may be released along with the graph during a
        // callback while the loop still needs the source.
        const CaptureSourcePtr source = connection.capture->source();
        std::vector<BYTE> buffer;
        // The format recorded at render time is the starting point, so a first frame of that size
        // carries no changed type. Heights are compared without their sign, which only tells the
        // row order.
        LONG lastWidth = connection.format.width;
        LONG lastHeight = std::abs(connection.format.height);
        std::int64_t frameNumber = 0;

        while (!stopRequested->load()) {
            NativeFrame frame;
            const HRESULT hr = source->waitFrame(&frame);
            // No frame came with this result, so go back and look at the stop flag.
            if (hr == S_FALSE)
                continue;
            // Only the thread ends here. The graph still counts as running, so Stop() has to be
            // called, which joins the finished thread, before Run() can start a new one.
            if (FAILED(hr)) {
                qDebug() << "FilterGraph: Streaming ended, device reported" << resultName(hr) << systemMessage(hr);
                break;
            }
            const LONG width = frame.format.width;
            const LONG height = std::abs(frame.format.height);
            if (width <= 0 || height <= 0)
                continue;
            // Four bytes per pixel: 640 x 480 needs 1,228,800 bytes. The cast makes the whole
            // product a size_t, and the vector is reused between frames to save allocations.
            buffer.resize(std::size_t(width) * height * 4);
            // The signed height is passed on so the converter can tell the incoming row order; the
            // output is bottom-up either way.
            if (!convertToBgraBottomUp(frame.format.subtype, frame.data, frame.length, width, frame.format.height,
                                       buffer.data())) {
                qDebug() << "FilterGraph: Couldn't convert frame of" << width << "x" << height;
                // Skipping leaves the last size and the frame number as they were, so a size
                // change is still announced with the next frame that converts.
                continue;
            }

            AM_MEDIA_TYPE *changedType = nullptr;
            // A forced type takes precedence and is sent even when the size is the same. It is
            // copied because the sample deletes the type it is given.
            if (frame.forcedSampleType) {
                changedType = CreateMediaType(frame.forcedSampleType.get());
            } else if (width != lastWidth || height != lastHeight) {
                // Describes the converted buffer, not the device's native format. Going from 640 x
                // 480 to 1280 x 720, for example, gives a sizeImage of 3,686,400.
                VideoFormat output;
                output.subtype = connection.outputSubtype;
                output.width = width;
                output.height = height; // positive: rows bottom-up
                output.bitCount = 32;
                output.frameInterval = frame.format.frameInterval;
                output.sizeImage = DWORD(buffer.size());
                changedType = createVideoMediaType(output);
            }
            // Updated after a forced type as well, so a size change that came with one is not
            // announced again on the next frame.
            lastWidth = width;
            lastHeight = height;

            LONG length = LONG(buffer.size());
            // A negative limit means none. A limit can only shorten the reported length: for
            // 1,228,800 bytes, a limit of 1000 reports 1000 and a limit of 2,000,000 changes
            // nothing. The buffer itself stays complete.
            if (frame.sampleLengthLimit >= 0)
                length = std::min<LONG>(length, LONG(frame.sampleLengthLimit));
            // Intervals are in units of 100 ns, so the fallback of 400000 is 40 ms, or 25 frames
            // per second.
            const REFERENCE_TIME interval = frame.format.frameInterval > 0 ? frame.format.frameInterval : 400000;
            // Time in seconds is computed from the frame count, not read from a clock. At the
            // fallback interval, frame number 3 gets 3 x 400000 / 1e7 = 0.12.
            const double sampleTime = double(frameNumber++) * double(interval) / 1e7;

            MediaSample *sample = new MediaSample(buffer.data(), length, changedType);
            // Fetched anew for each frame, so a SetCallback() during streaming takes effect with
            // the next one. The added reference keeps the object alive through the call even if it
            // is replaced meanwhile.
            if (ISampleGrabberCB *callback = connection.grabber->callback()) {
                callback->SampleCB(sampleTime, sample);
                callback->Release();
            }
            // Gives up the creation reference; once the last one is gone, the changed type is
            // deleted too. The pixel buffer stays with this loop.
            sample->Release();
        }
    }

    std::mutex m_lock; // guards the filter list, the connection and the run state; the
                       // streaming thread never takes it, so Stop() may join under it
    std::vector<IBaseFilter *> m_filters;
    Connection m_connection;
    // Once set it is not cleared, so Run() after Stop() streams over the same connection without
    // another RenderStream().
    bool m_connected = false;
    bool m_running = false;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_stopRequested; // of the running streaming thread
    // Atomic because Stop() reads it without m_lock. The default id matches no running thread, so
    // it stands for "not streaming".
    std::atomic<std::thread::id> m_streamingThread{};
};

class CaptureGraphBuilder final : public ComObject<ICaptureGraphBuilder2>
{
public:
    ~CaptureGraphBuilder() override
    {
        if (m_graph)
            m_graph->Release();
    }

    HRESULT SetFiltergraph(IGraphBuilder *graph) override
    {
        if (!graph)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::SetFiltergraph))
            return hr;
        // The builder needs contains() and connect(), which are not part of IGraphBuilder, so only
        // this layer's own graph class will do.
        auto *ours = dynamic_cast<FilterGraph *>(graph);
        if (!ours)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        // The graph can be set once, and setting the same one again fails too. RenderStream()
        // relies on this: it uses the pointer after unlocking, and the reference is held until the
        // builder is destroyed.
        if (m_graph)
            return E_UNEXPECTED;
        ours->AddRef();
        m_graph = ours;
        return S_OK;
    }

    HRESULT FindInterface(const GUID *category, const GUID *type, IBaseFilter *filter, REFIID riid,
                          void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!filter)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::FindInterface))
            return hr;
        auto *capture = dynamic_cast<CaptureFilter *>(filter);
        // Other filters are simply asked themselves; category and type play no part for them.
        if (!capture)
            return filter->QueryInterface(riid, object);
        const CaptureSourcePtr &source = capture->source();
        if (!source->isPresent())
            return E_DEVICE_GONE;

        if (riid == IID_IAMStreamConfig) {
            // A category is required here and must name a pin the source has, while a null type
            // matches as video. The cast to the interface matters, because the caller will read
            // the void pointer as exactly that type. The creation reference goes to the caller.
            if (!category || !source->hasPin(*category) || (type && *type != MEDIATYPE_Video))
                return E_NOINTERFACE;
            *object = static_cast<IAMStreamConfig *>(new StreamConfig(source));
            return S_OK;
        }
        if (riid == IID_IAMCrossbar) {
            // Unlike for the stream configuration, a null category is accepted; it skips the pin
            // check.
            if ((category && !source->hasPin(*category)) || !source->hasCrossbar(type))
                return E_NOINTERFACE;
            *object = static_cast<IAMCrossbar *>(new Crossbar(source));
            return S_OK;
        }
        // Anything else must be on the filter itself, including picture control, which
        // CaptureFilter::findInterface() may withhold.
        return capture->QueryInterface(riid, object);
    }

    HRESULT RenderStream(const GUID *category, const GUID *type, IUnknown *sourceObject, IBaseFilter *intermediate,
                         IBaseFilter *sink) override
    {
        if (!sourceObject)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::RenderStream))
            return hr;
        FilterGraph *graph;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            graph = m_graph;
        }
        if (!graph)
            return E_UNEXPECTED;

        IBaseFilter *sourceFilter = nullptr;
        // The source arrives as a plain IUnknown, so it is turned into a filter before its class
        // and graph membership can be checked.
        if (FAILED(sourceObject->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&sourceFilter))))
            return E_INVALIDARG;
        auto *capture = dynamic_cast<CaptureFilter *>(sourceFilter);
        const bool sourceInGraph = graph->contains(sourceFilter);
        // Only the extra reference from QueryInterface is dropped. The caller still holds the
        // source object, so the capture pointer remains usable below.
        sourceFilter->Release();
        auto *grabber = dynamic_cast<SampleGrabber *>(intermediate);
        // A dynamic_cast of null gives null, so a missing grabber or sink ends here as well. Just
        // one chain is supported: capture filter, sample grabber, null renderer.
        if (!capture || !grabber || !dynamic_cast<NullRenderer *>(sink))
            return E_INVALIDARG;
        if (!sourceInGraph || !graph->contains(intermediate) || !graph->contains(sink))
            return VFW_E_NOT_IN_GRAPH;

        const CaptureSourcePtr &source = capture->source();
        if (!source->isPresent())
            return E_DEVICE_GONE;
        if (!category || !source->hasPin(*category) || (type && *type != MEDIATYPE_Video))
            return VFW_E_NOT_FOUND;

        FilterGraph::Connection connection;
        connection.capture = capture;
        connection.grabber = grabber;
        // The subtype is fixed at this point. A later SetMediaType() on the grabber has no effect
        // on the connection until the stream is rendered again.
        connection.outputSubtype = grabber->acceptedSubtype();
        if (connection.outputSubtype == GUID_NULL)
            return VFW_E_CANNOT_CONNECT;
        const HRESULT hr = source->currentFormat(&connection.format);
        if (FAILED(hr))
            return hr;
        // Checked now so that an unsupported native format fails the rendering, instead of leaving
        // a running graph that drops its frames.
        if (!isConvertible(connection.format.subtype))
            return VFW_E_CANNOT_CONNECT;
        // The graph is changed only in this last step, so each failure above leaves an earlier
        // connection in place.
        return graph->connect(connection);
    }

private:
    std::mutex m_lock; // guards m_graph
    FilterGraph *m_graph = nullptr;
};

} // namespace

IUnknown *createSystemDeviceEnum()
{
    return static_cast<ICreateDevEnum *>(new SystemDeviceEnum);
}

IUnknown *createFilterGraph()
{
    // The graph inherits IUnknown through three interfaces, so a direct conversion would be
    // ambiguous and the cast picks one path. The creation reference passes to the caller.
    return static_cast<IGraphBuilder *>(new FilterGraph);
}

IUnknown *createCaptureGraphBuilder()
{
    return static_cast<ICaptureGraphBuilder2 *>(new CaptureGraphBuilder);
}

IUnknown *createSampleGrabber()
{
    // As with the graph, the cast chooses between two interface bases that both derive from
    // IUnknown.
    return static_cast<IBaseFilter *>(new SampleGrabber);
}

IUnknown *createNullRenderer()
{
    return static_cast<IBaseFilter *>(new NullRenderer);
}

} // namespace platform
