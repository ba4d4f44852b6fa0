#pragma once

#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <memory>

class HttpCameraControl;
class HttpServerContext;

/// The embedded web server's listening side, on the GUI thread.
///
/// Accepts up to 64 connections at once on every local IPv4 and IPv6 address and
/// runs each as an HttpConnection on a thread of its own; the 65th client gets a
/// bare 503 reply. Holds the login configuration read at start, the access rules
/// of the web files (":/www/.access") and the login sessions; those live in an
/// HttpServerContext shared with the connection threads.
class HttpServer : public QTcpServer
{
    Q_OBJECT

public:
    enum AccessMode { Public = 0, Restricted = 1, NoAccess = 2 };
    Q_ENUM(AccessMode)

    static constexpr int ConnectionLimit = 64;

    explicit HttpServer(QObject *parent = nullptr);
    ~HttpServer() override;

    /// Listening, or still waiting for connections to end after stop().
    bool isActive() const;

    bool authEnabled() const;
    /// Minutes a session stays valid after its creation.
    int sessionLifetime() const;
    AccessMode accessMode(const QString &path) const;
    QString createSession(const QString &user, const QString &password);
    bool hasSession(const QString &id) const;
    void removeSession(const QString &id);
    bool loadAccessRules(const QString &path);

    /// The camera side seen by the web pages and streams; may be null. Shared with
    /// the connections, which keep it alive while they run. See HttpCameraControl.
    void setCameraControl(const std::shared_ptr<HttpCameraControl> &control);
    std::shared_ptr<HttpCameraControl> cameraControl() const;

    /// The state shared with the connection threads.
    std::shared_ptr<HttpServerContext> context() const { return m_context; }

    /// Number of connections whose socket is open, the number the limit applies to.
    int connectionCount() const;

public slots:
    /// Starts listening on the settings' address ("HTTP/BindAddress", every
    /// interface when empty) with the settings' login and allowed host names.
    /// Port 0 is the settings' port; any other port is listened on instead.
    bool start(quint16 port = 0);
    /// Stops listening and ends every connection; stopped() follows when the last
    /// one has gone.
    void stop();
    /// Stops listening and ends every connection at once, without stopped().
    void abort();

signals:
    void stopped();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void checkExpiredSessions();
    void connectionDestroyed(quint64 id);

private:
    void refuseConnection(qintptr socketDescriptor);

    // Connections not yet destroyed, which stop() waits for. They are known by a
    // serial number rather than their address: a connection is destroyed on its
    // own thread and the news reaches this thread later, by which time a new
    // connection may occupy the same address.
    QSet<quint64> m_connections;
    bool m_stopping = false;
    std::shared_ptr<HttpServerContext> m_context;
    QTimer m_sessionTimer;
};
