#include "capture/capturethread.h"

#include "capture/callqueue.h"

#include "common/fatalerrorevent.h"
#include "common/messagehandler.h"

#include <QCoreApplication>

#include <condition_variable>

// A failed check on another thread hands its message to the GUI thread, which
// shows the fatal box, and leaves that thread waiting for the end. A GUI thread
// that is itself waiting for the capture thread would never take the message:
// the two would wait for each other for ever. So such a wait looks for the
// message now and then and takes it (the fatal path does not return).
void CaptureThread::takeFatalMessage()
{
    if (!takesFatalMessages() || MessageHandler::isDestroyed())
        return;
    QCoreApplication::sendPostedEvents(MessageHandler::instance(), FatalErrorEvent::EventType);
}

bool CaptureThread::takesFatalMessages()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

CaptureThread::CaptureThread() : m_calls(new CallQueue)
{
    setObjectName(QStringLiteral("Capture"));
    m_calls->moveToThread(this);
    start(QThread::InheritPriority);
}

CaptureThread::~CaptureThread()
{
    exit(0);
    wait();
    // Calls that never got their turn still run, here: above all a worker
    // handed over for deletion when the application object was already gone
    // (at process exit), which would otherwise never be deleted.
    m_calls->runPending();
    delete m_calls;
}

void CaptureThread::post(std::function<void()> call)
{
    m_calls->post(std::move(call));
    std::function<void()> observer;
    {
        std::lock_guard<std::mutex> guard(m_observerLock);
        observer = m_postObserver;
    }
    if (observer)
        observer();
}

void CaptureThread::setPostObserver(std::function<void()> observer)
{
    std::lock_guard<std::mutex> guard(m_observerLock);
    m_postObserver = std::move(observer);
}

void CaptureThread::invoke(const std::function<void()> &call)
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
    while (!finished.wait_for(guard, std::chrono::milliseconds(kFatalCheckInterval), [&] { return done; })) {
        guard.unlock();
        takeFatalMessage();
        guard.lock();
    }
}
