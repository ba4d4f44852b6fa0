#include "device/directshow/devicecontext.h"

#include "device/directshow/callqueue.h"
#include "device/directshow/comutils.h"
#include "device/directshow/devicemonitor.h"

#include <condition_variable>
#include <mutex>

DeviceContext::DeviceContext()
    : m_calls(new CallQueue), m_monitor(new DeviceMonitor(this))
{
    setObjectName(QStringLiteral("DeviceContext"));
    m_calls->moveToThread(this);
    start(QThread::InheritPriority);
}

DeviceContext::~DeviceContext()
{
    exit(0);
    wait();
    delete m_monitor;
    delete m_calls;
}

void DeviceContext::run()
{
    utils::initializeCom();
    exec();
    utils::uninitializeCom();
}

void DeviceContext::post(std::function<void()> call)
{
    m_calls->post(std::move(call));
}

void DeviceContext::invoke(const std::function<void()> &call)
{
    if (QThread::currentThread() == this) {
        call();
        return;
    }
    std::mutex lock; // guards done
    std::condition_variable finished;
    bool done = false;
    post([&] {
        call();
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        finished.notify_all();
    });
    std::unique_lock<std::mutex> guard(lock);
    finished.wait(guard, [&] { return done; });
}
