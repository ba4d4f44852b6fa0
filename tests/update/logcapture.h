#pragma once

// Collects the messages logged while it lives, so a test can check the text a
// failure logged and keep expected failures out of the test output.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

class LogCapture
{
public:
    LogCapture() { m_previous = qInstallMessageHandler(&LogCapture::handler); }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        messagesRef().clear();
    }

    QStringList messages() const
    {
        QMutexLocker locker(&mutex());
        return messagesRef();
    }

    bool contains(const QString &text) const
    {
        for (const QString &message : messages()) {
            if (message.contains(text))
                return true;
        }
        return false;
    }

    void clear()
    {
        QMutexLocker locker(&mutex());
        messagesRef().clear();
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&mutex());
        messagesRef().append(message);
    }
    static QStringList &messagesRef()
    {
        static QStringList list;
        return list;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }

    QtMessageHandler m_previous = nullptr;
};
