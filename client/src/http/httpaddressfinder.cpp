// Finds an address under which this computer's web port can really be reached.
#include "http/httpaddressfinder.h"

#include "common/assert.h"
#include "common/error.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

// A public service that answers "GET /" on plain HTTP with the caller's IPv4
// address as the whole body.
const char HttpAddressFinder::kDefaultEchoHost[] = "api.ipify.org";

namespace {

// Sixteen random bytes as 32 hex digits. toHex() writes lowercase, which matchesToken() relies on:
// it folds the received line but not the token.
QByteArray randomToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex();
}

QString foldedApplicationName()
{
    return QCoreApplication::applicationName().trimmed().toCaseFolded();
}

} // namespace

HttpAddressFinder::HttpAddressFinder(QObject *parent)
    : QObject(parent)
    , m_connectionTimer(this)
    , m_echoHost(QString::fromLatin1(kDefaultEchoHost))
{
    m_connectionTimer.setSingleShot(true);
    m_connectionTimer.setInterval(kConnectionTimeout);
    connect(&m_connectionTimer, &QTimer::timeout, this, &HttpAddressFinder::clientConnectionTimeout);
}

HttpAddressFinder::~HttpAddressFinder()
{
    abort();
}

// Takes effect at the next start(), since the echo service is contacted only as the first step of
// a run.
void HttpAddressFinder::setEchoService(const QString &host, quint16 port)
{
    m_echoHost = host;
    m_echoPort = port;
}

void HttpAddressFinder::setListenAddress(const QHostAddress &address)
{
    m_listenAddress = address;
}

// Begins a run that ends with finished(), unless abort() stops it. `port` is both the port
// listened on and the one the candidates are tested on.
bool HttpAddressFinder::start(quint16 port)
{
    if (m_state != Idle) {
        qDebug() << "HttpAddressFinder: Aborting current operations";
        abort();
    }
    // Tried before the old results are forgotten: when an idle finder cannot listen, the lists of
    // its last run survive.
    if (!startServer(port))
        return false;

    forgetRun();
    m_port = port;
    // New tokens for each run and separate ones for each direction, so neither a stale answer nor
    // an echo of the request passes for a reply.
    m_requestToken = randomToken();
    m_replyToken = randomToken();
    updateClientState();
    return true;
}

// Ends a run without emitting finished(), so a caller waiting for that signal must tidy up itself.
// The found addresses are cleared too.
void HttpAddressFinder::abort()
{
    closeClient();
    stopServer();
    forgetRun();
    m_state = Idle;
}

void HttpAddressFinder::forgetRun()
{
    m_localCandidates.clear();
    m_externalCandidates.clear();
    m_localAddresses.clear();
    m_externalAddresses.clear();
    m_currentHost.clear();
    m_testingLocal = false;
}

// Advances the run by one step: Idle starts the echo query, Querying collects candidates and
// starts testing, Testing moves to the next candidate. Normal closes, errors and timeouts all lead
// here, so a failed step yields no address but does not stop the run.
void HttpAddressFinder::updateClientState()
{
    switch (m_state) {
    case Idle:
        m_state = Querying;
        m_headersPending = true;
        connectClient(m_echoHost, m_echoPort);
        break;
    case Querying:
        // Also clears m_response, so the echoed address must have been taken from it before this
        // call.
        closeClient();
        for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
            for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    m_localCandidates.append(entry.ip().toString());
            }
        }
        // The loopback address goes last as a fallback. removeDuplicates() keeps first
        // occurrences, so if an interface already listed it, it stays at that earlier place.
        m_localCandidates.append(QStringLiteral("127.0.0.1"));
        m_localCandidates.removeDuplicates();
        m_externalCandidates.removeDuplicates();
        m_state = Testing;
        takeNextCandidate();
        break;
    case Testing:
        closeClient();
        takeNextCandidate();
        break;
    default: LV_ASSERT(false);
    }
}

// External candidates are tested before local ones, and m_testingLocal records which result list a
// success belongs to.
void HttpAddressFinder::takeNextCandidate()
{
    if (!m_externalCandidates.isEmpty()) {
        m_currentHost = m_externalCandidates.takeFirst();
        m_testingLocal = false;
    } else if (!m_localCandidates.isEmpty()) {
        m_currentHost = m_localCandidates.takeFirst();
        m_testingLocal = true;
    } else {
        m_currentHost.clear();
        // The listener is closed and the state is Idle before finished() goes out, so a receiver
        // can open the port or start a new run at once. Nothing is touched after the signal.
        stopServer();
        m_state = Idle;
        emit finished();
        return;
    }
    connectClient(m_currentHost, m_port);
}

void HttpAddressFinder::connectClient(const QString &host, quint16 port)
{
    closeClient();
    auto *socket = new QTcpSocket(this);
    m_clientSocket = socket;
    connect(socket, &QTcpSocket::connected, this, &HttpAddressFinder::clientSocketConnected);
    connect(socket, &QTcpSocket::disconnected, this, &HttpAddressFinder::clientSocketDisconnected);
    connect(socket, &QTcpSocket::readyRead, this, &HttpAddressFinder::clientSocketReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &HttpAddressFinder::clientSocketError);
    // Covers the whole step, from name lookup to the closing of the connection, since only
    // closeClient() stops the timer.
    m_connectionTimer.start();
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

// The signals are cut before abort(), which would otherwise emit disconnected() and advance the
// run a second time. deleteLater() is needed because this often runs inside one of the socket's
// own signals.
void HttpAddressFinder::closeClient()
{
    if (QTcpSocket *socket = m_clientSocket) {
        m_clientSocket = nullptr;
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
    m_connectionTimer.stop();
    m_response.clear();
}

// Sends the opening line of the step: an HTTP request to the echo service, or the request token to
// a candidate. Signals from a socket that is no longer current are ignored.
void HttpAddressFinder::clientSocketConnected()
{
    QTcpSocket *socket = m_clientSocket;
    if (!socket || sender() != socket)
        return;
    try {
        QByteArray data;
        if (m_state == Querying) {
            const QString host = socket->peerName();
            data = "GET / HTTP/1.1\r\n";
            data += (socket->peerPort() == 80 ? QStringLiteral("Host: %1\r\n").arg(host)
                                              : QStringLiteral("Host: %1:%2\r\n").arg(host).arg(socket->peerPort()))
                        .toLatin1();
            // Without this an HTTP/1.1 service keeps the connection open after its
            // reply, and the reply only counts once the service has closed.
            data += "Connection: close\r\n\r\n";
        } else if (m_state == Testing) {
            data = tokenLine(m_requestToken);
        } else {
            throw Error(QStringLiteral("Unexpeced state")); // sic: the logged text stays as it is
        }
        if (socket->write(data) != data.size())
            throw Error(QStringLiteral("Error writing to socket"));
    } catch (const Error &error) {
        qWarning() << "HttpAddressFinder:" << error;
        updateClientState();
    }
}

// Reached after a completed token exchange and after the abort() in clientSocketError(); both
// finish the current step.
void HttpAddressFinder::clientSocketDisconnected()
{
    if (sender() != m_clientSocket)
        return;
    updateClientState();
}

// Called on each arrival of data and once more at the close, so it must cope with a reply in
// pieces: m_headersPending keeps the position, and an unfinished header line stays in the socket's
// buffer. Once the blank line is seen, m_response holds only the body. Throws when a limit is
// exceeded.
void HttpAddressFinder::readEchoResponse(QTcpSocket *socket)
{
    while (m_headersPending && socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        m_response += line; // counted against the limit, dropped when the header ends
        if (line == "\r\n") {
            m_headersPending = false;
            m_response.clear();
        }
    }
    if (!m_headersPending)
        m_response += socket->readAll();
    if (m_headersPending && socket->bytesAvailable() > kMaxLineLength)
        throw Error(QStringLiteral("Response header line too long"));
    if (m_response.size() > kMaxResponseSize)
        throw Error(QStringLiteral("Response too long"));
}

void HttpAddressFinder::clientSocketReadyRead()
{
    QTcpSocket *socket = m_clientSocket;
    if (!socket || sender() != socket)
        return;
    try {
        if (m_state == Querying) {
            readEchoResponse(socket);
        } else if (m_state == Testing) {
            if (!socket->canReadLine()) {
                // Without a newline yet, the rest may still be on its way; waiting ends once more
                // than a line's limit has piled up.
                if (socket->bytesAvailable() > kMaxLineLength)
                    throw Error(QStringLiteral("Unexpected response data"));
                return;
            }
            // Only a reply with this run's token proves that the connection came back to this
            // listener and not to some other program at that address.
            if (!matchesToken(socket->readLine(kMaxLineLength + 1), m_replyToken))
                throw Error(QStringLiteral("Unexpected response data"));
            if (m_testingLocal)
                m_localAddresses.append(m_currentHost);
            else
                m_externalAddresses.append(m_currentHost);
            socket->disconnectFromHost(); // its disconnected() advances the run
        } else {
            throw Error(QStringLiteral("Unexpected state"));
        }
    } catch (const Error &error) {
        qWarning() << "HttpAddressFinder:" << error;
        updateClientState();
    }
}

// Takes the first group of four dotted numbers and does not check their ranges; a wrong one still
// has to pass the connection test. A body without a match leaves the run with local candidates
// only.
void HttpAddressFinder::takeExternalCandidate()
{
    static const QRegularExpression address(QStringLiteral("(\\d+\\.\\d+\\.\\d+\\.\\d+)"));
    const QRegularExpressionMatch match = address.match(QString::fromUtf8(m_response));
    if (match.hasMatch())
        m_externalCandidates.append(match.captured(1));
}

void HttpAddressFinder::clientSocketError()
{
    QTcpSocket *socket = m_clientSocket;
    if (!socket || sender() != socket)
        return;
    // A connection that was never made, for instance refused or with an unknown host, brings no
    // disconnected() signal, so the run is advanced directly.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        updateClientState();
        return;
    }
    // For the echo query this is the normal end, because the request asked the service to close.
    // Only here is the body complete enough to take an address from.
    if (socket->error() == QAbstractSocket::RemoteHostClosedError) {
        if (m_state == Querying) {
            try {
                readEchoResponse(socket); // whatever came with the close
                takeExternalCandidate();
            } catch (const Error &error) {
                qWarning() << "HttpAddressFinder:" << error;
            }
        }
    } else {
        qWarning() << "HttpAddressFinder: Client socket error:" << socket->errorString();
    }
    socket->abort(); // its disconnected() advances the run
}

// closeClient() has cut the socket's signals, so none of them will advance the run and it has to
// be done here.
void HttpAddressFinder::clientConnectionTimeout()
{
    if (m_clientSocket) {
        qWarning() << "HttpAddressFinder: Connection timed out:" << m_clientSocket->peerName();
        closeClient();
    }
    if (m_state != Idle)
        updateClientState();
}

bool HttpAddressFinder::startServer(quint16 port)
{
    stopServer();
    auto *server = new QTcpServer(this);
    if (!server->listen(m_listenAddress, port)) {
        qWarning() << "HttpAddressFinder: Unable to start local server, port:" << port;
        // Nothing is connected to this server yet, so it can be deleted at once; m_localServer is
        // set only after listening has succeeded.
        delete server;
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, &HttpAddressFinder::incomingConnection);
    m_localServer = server;
    return true;
}

void HttpAddressFinder::stopServer()
{
    if (QTcpServer *server = m_localServer) {
        m_localServer = nullptr;
        disconnect(server, nullptr, this, nullptr);
        server->close();
        server->deleteLater();
    }
    // The member is emptied first and the loop runs over a copy. With their signals cut, the
    // aborted sockets do not reach serverSocketDisconnected().
    const QSet<QTcpSocket *> sockets = m_serverSockets;
    m_serverSockets.clear();
    for (QTcpSocket *socket : sockets) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->deleteLater();
    }
}

void HttpAddressFinder::incomingConnection()
{
    QTcpServer *server = m_localServer;
    if (!server)
        return;
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // The socket starts as a child of the server and would be deleted with it; from here on
        // m_serverSockets tracks its lifetime.
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, this, &HttpAddressFinder::serverSocketDisconnected);
        connect(socket, &QTcpSocket::readyRead, this, &HttpAddressFinder::serverSocketReadyRead);
        m_serverSockets.insert(socket);
    }
}

// The listening side of the test: it answers a line with the right request token with the reply
// token, and aborts on other input.
void HttpAddressFinder::serverSocketReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket || !m_serverSockets.contains(socket))
        return;
    try {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxLineLength)
                throw Error(QStringLiteral("Unexpected request data"));
            return;
        }
        if (!matchesToken(socket->readLine(kMaxLineLength + 1), m_requestToken))
            throw Error(QStringLiteral("Unexpected request data"));
        const QByteArray reply = tokenLine(m_replyToken);
        if (socket->write(reply) != reply.size())
            throw Error(QStringLiteral("Error writing to socket"));
        // Unlike abort(), this sends the buffered reply before it closes.
        socket->disconnectFromHost();
    } catch (const Error &error) {
        qDebug() << "HttpAddressFinder:" << error;
        socket->abort();
    }
}

void HttpAddressFinder::serverSocketDisconnected()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    // remove() returns false for a socket already dropped, so each one is scheduled for deletion
    // once.
    if (!socket || !m_serverSockets.remove(socket))
        return;
    disconnect(socket, nullptr, this, nullptr);
    socket->deleteLater();
}

// The final newline is what lets canReadLine() succeed on the other side.
QByteArray HttpAddressFinder::tokenLine(const QByteArray &token)
{
    return QCoreApplication::applicationName().toUtf8() + ' ' + token + '\n';
}

// Letter case and surrounding white space do not count, so a line ending in "\r\n" matches too.
bool HttpAddressFinder::matchesToken(const QByteArray &line, const QByteArray &token)
{
    const QString expected = foldedApplicationName() + QLatin1Char(' ') + QString::fromLatin1(token);
    return QString::fromUtf8(line).trimmed().toCaseFolded() == expected;
}
