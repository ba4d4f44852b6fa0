/*
 * Collects log messages for all live captures through one shared handler. The first capture
 * installs it and the last one to go puts the previous handler back. In between, the handler
 * appends each message to every live capture, and the query methods work on copies taken under the
 * same lock.
 */
#include "support/logcapture.h"

#include <QList>

#include <mutex>

namespace {

struct Captures
{
    std::mutex lock; // guards every field below and the lines of every capture
    QList<LogCapture *> live;
    QtMessageHandler previous = nullptr;
    int quiet = 0; // live Quiet captures
};

Captures &captures()
{
    static auto *c = new Captures; // never destroyed: threads may log at exit
    return *c;
}

} // namespace

LogCapture::LogCapture(Mode mode) : m_mode(mode)
{
    Captures &c = captures();
    std::lock_guard<std::mutex> guard(c.lock);
    // A message logged between this and the append below waits in handler() for the lock, so the
    // new capture still gets it.
    if (c.live.isEmpty())
        c.previous = qInstallMessageHandler(&LogCapture::handler);
    c.live.append(this);
    if (m_mode == Quiet)
        ++c.quiet;
}

LogCapture::~LogCapture()
{
    Captures &c = captures();
    std::lock_guard<std::mutex> guard(c.lock);
    c.live.removeOne(this);
    if (m_mode == Quiet)
        --c.quiet;
    if (c.live.isEmpty()) {
        qInstallMessageHandler(c.previous);
        c.previous = nullptr;
    }
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Captures &c = captures();
    // The previous handler is picked under the lock but called after its release, so slow output
    // does not hold up other threads. One Quiet and one PassOn capture give quiet == 1: both
    // record, nothing is passed on.
    QtMessageHandler passOn = nullptr;
    bool recorded = false;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        for (LogCapture *capture : qAsConst(c.live))
            capture->m_messages.append(message);
        recorded = !c.live.isEmpty();
        if (c.quiet == 0)
            passOn = c.previous;
    }
    // A message that arrives after the last capture has gone, from a thread that
    // picked this handler up before, still reaches the default output.
    if (passOn)
        passOn(type, context, message);
    else if (!recorded)
        qt_message_output(type, context, message);
}

QStringList LogCapture::messages() const
{
    std::lock_guard<std::mutex> guard(captures().lock);
    return m_messages;
}

QStringList LogCapture::take()
{
    QStringList taken;
    std::lock_guard<std::mutex> guard(captures().lock);
    // Swapping under one lock loses nothing; messages() followed by clear() could drop a message
    // logged in between.
    taken.swap(m_messages);
    return taken;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(captures().lock);
    m_messages.clear();
}

bool LogCapture::contains(const QString &text) const
{
    return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
    // Counts messages, not occurrences: a message holding the text twice adds one. The match is
    // case-sensitive.
    return messages().filter(text).size();
}

QStringList LogCapture::messagesStartingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : messages()) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

int LogCapture::countStartingWith(const QString &prefix) const
{
    return messagesStartingWith(prefix).size();
}

bool LogCapture::hasMessageStartingWith(const QString &prefix) const
{
    return countStartingWith(prefix) > 0;
}
