#pragma once

// Records the log messages of the process while it lives.

#include <QString>
#include <QStringList>
#include <QtGlobal>

/// Installs a message handler that records every message logged on any thread
/// while the capture lives, and restores the previous handler when it goes.
/// Several captures may live at once: each records every message. A Quiet
/// capture keeps messages out of the test output (expected failures); while
/// only PassOn captures live, messages also reach the previous handler.
/// Create it once the test run has started (in initTestCase or a test function):
/// the test library installs its own handler when the run starts, and that one
/// passes nothing on to a handler installed before it.
class LogCapture
{
public:
    enum Mode { Quiet, PassOn };

    explicit LogCapture(Mode mode = Quiet);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /// Every message recorded so far, oldest first.
    QStringList messages() const;
    /// The recorded messages, which are then forgotten.
    QStringList take();
    void clear();

    /// Whether any message contains `text`.
    bool contains(const QString &text) const;
    /// How many messages contain `text`.
    int count(const QString &text) const;
    /// The messages that start with `prefix`.
    QStringList messagesStartingWith(const QString &prefix) const;
    int countStartingWith(const QString &prefix) const;
    bool hasMessageStartingWith(const QString &prefix) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    const Mode m_mode;
    // The handler appends from any thread. Every access to m_messages holds the
    // lock of the set of live captures (logcapture.cpp) and does nothing but
    // copy, append or clear under it, so a logging thread waits only briefly.
    QStringList m_messages;
};
