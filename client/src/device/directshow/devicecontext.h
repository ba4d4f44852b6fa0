#pragma once

#include "common/singleton.h"

#include <QThread>

#include <functional>

class CallQueue;
class DeviceMonitor;

/// The device thread: every capture object of the process lives on it. It is
/// created with the first device manager and ends at process exit.
///
/// Work reaches the thread through post() and invoke(), which keep one order
/// for everything posted from any thread.
class DeviceContext : public QThread, public utils::Singleton<DeviceContext>
{
    Q_OBJECT

public:
    DeviceMonitor *monitor() const { return m_monitor; }

    /// Runs `call` on the device thread after everything posted before it; any thread.
    void post(std::function<void()> call);
    /// Runs `call` on the device thread and returns once it has run (at once
    /// when called on the device thread). The device thread must never wait
    /// for the calling thread.
    void invoke(const std::function<void()> &call);

protected:
    void run() override;

private:
    friend class utils::Singleton<DeviceContext>;

    /// Starts the device monitor (and waits until it watches), then this thread.
    DeviceContext();
    /// Ends the event loop, waits for the thread, then ends the monitor.
    ~DeviceContext() override;

    CallQueue *const m_calls; // lives on the device thread
    DeviceMonitor *const m_monitor;
};
