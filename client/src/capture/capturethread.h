#pragma once

#include "common/singleton.h"

#include <QThread>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

class CallQueue;

/// The capture thread: the device manager's and every video device's work on
/// their sources runs here (enumeration, describing, choosing a mode, inputs,
/// controls, starting and stopping streams), and the drivers' hot-plug watches
/// live here. It is created with the first device manager and ends at process
/// exit.
///
/// Work reaches the thread through post() and invoke(), which keep one order
/// for everything posted from any thread.
class CaptureThread : public QThread, public utils::Singleton<CaptureThread>
{
    Q_OBJECT

public:
    /// Runs `call` on the capture thread after everything posted before it; any thread.
    void post(std::function<void()> call);
    /// Runs `call` on the capture thread and returns once it has run (at once
    /// when called on the capture thread). The capture thread must never wait
    /// for the calling thread. On the GUI thread the wait also serves the
    /// fatal path: a failed check on the capture thread meanwhile ends the
    /// program within about kFatalCheckInterval instead of leaving both
    /// threads waiting.
    void invoke(const std::function<void()> &call);

    /// How often a waiting GUI thread looks for a fatal message.
    static constexpr int kFatalCheckInterval = 50; // ms
    /// On the GUI thread: takes a fatal message another thread left for it (the
    /// fatal path does not return); elsewhere nothing.
    static void takeFatalMessage();
    /// Whether the calling thread is the one that shows the fatal box.
    static bool takesFatalMessages();

    /// For tests: called on the posting thread after every post() (and so after
    /// invoke() has queued its call), with no lock of the queue held; null to
    /// remove it. Lets a test release the capture thread at a precise point.
    void setPostObserver(std::function<void()> observer);

private:
    friend class utils::Singleton<CaptureThread>;

    CaptureThread();
    /// Ends the event loop, waits for the thread, then runs the calls left.
    ~CaptureThread() override;

    CallQueue *const m_calls; // lives on the capture thread
    std::mutex m_observerLock; // guards m_postObserver
    std::function<void()> m_postObserver;
};

/// Holds a capture worker's lock. The capture thread keeps such a lock for
/// whole operations (an enumeration, an initialization), so a caller waiting
/// for it waits for the capture thread, and the wait serves the fatal path as
/// CaptureThread::invoke() does: a failed check over there while the lock is
/// held ends the program instead of leaving the caller waiting for ever.
template <typename Mutex> class CaptureLockGuard
{
public:
    explicit CaptureLockGuard(Mutex &mutex) : m_mutex(mutex)
    {
        if (m_mutex.try_lock())
            return;
        if (!CaptureThread::takesFatalMessages()) {
            m_mutex.lock();
            return;
        }
        // Plain try_lock() rather than a timed lock: the thread sanitizer does
        // not see the clock-based wait a timed mutex uses.
        int waited = 0;
        while (!m_mutex.try_lock()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (++waited % CaptureThread::kFatalCheckInterval == 0)
                CaptureThread::takeFatalMessage();
        }
    }
    ~CaptureLockGuard() { m_mutex.unlock(); }
    CaptureLockGuard(const CaptureLockGuard &) = delete;
    CaptureLockGuard &operator=(const CaptureLockGuard &) = delete;

private:
    Mutex &m_mutex;
};
