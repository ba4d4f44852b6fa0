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
#include "http/httpstatussender.h"

#include <QDebug>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

namespace {

const QString kRootPath = QStringLiteral("/");
const QString kMjpegPath = QStringLiteral("/mjpeg");
const QString kJpegPath = QStringLiteral("/image.jpg");
const QString kSetupPath = QStringLiteral("/setup");
const QString kStatusPath = QStringLiteral("/status.json");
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

bool HttpConnection::isSameOrigin(const HttpRequest &request)
{
    // A browser names the page a request comes from in Origin (else, mostly,
    // in Referer); a client that names none is not a browser sent by a page.
    QString source = request.header(QStringLiteral("origin"));
    if (source.isEmpty())
        source = request.header(QStringLiteral("referer"));
    if (source.isEmpty())
        return true;
    const QUrl url(source.trimmed());
    const QString host = request.header(QStringLiteral("host")).trimmed();
    if (!url.isValid() || url.scheme() != QLatin1String("http") || host.isEmpty())
        return false; // "null" among them: a sandboxed or local page
    QString authority =
        url.host().contains(QLatin1Char(':')) ? QLatin1Char('[') + url.host() + QLatin1Char(']') : url.host();
    if (url.port() != -1 && url.port() != 80)
        authority += QLatin1Char(':') + QString::number(url.port());
    QString ownAuthority = host;
    if (ownAuthority.endsWith(QLatin1String(":80")))
        ownAuthority.chop(3);
    return authority.compare(ownAuthority, Qt::CaseInsensitive) == 0;
}

void HttpConnection::sendTooManyRequests(int seconds)
{
    HttpResponse response(429);
    response.setHeader(QStringLiteral("Retry-After"), QString::number(seconds));
    sendErrorResponse(response);
}

QString HttpConnection::logIn(const HttpRequest &request, int *wait)
{
    *wait = 0;
    QString user;
    QString password;
    if (!request.basicCredentials(&user, &password))
        return QString();
    // One address, however it arrived: an IPv4 client of a dual-stack socket
    // shows as "::ffff:a.b.c.d".
    QHostAddress peer = m_socket->peerAddress();
    bool mapped = false;
    const quint32 ipv4 = peer.toIPv4Address(&mapped);
    if (mapped)
        peer = QHostAddress(ipv4);
    HttpLoginThrottle &throttle = m_server->loginThrottle();
    const QDateTime now = m_server->currentTime();
    *wait = throttle.secondsToWait(peer, now);
    if (*wait > 0) {
        qWarning().noquote() << "HttpConnection: Login refused, too many failures from" << peer.toString();
        return QString();
    }
    const QString id = m_server->createSession(user, password, peer);
    if (id.isEmpty()) {
        const int closed = throttle.recordFailure(peer, now);
        qWarning().noquote().nospace() << "HttpConnection: Failed login from " << peer.toString()
                                       << (closed ? QStringLiteral("; no more tries for %1 s").arg(closed) : QString());
    } else {
        throttle.recordSuccess(peer);
    }
    return id;
}

void HttpConnection::processRequest()
{
    const HttpRequest &request = m_reader.request();
    const QString path = request.path();

    const QString host = request.header(QStringLiteral("host"));
    if (!m_server->isAllowedHost(host)) {
        // Another site's name pointed at this machine, to read it through a
        // visitor's browser.
        qWarning().noquote() << "HttpConnection: Refused a request for host" << host.left(256) << "from"
                             << m_socket->peerAddress().toString();
        throw HttpError(HttpResponse(421));
    }
    if (request.method() == HttpRequest::Post && path == kSetupPath && !isSameOrigin(request)) {
        qWarning().noquote() << "HttpConnection: Refused a form sent from another site:"
                             << request.header(QStringLiteral("origin")).left(256)
                             << request.header(QStringLiteral("referer")).left(256);
        throw HttpError(HttpResponse(403));
    }

    bool loginNeeded = true;
    // The fixed routes need the login as the page does; the rules decide the rest.
    if (path != kRootPath && path != kMjpegPath && path != kJpegPath && path != kSetupPath && path != kStatusPath) {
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
            int wait = 0;
            id = logIn(request, &wait);
            if (wait > 0) {
                sendTooManyRequests(wait);
                return;
            }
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
    else if (path == kStatusPath)
        sender = new HttpStatusSender(this);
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
