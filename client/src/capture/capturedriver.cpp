#include "capture/capturedriver.h"

int CaptureDriver::addChangeListener(ChangeListener listener)
{
    bool first = false;
    int id = 0;
    {
        const std::lock_guard<std::mutex> lock(m_listenerLock);
        first = m_listeners.empty();
        id = m_nextListener++;
        m_listeners.emplace(id, std::move(listener));
    }
    if (first)
        startWatching();
    return id;
}

void CaptureDriver::removeChangeListener(int id)
{
    bool last = false;
    {
        const std::lock_guard<std::mutex> calls(m_callLock);
        const std::lock_guard<std::mutex> lock(m_listenerLock);
        last = m_listeners.erase(id) && m_listeners.empty();
    }
    if (last)
        stopWatching();
}

void CaptureDriver::notifyChanged()
{
    const std::lock_guard<std::mutex> calls(m_callLock);
    std::vector<ChangeListener> listeners;
    {
        const std::lock_guard<std::mutex> lock(m_listenerLock);
        for (const auto &entry : m_listeners)
            listeners.push_back(entry.second);
    }
    for (const ChangeListener &listener : listeners)
        listener();
}
