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

private slots:
    void runOne();

private:
    std::mutex m_lock; // guards m_calls
    std::deque<std::function<void()>> m_calls;
};
