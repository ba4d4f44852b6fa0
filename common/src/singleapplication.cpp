#include "common/singleapplication.h"

#include "common/utils.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <unistd.h>

namespace {

// A message is a 32-bit big-endian length and that many bytes of UTF-8; the
// running instance answers with one byte once it has taken it.
constexpr quint32 kMaxMessageSize = 64 * 1024;
constexpr char kAcknowledge = '\x06';

/// A folder only this user can write, so nobody else can take the instance's
/// names first. Qt checks XDG_RUNTIME_DIR's owner and mode, and without it makes
/// a private "runtime-<user>" folder; when neither is usable, the data folder.
QString runtimeDirectory()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    utils::createDataDirectory();
    return utils::dataDirectoryPath();
}

} // namespace

SingleApplication::SingleApplication(int &argc, char **argv, bool gui) : QApplication(argc, argv, gui)
{
    m_lock = std::make_unique<QLockFile>(serverPath() + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // stale only when its process is gone
    if (m_lock->tryLock(0))
        listen();
}

SingleApplication::~SingleApplication() = default;

QString SingleApplication::serverPath()
{
    // One identity per user and installed program file.
    const QByteArray identity =
        QByteArray::number(::getuid()) + '\n' + QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray hash = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex().left(16);
    return runtimeDirectory() + QStringLiteral("/lumivane-") + QString::fromLatin1(hash);
}

void SingleApplication::listen()
{
    QLocalServer::removeServer(serverPath()); // left behind by a crashed run; we hold the lock
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(serverPath())) {
        qWarning() << "SingleApplication: Cannot listen:" << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::acceptConnection);
}

void SingleApplication::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(quint32)))
                return;
            quint32 size = 0;
            socket->peek(reinterpret_cast<char *>(&size), sizeof size);
            size = qFromBigEndian(size);
            if (size > kMaxMessageSize) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(sizeof(quint32) + size))
                return;
            socket->skip(sizeof(quint32));
            const QString message = QString::fromUtf8(socket->read(size));
            socket->write(&kAcknowledge, 1);
            socket->flush();
            socket->disconnectFromServer();
            emit messageReceived(message);
        });
    }
}

bool SingleApplication::sendMessage(const QString &message, int timeout)
{
    if (isPrimary())
        return false;
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    // The running instance may hold the lock but not listen yet: keep trying.
    for (;;) {
        socket.connectToServer(serverPath());
        if (socket.waitForConnected(qMax(0, timeout - int(clock.elapsed()))))
            break;
        if (clock.elapsed() >= timeout)
            return false;
        QThread::msleep(50);
    }
    const QByteArray payload = message.toUtf8();
    const quint32 size = qToBigEndian(quint32(payload.size()));
    socket.write(reinterpret_cast<const char *>(&size), sizeof size);
    socket.write(payload);
    if (!socket.waitForBytesWritten(qMax(1, timeout - int(clock.elapsed()))))
        return false;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(qMax(1, timeout - int(clock.elapsed()))))
            return false;
    }
    char reply = 0;
    return socket.read(&reply, 1) == 1 && reply == kAcknowledge;
}
