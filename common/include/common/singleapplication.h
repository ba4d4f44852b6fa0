#pragma once

#include <QApplication>
#include <QLockFile>
#include <QString>

#include <memory>

class QLocalServer;

/// A widget application of which one instance runs per user and installed
/// program file. The first instance owns a lock file and listens on a local
/// socket in the user's runtime folder; later instances hand it a message.
class SingleApplication : public QApplication
{
    Q_OBJECT

public:
    SingleApplication(int &argc, char **argv, bool gui = true);
    ~SingleApplication() override;

    /// Sends `message` to the running instance; true when it was received
    /// within `timeout` milliseconds. False in the instance that runs first.
    bool sendMessage(const QString &message, int timeout = 5000);

    /// True when this process is the running instance.
    bool isPrimary() const { return m_server != nullptr; }

    /// The local socket path shared by the instances of this program.
    static QString serverPath();

signals:
    void messageReceived(const QString &message);

private:
    void listen();
    void acceptConnection();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
