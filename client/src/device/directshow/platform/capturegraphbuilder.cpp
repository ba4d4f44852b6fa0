// The capture graph builder: finds the interfaces on a capture filter's pins
// and renders its stream into the graph through the sample grabber.

#include "device/directshow/platform/capturefilter.h"
#include "device/directshow/platform/comobject.h"
#include "device/directshow/platform/converter.h"
#include "device/directshow/platform/crossbar.h"
#include "device/directshow/platform/faults.h"
#include "device/directshow/platform/filtergraph.h"
#include "device/directshow/platform/objects.h"
#include "device/directshow/platform/samplegrabber.h"
#include "device/directshow/platform/streamconfig.h"

#include <mutex>

namespace platform {

namespace {

// Holds one reference to the graph from SetFiltergraph until destruction. That call must come
// before RenderStream, while FindInterface works without a graph. Filters are told apart by
// dynamic_cast, since rendering needs the concrete classes behind the interfaces.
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
        // RenderStream later calls contains() and connect() on the concrete class, so any other
        // graph implementation is refused here.
        auto *ours = dynamic_cast<FilterGraph *>(graph);
        if (!ours)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        // The graph can be set only once, and even the same graph is refused a second time.
        // RenderStream relies on this when it uses the pointer after unlocking.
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
        // Any other filter answers for itself; category and type then play no part.
        auto *capture = dynamic_cast<CaptureFilter *>(filter);
        if (!capture)
            return filter->QueryInterface(riid, object);
        const CaptureSourcePtr &source = capture->source();
        if (!source->isPresent())
            return E_DEVICE_GONE;

        if (riid == IID_IAMStreamConfig) {
            // The stream configuration belongs to a pin, so a category is required here. A null
            // type matches, as does video.
            if (!category || !source->hasPin(*category) || (type && *type != MEDIATYPE_Video))
                return E_NOINTERFACE;
            *object = static_cast<IAMStreamConfig *>(new StreamConfig(source));
            return S_OK;
        }
        if (riid == IID_IAMCrossbar) {
            // Unlike above, the category may be null; it is checked only when given. The type goes
            // to the source, which decides whether a crossbar exists for it.
            if ((category && !source->hasPin(*category)) || !source->hasCrossbar(type))
                return E_NOINTERFACE;
            *object = static_cast<IAMCrossbar *>(new Crossbar(source));
            return S_OK;
        }
        // Everything else comes from the filter itself, including the picture control, which it
        // denies when the source has none.
        return capture->QueryInterface(riid, object);
    }

    HRESULT RenderStream(const GUID *category, const GUID *type, IUnknown *sourceObject, IBaseFilter *intermediate,
                         IBaseFilter *sink) override
    {
        if (!sourceObject)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::RenderStream))
            return hr;
        // The lock covers only the read, so it is not held during the calls into the graph below.
        // The pointer stays valid because it is never replaced and its reference lasts as long as
        // the builder.
        FilterGraph *graph;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            graph = m_graph;
        }
        if (!graph)
            return E_UNEXPECTED;

        // The caller may pass any interface of the filter, so IBaseFilter is asked for first. The
        // reference gained is dropped as soon as the graph has been searched; the caller's own
        // reference keeps the filter alive for the rest of the call.
        IBaseFilter *sourceFilter = nullptr;
        if (FAILED(sourceObject->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&sourceFilter))))
            return E_INVALIDARG;
        auto *capture = dynamic_cast<CaptureFilter *>(sourceFilter);
        const bool sourceInGraph = graph->contains(sourceFilter);
        sourceFilter->Release();
        auto *grabber = dynamic_cast<SampleGrabber *>(intermediate);
        // The only chain supported is capture filter, sample grabber, null renderer. A null
        // `intermediate` or `sink` also fails these casts.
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
        // The grabber's accepted subtype decides what it will receive, so it has to be set before
        // rendering; GUID_NULL leaves nothing to connect with.
        connection.outputSubtype = grabber->acceptedSubtype();
        if (connection.outputSubtype == GUID_NULL)
            return VFW_E_CANNOT_CONNECT;
        // The connection records the source's format as it stands now, so a format chosen
        // beforehand is the one used.
        const HRESULT hr = source->currentFormat(&connection.format);
        if (FAILED(hr))
            return hr;
        // Checked before connecting, so a format the converter cannot read fails here and not once
        // frames arrive.
        if (!isConvertible(connection.format.subtype))
            return VFW_E_CANNOT_CONNECT;
        return graph->connect(connection);
    }

private:
    std::mutex m_lock; // guards m_graph
    FilterGraph *m_graph = nullptr;
};

} // namespace

// The object starts with a count of 1, and that reference passes to the caller.
IUnknown *createCaptureGraphBuilder()
{
    return static_cast<ICaptureGraphBuilder2 *>(new CaptureGraphBuilder);
}

} // namespace platform
