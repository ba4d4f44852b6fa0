#pragma once

#include "common/singleton.h"

#include <QThread>

class DeviceMonitor;

/// The device thread: every capture object of the process lives on it. It is
/// created with the first device manager and ends at process exit.
class DeviceContext : public QThread, public utils::Singleton<DeviceContext>
{
    Q_OBJECT

public:
    DeviceMonitor *monitor() const { return m_monitor; }

protected:
    void run() override;

private:
    friend class utils::Singleton<DeviceContext>;

    /// Starts the device monitor (and waits until it watches), then this thread.
    DeviceContext();
    /// Ends the event loop, waits for the thread, then ends the monitor.
    ~DeviceContext() override;

    DeviceMonitor *const m_monitor;
};
