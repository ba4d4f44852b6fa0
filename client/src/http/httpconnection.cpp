#include "http/httpconnection.h"

#include "http/httperror.h"
#include "http/httpfilesender.h"
#include "http/httpjpegsender.h"
#include "http/httplingeringclose.h"
#include "http/httpmjpegsender.h"
#include "http/httpresponse.h"
#include "http/httpsender.h"
#include "http/httpserver.h"
#include "http/httpservercontext.h"
#include "http/httpsetupsender.h"

#include <QDebug>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace {

const QString kRootPath = QStringLiteral("/");
const QString kMjpegPath = QStringLiteral("/mjpeg");
const QString kJpegPath = QStringLiteral("/image.jpg");
const QString kSetupPath = QStringLiteral("/setup");
const QString kSessionCookie = QStringLiteral("session-id");

} // namespace

HttpConnection::HttpConnection(qintptr socketDescriptor, HttpServer *server)
    : m_socket(new QTcpSocket(this))
    , m_requestTimer(new QTimer(this))
    , m_server(server->context())
    , m_socketDescriptor(socketDescriptor)
    , m_id(m_server->registerConnection(this))
{
    connect(m_socket, &QIODevice::readyRead, this, &HttpConnection::socketReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpConnection::socketDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpConnection::socketError);
    connect(m_requestTimer, &QTimer::timeout, this, &HttpConnection::requestTimeout);
    m_requestTimer->setInterval(RequestTimeout);
    m_requestTimer->setSingleShot(true);
}

HttpConnection::~HttpConnection()
{
    // The sender and its frame sink go first, so that once the server hears of
    // this connection's end nothing of it is attached to a device any more.
    qDeleteAll(findChildren<HttpSender *>(QString(), Qt::FindDirectChildrenOnly));
    // While still whole: leave the register (no abort can be queued to this
    // object any more) and tell the server; then let the thread end.
    m_server->unregisterConnection(m_id);
    if (QThread::currentThread() == thread())
        thread()->quit();
}

void HttpConnection::initialize()
{
    if (!m_socket->setSocketDescriptor(m_socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        qWarning() << "HttpConnection: Couldn't open socket:" << m_socket->errorString();
        ::close(int(m_socketDescriptor));
        emit finished();
        return;
    }
    m_socket->setReadBufferSize(RequestBufferSize);
    m_requestTimer->start();
}

void HttpConnection::abort()
{
    qDebug() << "HttpConnection: Aborting...";
    m_socket->abort();
}

void HttpConnection::sendErrorResponse(const HttpResponse &response)
{
    // One reply per connection: nothing more is read once it is on its way. The
    // rest of the request may still be arriving; it is dropped while the socket
    // closes, so the client gets the reply rather than a reset.
    disconnect(m_socket, &QIODevice::readyRead, this, nullptr);
    m_requestTimer->stop();
    m_socket->write(response.headerBytes());
    HttpLingeringClose::start(m_socket);
}

void HttpConnection::socketReadyRead()
{
    try {
        readRequest();
    } catch (const HttpError &error) {
        qDebug() << "HttpConnection: Error processing request" << error;
        sendErrorResponse(error.response());
    } catch (const Error &error) {
        qWarning() << "HttpConnection: Error processing request" << error;
        m_socket->abort();
    }
}

void HttpConnection::readRequest()
{
    bool complete = false;

    if (m_remaining == 0) {
        // Lines after the empty one belong to the body and stay in the socket.
        // The size is checked line by line, and against a line still missing its
        // end, so an oversized block is refused before it is all in memory, let
        // alone parsed.
        while (m_socket->canReadLine() && !m_buffer.endsWith("\r\n\r\n")) {
            const QByteArray line = m_socket->readLine();
            m_buffer += line;
            m_total += line.size();
            if (m_total >= RequestSizeLimit)
                throw HttpError(HttpResponse(413));
        }
        if (!m_buffer.endsWith("\r\n\r\n") && m_total + m_socket->bytesAvailable() >= RequestSizeLimit)
            throw HttpError(HttpResponse(413));
        if (m_buffer.endsWith("\r\n\r\n")) {
            if (!m_request.parseHeader(m_buffer))
                throw Error(QStringLiteral("Invalid request header"));
            m_buffer.clear();

            if (m_request.method() == HttpRequest::Post) {
                if (m_request.header(QStringLiteral("content-type")).toCaseFolded()
                    != QLatin1String("application/x-www-form-urlencoded"))
                    throw HttpError(HttpResponse(501));
                if (!m_request.hasHeader(QStringLiteral("content-length")))
                    throw HttpError(HttpResponse(411));
                bool ok = false;
                m_remaining = m_request.header(QStringLiteral("content-length")).toInt(&ok);
                if (!ok)
                    m_remaining = 0;
            }
            complete = m_remaining == 0;
        }
    }

    // A negative length never completes; the request timer ends such a request.
    if (m_remaining > 0) {
        // What has arrived, never the claimed length: reading asks for a buffer
        // of the size requested.
        const QByteArray data = m_socket->read(qMin<qint64>(m_remaining, m_socket->bytesAvailable()));
        m_buffer += data;
        m_total += data.size();
        m_remaining -= data.size();
        if (m_remaining == 0) {
            m_request.parseBody(m_buffer);
            m_buffer.clear();
            complete = true;
        }
    }

    if (m_total >= RequestSizeLimit)
        throw HttpError(HttpResponse(413));

    if (complete) {
        disconnect(m_socket, &QIODevice::readyRead, this, nullptr);
        m_socket->setReadBufferSize(StreamBufferSize);
        m_requestTimer->stop();
        processRequest();
    }
}

bool HttpConnection::readBasicCredentials(QString *user, QString *password) const
{
    const QStringList parts =
        m_request.header(QStringLiteral("authorization")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.first().toCaseFolded() != QLatin1String("basic"))
        return false;
    const QByteArray decoded = QByteArray::fromBase64(parts.last().toLatin1());
    const int colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    *user = QString::fromLatin1(decoded.left(colon));
    *password = QString::fromLatin1(decoded.mid(colon + 1));
    return true;
}

void HttpConnection::sendUnauthorized(bool stale)
{
    HttpResponse response(401);
    response.setHeader(QStringLiteral("WWW-Authenticate"),
                       QStringLiteral("Basic realm=\"Server requires authorization\""));
    if (stale)
        response.addCookie(HttpCookie(kSessionCookie, QStringLiteral("invalid"), 0));
    sendErrorResponse(response);
}

void HttpConnection::processRequest()
{
    const QString path = m_request.path();

    bool loginNeeded = true;
    if (path != kRootPath && path != kMjpegPath && path != kJpegPath && path != kSetupPath) {
        switch (m_server->accessMode(path)) {
        case HttpServer::Public: loginNeeded = false; break;
        case HttpServer::Restricted: break;
        case HttpServer::NoAccess: throw HttpError(HttpResponse(404));
        }
    }

    QList<HttpCookie> cookies;
    if (loginNeeded && m_server->authEnabled()) {
        QString id = m_request.cookie(kSessionCookie);
        if (id.toCaseFolded() == QLatin1String("invalid"))
            id.clear();

        if (!id.isEmpty()) {
            if (!m_server->hasSession(id)) {
                sendUnauthorized(true);
                return;
            }
        } else {
            QString user;
            QString password;
            if (readBasicCredentials(&user, &password))
                id = m_server->createSession(user, password);
            if (id.isEmpty()) {
                sendUnauthorized(false);
                return;
            }
            cookies.append(HttpCookie(kSessionCookie, id, m_server->sessionLifetime() * 60));
        }
    }

    HttpSender *sender;
    if (path == kMjpegPath)
        sender = new HttpMjpegSender(this);
    else if (path == kJpegPath)
        sender = new HttpJpegSender(this);
    else if (path == kSetupPath)
        sender = new HttpSetupSender(this);
    else
        sender = new HttpFileSender(path, this);
    sender->setCookies(cookies);
    sender->start();
    // The senders read the request's fields in start() only; a stream runs for
    // hours and need not keep them.
    m_request.releaseFields();
}

void HttpConnection::requestTimeout()
{
    qDebug() << "HttpConnection: Request timed out";
    m_socket->disconnectFromHost();
}

void HttpConnection::socketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    qWarning() << "HttpConnection: Socket error:" << m_socket->errorString();
    m_socket->abort();
}

void HttpConnection::socketDisconnected()
{
    // The slot is free now, not only once this object and its thread are gone:
    // that news reaches the server later, the later the busier the machine.
    m_server->connectionClosed(m_id);
    disconnect(m_socket, nullptr, this, nullptr);
    emit finished();
}
