#pragma once

// What the capture layer's tests share: readable failure messages for error
// codes, a watchdog, and a way to hold the capture thread.

#include "capture/captureerror.h"
#include "capture/capturethread.h"

#include <QtTest>

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

/// Ends the program when a scope takes longer than `seconds`: a deadlock then
/// fails the test at once instead of hanging it.
class Watchdog
{
public:
    explicit Watchdog(int seconds, const char *what)
        : m_thread([this, seconds, what] {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; }))
                qFatal("Watchdog: %s did not finish within %d s (deadlock?)", what, seconds);
        })
    {}

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock; // guards m_finished
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

/// Occupies the capture thread: work posted there meanwhile waits behind it.
/// release(), releaseOnNextPost() or the destructor lets the thread go on.
///
/// The state lives apart from the blocker and is shared with the call on the
/// capture thread: that call may still be waking up in wait() when the
/// blocker, released, has already gone out of scope.
class CaptureThreadBlocker
{
public:
    CaptureThreadBlocker() : m_state(std::make_shared<State>())
    {
        CaptureThread::instance()->post([state = m_state] {
            std::unique_lock<std::mutex> lock(state->lock);
            state->entered = true;
            state->wake.notify_all();
            state->wake.wait(lock, [&state] { return state->released; });
        });
        std::unique_lock<std::mutex> lock(m_state->lock);
        m_state->wake.wait(lock, [this] { return m_state->entered; });
    }

    ~CaptureThreadBlocker()
    {
        CaptureThread::instance()->setPostObserver(nullptr);
        release();
    }

    CaptureThreadBlocker(const CaptureThreadBlocker &) = delete;
    CaptureThreadBlocker &operator=(const CaptureThreadBlocker &) = delete;

    void release()
    {
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            m_state->released = true;
        }
        m_state->wake.notify_all();
    }

    /// Releases the thread once the calling thread posts its next call there,
    /// right after posting it: the call that then waits for the capture thread
    /// (createDevice(), capabilities() ...) has done everything it does before
    /// waiting, and the work queued before it runs while it waits.
    void releaseOnNextPost()
    {
        QThread *const caller = QThread::currentThread();
        CaptureThread::instance()->setPostObserver([this, caller] {
            if (QThread::currentThread() != caller)
                return;
            CaptureThread::instance()->setPostObserver(nullptr);
            release();
        });
    }

private:
    struct State {
        std::mutex lock; // guards entered and released
        std::condition_variable wake;
        bool entered = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};

namespace QTest {

/// "capture:1 (The device is gone)", so a failed comparison says which error came.
template <> inline char *toString(const std::error_code &error)
{
    return qstrdup(QStringLiteral("%1:%2 (%3)")
                       .arg(QLatin1String(error.category().name()))
                       .arg(error.value())
                       .arg(QString::fromStdString(error.message()))
                       .toLocal8Bit()
                       .constData());
}

} // namespace QTest
