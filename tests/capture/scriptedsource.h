#pragma once

// A capture source the test scripts: it has a name, fails the calls the test
// names, and delivers exactly the frames the test queues, or makes them on
// demand for the standard set. It has no inputs or controls (tests of those
// use the virtual grabber, wrapped in a FaultySource where a call must fail);
// it has standards only when the test gives it some.

#include "capture/capturesource.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ScriptedSource final : public CaptureSource
{
public:
    /// One frame to deliver: its bytes and how it describes itself.
    struct Frame
    {
        std::vector<std::uint8_t> bytes;
        CaptureFrame header; // data and length are filled in on delivery
    };

    explicit ScriptedSource(const QString &name = QStringLiteral("Scripted grabber"),
                            const QString &description = QString())
        : m_name(name)
        , m_label(description)
    {}

    QString name() const override { return m_name; }
    QString description() const override { return m_label; }
    QString nodePath() const override { return QString(); }
    bool isPresent() const override { return true; }

    std::error_code describe(CaptureDescription *description) const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        *description = CaptureDescription();
        description->standards = m_standards;
        return failure("describe");
    }
    std::error_code currentMode(CaptureMode *) const override { return CaptureError::NotSupported; }
    std::error_code setMode(const CaptureMode &) override { return CaptureError::NotSupported; }
    std::error_code currentInput(int *) const override { return CaptureError::NotSupported; }
    std::error_code setInput(int) override { return CaptureError::NotSupported; }
    std::error_code currentStandard(std::uint64_t *id) const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_standards.empty())
            return CaptureError::NotSupported;
        *id = m_standard;
        return {};
    }
    /// As the grabbers' drivers do: refused while streaming.
    std::error_code setStandard(std::uint64_t id) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_standards.empty())
            return CaptureError::NotSupported;
        if (m_streaming)
            return std::make_error_code(std::errc::device_or_resource_busy);
        m_standard = id;
        ++m_standardChanges;
        return {};
    }
    std::error_code control(CaptureControl, int *) const override { return CaptureError::NotSupported; }
    std::error_code setControl(CaptureControl, int) override { return CaptureError::NotSupported; }

    std::error_code start() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (const std::error_code error = failure("start"))
            return error;
        m_streaming = true;
        ++m_starts;
        return {};
    }
    void stop() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_streaming = false;
    }
    std::error_code querySignal(std::uint64_t *standards) const override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_signal)
            return CaptureError::NotSupported;
        *standards = *m_signal;
        return {};
    }
    std::error_code waitFrame(CaptureFrame *frame, std::chrono::milliseconds timeout) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_waiting = true;
        m_wake.notify_all();
        if (m_generator && m_streaming && m_frames.empty() && !m_interrupted && !m_endError)
            m_frames.push_back(m_generator(m_standard));
        const auto ready = [this] { return m_interrupted || !m_frames.empty() || m_endError; };
        if (timeout == NoTimeout)
            m_wake.wait(lock, ready);
        else
            m_wake.wait_for(lock, timeout, ready);
        m_waiting = false;
        if (!ready())
            return CaptureError::NoFrame;
        if (m_interrupted) {
            m_interrupted = false;
            return CaptureError::Interrupted;
        }
        if (m_frames.empty())
            return m_endError;
        m_current = std::move(m_frames.front());
        m_frames.pop_front();
        *frame = m_current.header;
        frame->data = m_current.bytes.data();
        frame->length = m_current.bytes.size();
        m_wake.notify_all();
        return {};
    }
    void interrupt() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_interrupted = true;
        m_wake.notify_all();
    }

    // The script
    /// Makes the call named `call` ("describe" or "start") fail with `error`.
    void fail(const char *call, std::error_code error)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_failures[call] = error;
    }
    void queueFrame(Frame frame)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_frames.push_back(std::move(frame));
        m_wake.notify_all();
    }
    /// The standards the source offers, and the one set now.
    void setStandards(std::vector<CaptureStandard> standards, std::uint64_t current)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_standards = std::move(standards);
        m_standard = current;
    }
    std::uint64_t standard() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_standard;
    }
    int standardChanges() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_standardChanges;
    }
    /// While set (and nothing is queued), every wait gets a frame at once,
    /// made by `generator` for the standard set then.
    void setGenerator(std::function<Frame(std::uint64_t standard)> generator)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_generator = std::move(generator);
        m_wake.notify_all();
    }
    /// What querySignal() answers from now on (0: no signal).
    void setSignal(std::uint64_t standards)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_signal = standards;
    }
    /// Once the queued frames are out, waitFrame() fails with `error`.
    void endWith(std::error_code error)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_endError = error;
        m_wake.notify_all();
    }
    /// Waits until every queued frame has been taken and the stream waits
    /// for the next one: whatever it did with those frames is done.
    void waitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return m_frames.empty() && m_waiting; });
    }
    bool isStreaming() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_streaming;
    }
    int starts() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_starts;
    }

private:
    /// Under m_lock.
    std::error_code failure(const char *call) const
    {
        const auto found = m_failures.find(call);
        return found == m_failures.end() ? std::error_code() : found->second;
    }

    const QString m_name;
    const QString m_label;
    mutable std::mutex m_lock; // guards every member below
    std::condition_variable m_wake;
    std::map<std::string, std::error_code> m_failures;
    std::deque<Frame> m_frames;
    Frame m_current;
    std::error_code m_endError;
    std::optional<std::uint64_t> m_signal; // what querySignal() answers; unset: NotSupported
    std::vector<CaptureStandard> m_standards;
    std::uint64_t m_standard = 0;
    int m_standardChanges = 0;
    std::function<Frame(std::uint64_t)> m_generator;
    bool m_interrupted = false;
    bool m_waiting = false; // a waitFrame() call waits
    bool m_streaming = false;
    int m_starts = 0;
};
