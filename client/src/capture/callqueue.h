#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

/// Runs functions on the thread this object lives on, one per event, in the
/// order they were posted from any thread.
///
/// The functions travel through a queue under a standard mutex rather than
/// inside Qt's events, so the hand-off from the posting thread to the running
/// thread is visible to ThreadSanitizer (Qt's own locking is not); Qt's event
/// only wakes the thread.
class CallQueue : public QObject
{
    Q_OBJECT

public:
    explicit CallQueue(QObject *parent = nullptr);
    /// Calls not run yet are dropped.
    ~CallQueue() override;

    /// Any thread.
    void post(std::function<void()> call);
    /// Runs every call not run yet, in order, on the calling thread. Only once
    /// the queue's own thread has ended: its events are no longer delivered
    /// after the application object is gone, as at process exit.
    void runPending();

private slots:
    void runOne();

private:
    /// Moves the oldest call into `call`; false when there is none. Holds the
    /// lock for the move only, never while a call runs.
    bool takeNext(std::function<void()> *call);

    std::mutex m_lock; // guards m_calls
    std::deque<std::function<void()>> m_calls;
};
