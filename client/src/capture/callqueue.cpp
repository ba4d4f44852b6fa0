#include "capture/callqueue.h"

#include "common/assert.h"

CallQueue::CallQueue(QObject *parent) : QObject(parent)
{}

CallQueue::~CallQueue()
{
    // Taken so that the queue's last use on its thread is ordered before its end here.
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
}

void CallQueue::post(std::function<void()> call)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    const bool queued = QMetaObject::invokeMethod(this, "runOne", Qt::QueuedConnection);
    LV_ASSERT(queued);
}

void CallQueue::runOne()
{
    std::function<void()> call;
    if (takeNext(&call))
        call();
}

void CallQueue::runPending()
{
    std::function<void()> call;
    while (takeNext(&call))
        call();
}

bool CallQueue::takeNext(std::function<void()> *call)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_calls.empty())
        return false;
    *call = std::move(m_calls.front());
    m_calls.pop_front();
    return true;
}
