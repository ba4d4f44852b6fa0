#pragma once

// A capture source wrapped by a test: every call goes to the wrapped source
// unless the test made it fail. This is how tests make a driver misbehave.

#include "capture/capturesource.h"

#include <map>
#include <mutex>
#include <string>

class FaultySource final : public CaptureSource
{
public:
    explicit FaultySource(CaptureSourcePtr wrapped) : m_wrapped(std::move(wrapped)) {}

    /// Makes the next `times` calls named `call` ("describe", "setMode",
    /// "setInput", "setControl", "start", "waitFrame" …) fail with `error`;
    /// `times` -1: until cleared.
    void fail(const std::string &call, std::error_code error, int times = -1)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failures[call] = {error, times};
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failures.clear();
    }
    const CaptureSourcePtr &wrapped() const { return m_wrapped; }

    QString name() const override { return m_wrapped->name(); }
    QString description() const override { return m_wrapped->description(); }
    QString nodePath() const override { return m_wrapped->nodePath(); }
    bool isPresent() const override { return m_wrapped->isPresent(); }
    std::error_code describe(CaptureDescription *description) const override
    {
        if (const std::error_code error = take("describe"))
            return error;
        return m_wrapped->describe(description);
    }
    std::error_code currentMode(CaptureMode *mode) const override
    {
        if (const std::error_code error = take("currentMode"))
            return error;
        return m_wrapped->currentMode(mode);
    }
    std::error_code setMode(const CaptureMode &mode) override
    {
        if (const std::error_code error = take("setMode"))
            return error;
        return m_wrapped->setMode(mode);
    }
    std::error_code currentInput(int *index) const override
    {
        if (const std::error_code error = take("currentInput"))
            return error;
        return m_wrapped->currentInput(index);
    }
    std::error_code setInput(int index) override
    {
        if (const std::error_code error = take("setInput"))
            return error;
        return m_wrapped->setInput(index);
    }
    std::error_code currentStandard(std::uint64_t *id) const override
    {
        if (const std::error_code error = take("currentStandard"))
            return error;
        return m_wrapped->currentStandard(id);
    }
    std::error_code setStandard(std::uint64_t id) override
    {
        if (const std::error_code error = take("setStandard"))
            return error;
        return m_wrapped->setStandard(id);
    }
    std::error_code control(CaptureControl control, int *value) const override
    {
        if (const std::error_code error = take("control"))
            return error;
        return m_wrapped->control(control, value);
    }
    std::error_code setControl(CaptureControl control, int value) override
    {
        if (const std::error_code error = take("setControl"))
            return error;
        return m_wrapped->setControl(control, value);
    }
    std::error_code start() override
    {
        if (const std::error_code error = take("start"))
            return error;
        return m_wrapped->start();
    }
    void stop() override { m_wrapped->stop(); }
    std::error_code querySignal(std::uint64_t *standards) const override { return m_wrapped->querySignal(standards); }
    std::error_code waitFrame(CaptureFrame *frame, std::chrono::milliseconds timeout) override
    {
        if (const std::error_code error = take("waitFrame"))
            return error;
        return m_wrapped->waitFrame(frame, timeout);
    }
    void interrupt() override { m_wrapped->interrupt(); }

private:
    struct Failure
    {
        std::error_code error;
        int times = -1;
    };

    std::error_code take(const std::string &call) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_failures.find(call);
        if (found == m_failures.end())
            return {};
        const std::error_code error = found->second.error;
        if (found->second.times > 0 && --found->second.times == 0)
            m_failures.erase(found);
        return error;
    }

    const CaptureSourcePtr m_wrapped;
    mutable std::mutex m_lock; // guards m_failures
    mutable std::map<std::string, Failure> m_failures;
};
