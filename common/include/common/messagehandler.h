#pragma once

#include "common/singleton.h"

#include <QDate>
#include <QMutex>
#include <QObject>
#include <QString>

/// Where the log goes and how large it may grow. Installed as a whole.
struct LogOptions
{
    QString directory;                  ///< empty: the data directory
    qint64 sizeLimit = 2 * 1024 * 1024; ///< a file of this size is deleted before the next message
};

/// The program's message handler: appends every debug, warning and critical
/// message to the size-limited log file; a fatal message shows an error box and
/// ends the process.
class MessageHandler : public QObject, public utils::Singleton<MessageHandler>
{
    Q_OBJECT

public:
    /// Sets the log options and routes the toolkit's messages to the handler.
    static void install(const LogOptions &options);

    /// The log file the handler writes ("<dir>/<program base name>.log").
    QString fileName() const { return m_logPath; }

    void write(const QString &text);
    [[noreturn]] void fatal(const QString &text);

    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    friend class utils::Singleton<MessageHandler>;
    MessageHandler();

    static void messageCallback(QtMsgType type, const QMessageLogContext &context, const QString &text);
    [[noreturn]] void showFatalBoxAndTerminate(const QString &text);

    bool m_fatalInProgress = false;
    QMutex m_writeLock; ///< held only while one message is appended to the file
    QString m_logPath;  ///< set once, by the constructor
    QDate m_lastDate;   ///< guarded by m_writeLock
};
