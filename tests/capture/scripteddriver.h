#pragma once

// A capture driver whose sources the test sets: a change of the list is
// reported to the listeners as a driver reports a plugged or unplugged device.

#include "capture/capturedriver.h"

#include <mutex>

class ScriptedDriver final : public CaptureDriver
{
public:
    std::vector<CaptureSourcePtr> sources() const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sources;
    }

    void setSources(std::vector<CaptureSourcePtr> sources)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_sources = std::move(sources);
        }
        notifyChanged();
    }

    bool isWatching() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_watching;
    }

protected:
    void startWatching() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_watching = true;
    }
    void stopWatching() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_watching = false;
    }

private:
    mutable std::mutex m_lock; // guards the two fields below
    std::vector<CaptureSourcePtr> m_sources;
    bool m_watching = false;
};
