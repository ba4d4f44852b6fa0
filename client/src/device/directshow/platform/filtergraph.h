#pragma once

// The filter graph: its filter list, the one rendered stream and the
// streaming thread that runs while the graph does.

#include "device/directshow/platform/comobject.h"
#include "device/directshow/platform/driver.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class CaptureFilter;
class SampleGrabber;

class FilterGraph final : public ComObject<IGraphBuilder, IMediaControl, IMediaFilter>
{
public:
    struct Connection
    {
        CaptureFilter *capture = nullptr; // held through the graph's filter list
        SampleGrabber *grabber = nullptr;
        GUID outputSubtype = GUID_NULL;
        VideoFormat format; // native format when the stream was rendered
    };

    ~FilterGraph() override;

    HRESULT AddFilter(IBaseFilter *filter, const wchar_t *) override;

    HRESULT SetSyncSource(IUnknown *clock) override;

    HRESULT Run() override;

    HRESULT Stop() override;

    bool contains(IBaseFilter *filter);

    HRESULT connect(const Connection &connection);

private:
    void stopStreaming();

    // The streaming thread's body. It shares only the stop flag with the graph,
    // so a graph released from inside a callback does not pull its state away.
    static void stream(Connection connection, std::shared_ptr<std::atomic<bool>> stopRequested);

    std::mutex m_lock; // guards the filter list, the connection and the run state; the
                       // streaming thread never takes it, so Stop() may join under it
    std::vector<IBaseFilter *> m_filters;
    Connection m_connection;
    bool m_connected = false;
    bool m_running = false;
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_stopRequested; // of the running streaming thread
    std::atomic<std::thread::id> m_streamingThread{};
};

} // namespace platform
