#include "common/messagehandler.h"

#include "common/fatalerrorevent.h"
#include "common/utils.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSemaphore>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Replaced as a whole by install(); read by the handler's constructor.
LogOptions g_logOptions;

QtMessageHandler g_previousHandler = nullptr;

// A fatal box needs a real display: on the offscreen and minimal platforms (or
// without a widget application) nobody could ever close it.
bool canShowFatalBox()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

void MessageHandler::install(const LogOptions &options)
{
    g_logOptions = options;
    QtMessageHandler previous = qInstallMessageHandler(&MessageHandler::messageCallback);
    // On a second install() the handler returned is this callback itself; saving it would make
    // late messages call themselves without end.
    if (previous != &MessageHandler::messageCallback)
        g_previousHandler = previous;
}

MessageHandler::MessageHandler()
{
    const QString directory = g_logOptions.directory.isEmpty() ? utils::dataDirectoryPath() : g_logOptions.directory;
    m_logPath = directory + QLatin1Char('/') + utils::programBaseName().toLower() + QStringLiteral(".log");
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (thread() != app->thread())
            moveToThread(app->thread());
    }
}

void MessageHandler::messageCallback(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (isDestroyed()) {
        // Late messages at process exit go to the default output.
        if (g_previousHandler)
            g_previousHandler(type, context, text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(text));
        if (type == QtFatalMsg)
            std::abort();
        return;
    }
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
    case QtWarningMsg:
    case QtCriticalMsg: instance()->write(text); break;
    case QtFatalMsg: instance()->fatal(text);
    default: break;
    }
}

void MessageHandler::write(const QString &text)
{
    QMutexLocker locker(&m_writeLock);
    const QFileInfo info(m_logPath);
    if (info.exists() && info.size() >= g_logOptions.sizeLimit)
        QFile::remove(m_logPath);
    // What the program did, with its folders and addresses: the log is the owner's alone.
    const int fd = utils::openPrivateFile(m_logPath, O_WRONLY | O_APPEND);
    if (fd < 0)
        return;
    QFile logFile;
    if (!logFile.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    {
        QTextStream out(&logFile);
        out.setCodec("UTF-8");
        const QDateTime now = QDateTime::currentDateTime();
        if (now.date() != m_lastDate) {
            out << now.date().toString(QStringLiteral("yyyy-MM-dd")) << "\n\n";
            m_lastDate = now.date();
        }
        out << now.time().toString(QStringLiteral("HH:mm:ss")) << '\t' << text << '\n';
    }
}

void MessageHandler::fatal(const QString &text)
{
    write(text);
    std::fprintf(stderr, "%s\n", qPrintable(text));

    QCoreApplication *app = QCoreApplication::instance();
    if (!canShowFatalBox() || !app)
        std::abort();

    if (QThread::currentThread() != app->thread()) {
        // The box belongs to the GUI thread; this thread waits for the end.
        QCoreApplication::postEvent(this, new FatalErrorEvent(text));
        QSemaphore never;
        never.acquire();
    }
    showFatalBoxAndTerminate(text);
}

void MessageHandler::showFatalBoxAndTerminate(const QString &text)
{
    // Reached when the GUI thread itself hits another fatal message while the box is already up; a
    // second box is not attempted.
    if (m_fatalInProgress)
        std::abort();
    m_fatalInProgress = true;

    QApplication *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    app->installEventFilter(this);
    // Closing the program's windows must not quit the application, since the box still needs its
    // events processed.
    app->setQuitOnLastWindowClosed(false);
    QApplication::closeAllWindows();

    QMessageBox box(QMessageBox::Critical, tr("%1 - Fatal error").arg(QCoreApplication::applicationName()),
                    tr("A fatal error occurred, program cannot continue. We apologize for the inconvenience"),
                    QMessageBox::Close);
    box.setDefaultButton(QMessageBox::Close);
    box.setDetailedText(text);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    box.show();
    while (box.isVisible())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::abort();
}

bool MessageHandler::event(QEvent *e)
{
    if (e->type() == FatalErrorEvent::EventType) {
        // Runs in the GUI thread, so fatal() goes on to the box. With a box already showing, the
        // event is dropped and the posting thread just keeps waiting.
        if (!m_fatalInProgress)
            fatal(static_cast<FatalErrorEvent *>(e)->text());
        return true;
    }
    return QObject::event(e);
}

bool MessageHandler::eventFilter(QObject *watched, QEvent *e)
{
    // While the fatal box is up, timers and network traffic stand still.
    if (e->type() == QEvent::Timer || e->type() == QEvent::SockAct)
        return true;
    return QObject::eventFilter(watched, e);
}
