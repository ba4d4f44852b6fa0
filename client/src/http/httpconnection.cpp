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
    , m_reader(RequestSizeLimit)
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
    if (!m_reader.read(m_socket))
        return;
    disconnect(m_socket, &QIODevice::readyRead, this, nullptr);
    m_socket->setReadBufferSize(StreamBufferSize);
    m_requestTimer->stop();
    processRequest();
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
    const HttpRequest &request = m_reader.request();
    const QString path = request.path();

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
        QString id = request.cookie(kSessionCookie);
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
            if (request.basicCredentials(&user, &password))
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
    m_reader.request().releaseFields();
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
