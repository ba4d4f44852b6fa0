#include "http/httpserver.h"

#include "http/httpconnection.h"
#include "http/httplingeringclose.h"
#include "http/httpresponse.h"
#include "http/httpservercontext.h"
#include "settings.h"

#include <QDebug>
#include <QHostInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

HttpServer::HttpServer(QObject *parent) : QTcpServer(parent), m_context(std::make_shared<HttpServerContext>())
{
    m_context->setServer(this);
    m_sessionTimer.setInterval(300);
    connect(&m_sessionTimer, &QTimer::timeout, this, &HttpServer::checkExpiredSessions);
    if (!loadAccessRules(QStringLiteral(":/www/.access")))
        qWarning() << "HttpServer: Unable to load access rules, static files won't be accessible";
}

HttpServer::~HttpServer()
{
    // Must come first: the context posts to the server under the same lock that this call takes,
    // so once it returns no connection thread can reach the object being destroyed.
    m_context->setServer(nullptr);
    if (!m_connections.isEmpty()) {
        qWarning() << "HttpServer: Destroying server with active connections";
        m_context->abortConnections();
    }
    // A connection thread may still be running; it must not be deleted with the
    // server. Released, it deletes itself when its connection has ended.
    const QList<QThread *> threads = findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly);
    for (QThread *thread : threads) {
        if (thread->isRunning())
            thread->setParent(nullptr);
    }
}

bool HttpServer::isActive() const
{
    return isListening() || m_stopping;
}

int HttpServer::connectionCount() const
{
    return m_context->openConnectionCount();
}

bool HttpServer::authEnabled() const
{
    return m_context->authEnabled();
}

int HttpServer::sessionLifetime() const
{
    return m_context->sessionLifetime();
}

HttpServer::AccessMode HttpServer::accessMode(const QString &path) const
{
    return m_context->accessMode(path);
}

QString HttpServer::createSession(const QString &user, const QString &password)
{
    return m_context->createSession(user, password);
}

bool HttpServer::hasSession(const QString &id) const
{
    return m_context->hasSession(id);
}

void HttpServer::removeSession(const QString &id)
{
    m_context->removeSession(id);
}

bool HttpServer::loadAccessRules(const QString &path)
{
    return m_context->loadAccessRules(path);
}

void HttpServer::setCameraControl(const std::shared_ptr<HttpCameraControl> &control)
{
    m_context->setCameraControl(control);
}

std::shared_ptr<HttpCameraControl> HttpServer::cameraControl() const
{
    return m_context->cameraControl();
}

bool HttpServer::start(quint16 port)
{
    if (isListening()) {
        qDebug() << "HttpServer: Server already started";
        return true;
    }

    // The login as configured, whatever the port: the settings dialog's test
    // of a port not stored yet is no moment to let anybody in.
    Settings settings;
    if (settings.httpAuthEnabled())
        m_context->configure(true, settings.httpUser(), settings.httpPasswordHash());
    else
        m_context->configure(false, QString(), QString());
    const QString machine = QHostInfo::localHostName();
    m_context->setAllowedHosts(settings.httpAllowedHosts() << machine << machine + QStringLiteral(".local"));
    const quint16 listenPort = port != 0 ? port : settings.httpPort();
    const QString bind = settings.httpBindAddress();
    const QHostAddress address = bind.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(bind);
    if (address.isNull()) {
        // Never every interface instead of the one asked for.
        qWarning() << "HttpServer: Invalid listening address:" << bind;
        return false;
    }

    m_context->clearSessions();
    m_stopping = false;

    if (!listen(address, listenPort)) {
        qWarning().noquote() << "HttpServer: Couldn't start listening on port" << listenPort
                             << (bind.isEmpty() ? QString() : QStringLiteral("of ") + bind);
        return false;
    }
    m_context->markStarted();
    qDebug() << "HttpServer: Server started";
    return true;
}

void HttpServer::stop()
{
    if (m_stopping) {
        qDebug() << "HttpServer: Server is already being stopped";
    } else if (isListening()) {
        close();
        // With no connection left, nothing would report an end later, so stopped() is emitted
        // here; otherwise connectionDestroyed() emits it after the last one.
        if (m_connections.isEmpty()) {
            qDebug() << "HttpServer: Server stopped";
            emit stopped();
        } else {
            qDebug().nospace() << "HttpServer: Aborting " << m_connections.size() << " connection(s)";
            m_stopping = true;
            m_context->abortConnections();
        }
    } else {
        qDebug() << "HttpServer: Server is not started";
    }
}

void HttpServer::abort()
{
    close();
    if (!m_connections.isEmpty()) {
        qDebug().nospace() << "HttpServer: Aborting " << m_connections.size() << " connection(s)";
        m_context->abortConnections();
        // Connections that end from now on are no longer counted.
        m_connections.clear();
        // Frees the slots at once, so a restarted server can admit new clients while the old
        // sockets are still closing.
        m_context->forgetOpenConnections();
    }
    m_sessionTimer.stop();
    // This also cancels a stop() in progress, whose stopped() is then not emitted.
    m_stopping = false;
}

void HttpServer::incomingConnection(qintptr socketDescriptor)
{
    if (m_stopping) {
        // Not reachable while the server is closed; the descriptor is still released.
        QTcpSocket socket;
        if (socket.setSocketDescriptor(socketDescriptor))
            socket.abort();
        return;
    }

    // The limit counts open sockets: a connection whose client is gone frees its
    // slot at once, however long its object takes to go.
    if (m_context->openConnectionCount() >= ConnectionLimit) {
        refuseConnection(socketDescriptor);
        return;
    }

    // The connection ends its thread from its destructor and reports its end to
    // this server through the shared context (see HttpServerContext).
    auto *thread = new QThread(this);
    thread->setObjectName(QStringLiteral("HttpConnection")); // as top -H and debuggers show it
    auto *connection = new HttpConnection(socketDescriptor, this);
    // moveToThread() refuses an object that has a parent, so the connection must not become a
    // child of the server.
    connection->moveToThread(thread);
    connect(connection, &HttpConnection::finished, connection, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The call waits in the new thread's queue until its event loop runs, so initialize() executes
    // there and not on the server's thread.
    QMetaObject::invokeMethod(connection, "initialize", Qt::QueuedConnection);

    // The id is read before start(), while no other thread is using the connection.
    m_connections.insert(connection->id());
    if (!m_sessionTimer.isActive())
        m_sessionTimer.start();
    thread->start(QThread::InheritPriority);
}

void HttpServer::refuseConnection(qintptr socketDescriptor)
{
    qDebug() << "HttpServer: Connections limit exceeded";
    auto *socket = new QTcpSocket(this);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        // A socket that did not take the descriptor will not emit disconnected(), so it is deleted
        // directly.
        delete socket;
        return;
    }
    socket->write(HttpResponse(503).headerBytes());
    HttpLingeringClose::start(socket);
}

void HttpServer::checkExpiredSessions()
{
    // False means no session is left; the next accepted connection starts the timer again.
    if (!m_context->expireSessions(QDateTime::currentDateTimeUtc()))
        m_sessionTimer.stop();
}

// Invoked by name from the context's unregisterConnection(), so renaming this slot or changing its
// argument type breaks the link at run time without a compile error.
void HttpServer::connectionDestroyed(quint64 id)
{
    // A connection dropped by abort() is no longer counted.
    if (!m_connections.remove(id))
        return;
    if (!m_connections.isEmpty())
        return;

    m_sessionTimer.stop();
    if (m_stopping) {
        qDebug() << "HttpServer: Server stopped";
        m_stopping = false;
        emit stopped();
    }
}
