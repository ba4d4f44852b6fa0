// nginx for tests: configuration, start-up, fault upstreams and shutdown.

#include "nginxserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

#include <vector>

namespace {

const char NginxProgram[] = "/usr/sbin/nginx";
const char OpensslProgram[] = "/usr/bin/openssl";
const char ReadyPath[] = "/.nginxserver-ready";
constexpr int StartAttempts = 5;
constexpr int StartLimitMs = 20000;

QString quoted(const QString &path)
{
    return QLatin1Char('"') + path + QLatin1Char('"');
}

} // namespace

/// The upstream of one fault location: a loopback listener in the test's
/// thread that misbehaves in the chosen way.
class FaultUpstream
{
public:
    explicit FaultUpstream(NginxServer::Fault fault) : m_fault(fault)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    int hits() const { return m_hits; }

private:
    void accept(QTcpSocket *socket)
    {
        ++m_hits;
        // Sockets are children of the listener and go with it.
        if (m_fault == NginxServer::Stall)
            return;
        auto request = std::make_shared<QByteArray>();
        const bool endless = m_fault == NginxServer::EndlessBody;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, endless] {
            request->append(socket->readAll());
            if (!request->contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            if (endless) {
                // More whenever what was written has gone out, for as long as
                // the other side reads.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                              "Connection: close\r\n\r\n");
                const auto more = [socket] {
                    if (socket->bytesToWrite() < 256 * 1024)
                        socket->write(QByteArray(64 * 1024, 'x'));
                };
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
                more();
                return;
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: 1048576\r\nConnection: close\r\n\r\n");
            socket->write(QByteArray(65536, 'x'));
            socket->disconnectFromHost(); // after the bytes above are out
        });
    }

    NginxServer::Fault m_fault;
    QTcpServer m_server;
    int m_hits = 0;
};

NginxServer::NginxServer(const QString &documentRoot) : m_documentRoot(QFileInfo(documentRoot).absoluteFilePath())
{}

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::isInstalled()
{
    return QFileInfo(QLatin1String(NginxProgram)).isExecutable()
        && QFileInfo(QLatin1String(OpensslProgram)).isExecutable();
}

void NginxServer::setCredentials(const QString &userName, const QString &password)
{
    m_userName = userName;
    m_password = password;
}

void NginxServer::addFault(const QString &path, Fault fault)
{
    m_faults.insert(path, std::make_shared<FaultUpstream>(fault));
}

int NginxServer::faultHits(const QString &path) const
{
    const auto upstream = m_faults.value(path);
    return upstream ? upstream->hits() : 0;
}

QString NginxServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

bool NginxServer::writePasswordFile()
{
    QProcess openssl;
    openssl.start(QLatin1String(OpensslProgram),
                  {QStringLiteral("passwd"), QStringLiteral("-5"), QStringLiteral("-stdin")});
    openssl.write(m_password.toUtf8() + '\n');
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl passwd failed: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    const QByteArray hash = openssl.readAllStandardOutput().trimmed();
    QFile file(m_prefix.filePath(QStringLiteral("htpasswd")));
    if (!file.open(QIODevice::WriteOnly) || file.write(m_userName.toUtf8() + ':' + hash + '\n') < 0) {
        m_error = QStringLiteral("Couldn't write the password file");
        return false;
    }
    return true;
}

bool NginxServer::writeConfiguration(const QString &readyToken)
{
    const QString prefix = m_prefix.path();
    QString locations;
    for (auto it = m_faults.cbegin(); it != m_faults.cend(); ++it) {
        locations += QStringLiteral("        location = %1 {\n"
                                    "            proxy_pass http://127.0.0.1:%2;\n"
                                    "            proxy_buffering off;\n"
                                    "            proxy_read_timeout 3600s;\n"
                                    "        }\n")
                         .arg(it.key())
                         .arg(it.value()->port());
    }

    const QString authentication = m_userName.isNull()
        ? QString()
        : QStringLiteral("        auth_basic \"Test\";\n        auth_basic_user_file %1;\n")
              .arg(quoted(prefix + QStringLiteral("/htpasswd")));

    // One process, no workers: it keeps the test's user, so it can read the
    // test's private folders (workers would drop to an unprivileged user).
    const QString configuration = QStringLiteral("daemon off;\n"
                                                 "master_process off;\n"
                                                 "pid \"%1/nginx.pid\";\n"
                                                 "error_log \"%1/error.log\" info;\n"
                                                 "events { worker_connections 128; }\n"
                                                 "http {\n"
                                                 "    access_log \"%1/access.log\";\n"
                                                 "    client_body_temp_path \"%1/client_body\";\n"
                                                 "    proxy_temp_path \"%1/proxy\";\n"
                                                 "    fastcgi_temp_path \"%1/fastcgi\";\n"
                                                 "    uwsgi_temp_path \"%1/uwsgi\";\n"
                                                 "    scgi_temp_path \"%1/scgi\";\n"
                                                 "    default_type application/octet-stream;\n"
                                                 "    server {\n"
                                                 "        listen 127.0.0.1:%2;\n"
                                                 "        root %3;\n"
                                                 "%4"
                                                 "        location = %5 { auth_basic off; return 200 \"%6\"; }\n"
                                                 "%7"
                                                 "    }\n"
                                                 "}\n")
                                      .arg(prefix, QString::number(m_port), quoted(m_documentRoot), authentication,
                                           QLatin1String(ReadyPath), readyToken, locations);
    QFile file(m_prefix.filePath(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(configuration.toUtf8()) < 0) {
        m_error = QStringLiteral("Couldn't write the nginx configuration");
        return false;
    }
    return true;
}

bool NginxServer::start()
{
    if (!m_prefix.isValid()) {
        m_error = QStringLiteral("Couldn't create the nginx prefix folder");
        return false;
    }
    for (auto it = m_faults.cbegin(); it != m_faults.cend(); ++it) {
        if (!it.value()->isListening()) {
            m_error = QStringLiteral("Couldn't listen for the fault location ") + it.key();
            return false;
        }
    }
    if (!m_userName.isNull() && !writePasswordFile())
        return false;

    const QString readyToken = QUuid::createUuid().toString(QUuid::WithoutBraces);
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        // A port free now may be taken before nginx binds it; then try another.
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) {
                m_error = QStringLiteral("No free loopback port");
                return false;
            }
            m_port = probe.serverPort();
        }
        if (!writeConfiguration(readyToken))
            return false;
        QFile::remove(m_prefix.filePath(QStringLiteral("error.log")));
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QLatin1String(NginxProgram),
                        {QStringLiteral("-p"), m_prefix.path() + QLatin1Char('/'), QStringLiteral("-c"),
                         m_prefix.filePath(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
                         m_prefix.filePath(QStringLiteral("error.log"))});
        if (!m_process.waitForStarted(30000)) {
            m_error = QStringLiteral("Couldn't start nginx: ") + m_process.errorString();
            return false;
        }
        bool portTaken = false;
        if (waitUntilReady(readyToken, &portTaken))
            return true;
        stop();
        if (!portTaken)
            return false;
    }
    m_error = QStringLiteral("No loopback port could be bound");
    return false;
}

bool NginxServer::waitUntilReady(const QString &readyToken, bool *portTaken)
{
    const QDeadlineTimer deadline(StartLimitMs);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning) {
            QFile log(m_prefix.filePath(QStringLiteral("error.log")));
            log.open(QIODevice::ReadOnly);
            const QByteArray text = log.readAll() + m_process.readAll();
            *portTaken = text.contains("Address already in use");
            m_error = QStringLiteral("nginx ended: ") + QString::fromLocal8Bit(text);
            return false;
        }
        // Our own nginx answers the token; anything else on the port does not.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(2000)) {
            socket.write(QByteArray("GET ") + ReadyPath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
            QByteArray reply;
            while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
                reply += socket.readAll();
            reply += socket.readAll();
            if (reply.startsWith("HTTP/1.1 200") && reply.contains(readyToken.toLatin1()))
                return true;
        }
        // Not listening yet: wait a little, but return at once if nginx ends.
        m_process.waitForFinished(50);
    }
    m_error = QStringLiteral("nginx did not answer within %1 ms").arg(StartLimitMs);
    return false;
}

void NginxServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}
