#pragma once

#include "capture/capturesource.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

/// Lists the capture sources of one kind of device (V4L2 nodes, the virtual
/// grabber) and says when they may have changed. The application hands its
/// drivers to the device manager; nothing else names a driver. A driver
/// outlives the managers it is handed to.
class CaptureDriver
{
public:
    using ChangeListener = std::function<void()>;

    virtual ~CaptureDriver() = default;

    /// The sources present now, in the driver's order. A source keeps its
    /// object while its device stays.
    virtual std::vector<CaptureSourcePtr> sources() const = 0;

    /// `listener` is called, on any thread and with no lock of the driver held,
    /// whenever sources may have arrived or gone. The first listener starts the
    /// driver's watch (a driver that watches the system does so on the calling
    /// thread, which must run an event loop); the last one removed ends it.
    int addChangeListener(ChangeListener listener);
    void removeChangeListener(int id);

protected:
    /// For the driver: sources may have changed.
    void notifyChanged();
    virtual void startWatching() {}
    virtual void stopWatching() {}

private:
    // Held while listeners run, so that a listener is never called once its
    // removal has returned. Listeners must not add or remove listeners.
    std::mutex m_callLock;
    std::mutex m_listenerLock; // guards the two fields below; never held while a listener runs
    std::map<int, ChangeListener> m_listeners;
    int m_nextListener = 1;
};
