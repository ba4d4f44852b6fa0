/*
 * Runs one capture stream: a thread waits for native frames, converts them to bottom-up BGRA and
 * hands each to the grabber's callback as a media sample. The connection has to be set before
 * Run(), which starts the device and then the thread; stopping goes the other way, ending the
 * thread before the device. The thread works on its own copy of the connection and shares just a
 * stop flag with the graph, so the graph can be stopped or released from inside a callback.
 */
#include "device/directshow/platform/filtergraph.h"

#include "device/directshow/platform/capturefilter.h"
#include "device/directshow/platform/com.h"
#include "device/directshow/platform/converter.h"
#include "device/directshow/platform/driver.h"
#include "device/directshow/platform/faults.h"
#include "device/directshow/platform/mediasample.h"
#include "device/directshow/platform/objects.h"
#include "device/directshow/platform/samplegrabber.h"

#include <QDebug>

#include <algorithm>
#include <cstdlib>

#include <pthread.h>

namespace platform {

FilterGraph::~FilterGraph()
{
    // Streaming must end first: the connection's capture pointer holds no reference of its own and
    // relies on the filter list released below.
    stopStreaming();
    for (IBaseFilter *filter : m_filters)
        filter->Release();
}

HRESULT FilterGraph::AddFilter(IBaseFilter *filter, const wchar_t *)
{
    if (!filter)
        return E_POINTER;
    if (const HRESULT hr = faults::take(Operation::AddFilter))
        return hr;
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end())
        return VFW_E_ALREADY_IN_GRAPH;
    filter->AddRef();
    m_filters.push_back(filter);
    return S_OK;
}

HRESULT FilterGraph::SetSyncSource(IUnknown *clock)
{
    if (const HRESULT hr = faults::take(Operation::SetSyncSource))
        return hr;
    // Samples are always passed on as they arrive; a reference clock is not offered.
    return clock ? E_NOTIMPL : S_OK;
}

HRESULT FilterGraph::Run()
{
    if (const HRESULT hr = faults::take(Operation::Run))
        return hr;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_running)
        return S_OK;
    // A graph without a rendered stream still enters the running state, but has no thread and
    // touches no device.
    if (m_connected) {
        // The device starts before the thread that waits on it. On failure nothing has changed in
        // the graph, so Run() can be tried again.
        const HRESULT hr = m_connection.capture->source()->startStreaming();
        if (FAILED(hr))
            return hr;
        // Each run gets a fresh flag. A detached thread from an earlier run keeps its own, still
        // set, and cannot be revived by this one.
        m_stopRequested = std::make_shared<std::atomic<bool>>(false);
        m_thread = std::thread(&FilterGraph::stream, m_connection, m_stopRequested);
        m_streamingThread.store(m_thread.get_id());
    }
    m_running = true;
    return S_OK;
}

HRESULT FilterGraph::Stop()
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

bool FilterGraph::contains(IBaseFilter *filter)
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::find(m_filters.begin(), m_filters.end(), filter) != m_filters.end();
}

HRESULT FilterGraph::connect(const Connection &connection)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The streaming thread copied the connection when it started, so a change made now would not
    // reach it.
    if (m_running)
        return VFW_E_WRONG_STATE;
    m_connection = connection;
    m_connected = true;
    return S_OK;
}

void FilterGraph::stopStreaming()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_running)
        return;
    if (m_thread.joinable()) {
        // The flag must be set before the interruption. The thread answers S_FALSE by testing the
        // flag again, and would go back to waiting if it were still clear.
        m_stopRequested->store(true);
        m_connection.capture->source()->interrupt();
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // last reference dropped inside a callback
        else
            m_thread.join();
        m_streamingThread.store(std::thread::id());
        // After a join no frame is in use any more, which matters because stopStreaming()
        // invalidates the driver's frame data.
        m_connection.capture->source()->stopStreaming();
    }
    m_running = false;
}

void FilterGraph::stream(Connection connection, std::shared_ptr<std::atomic<bool>> stopRequested)
{
    // Shown by top -H and debuggers (15 characters at most).
    ::pthread_setname_np(::pthread_self(), "Streaming");
    // A shared reference of the thread's own keeps the source alive even when the filters are
    // released during a callback.
    const CaptureSourcePtr source = connection.capture->source();
    std::vector<BYTE> buffer;
    LONG lastWidth = connection.format.width;
    LONG lastHeight = std::abs(connection.format.height);
    std::int64_t frameNumber = 0;

    while (!stopRequested->load()) {
        NativeFrame frame;
        const HRESULT hr = source->waitFrame(&frame);
        if (hr == S_FALSE)
            continue;
        if (FAILED(hr)) {
            qDebug() << "FilterGraph: Streaming ended, device reported" << resultName(hr) << systemMessage(hr);
            // The graph still counts as running after this, so Run() does nothing until Stop() has
            // joined the finished thread.
            break;
        }
        const LONG width = frame.format.width;
        const LONG height = std::abs(frame.format.height);
        if (width <= 0 || height <= 0)
            continue;
        // Four bytes per pixel without padding: 720 by 576 needs 1658880. The cast makes the
        // multiplication run in size_t.
        buffer.resize(std::size_t(width) * height * 4);
        // The signed height is passed on because its sign gives the row order of RGB frames; the
        // absolute value serves only for sizes.
        if (!convertToBgraBottomUp(frame.format.subtype, frame.data, frame.length, width, frame.format.height,
                                   buffer.data())) {
            qDebug() << "FilterGraph: Couldn't convert frame of" << width << "x" << height;
            continue;
        }

        AM_MEDIA_TYPE *changedType = nullptr;
        if (frame.forcedSampleType) {
            // The callback's receiver frees the type it gets, so the sample is given a copy and
            // not the frame's shared one.
            changedType = CreateMediaType(frame.forcedSampleType.get());
        } else if (width != lastWidth || height != lastHeight) {
            VideoFormat output;
            output.subtype = connection.outputSubtype;
            output.width = width;
            output.height = height; // positive: rows bottom-up
            output.bitCount = 32;
            output.frameInterval = frame.format.frameInterval;
            output.sizeImage = DWORD(buffer.size());
            changedType = createVideoMediaType(output);
        }
        // Updated only for converted frames, so a size change first seen on a skipped frame is
        // still reported with the next good one. The starting values come from the rendered
        // format, so even the first sample can report a change.
        lastWidth = width;
        lastHeight = height;

        LONG length = LONG(buffer.size());
        if (frame.sampleLengthLimit >= 0)
            length = std::min<LONG>(length, LONG(frame.sampleLengthLimit));
        const REFERENCE_TIME interval = frame.format.frameInterval > 0 ? frame.format.frameInterval : 400000;
        // Time is derived from the frame count, not from a clock: at 400000 units (40 ms) frame 50
        // is stamped 2.0 seconds. Skipped frames do not advance the count.
        const double sampleTime = double(frameNumber++) * double(interval) / 1e7;

        MediaSample *sample = new MediaSample(buffer.data(), length, changedType);
        // Fetched for each frame, so a callback replaced while streaming takes effect with the
        // next one. The reference held here keeps it alive through the call; without a callback
        // the sample is simply dropped.
        if (ISampleGrabberCB *callback = connection.grabber->callback()) {
            callback->SampleCB(sampleTime, sample);
            callback->Release();
        }
        sample->Release();
    }
}

IUnknown *createFilterGraph()
{
    // Each of the graph's interfaces has its own IUnknown base, so the cast picks one; a direct
    // conversion would be ambiguous.
    return static_cast<IGraphBuilder *>(new FilterGraph);
}

} // namespace platform
