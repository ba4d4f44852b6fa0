#pragma once

#include "http/httpframecache.h"
#include "http/httploginthrottle.h"
#include "http/httpserver.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class HttpCameraControl;
class HttpConnection;

/// The part of the web server that its connection threads share: the login
/// configuration, the access rules, the login sessions, the camera control, the
/// encoded frames, the register of live connections and the figures of the
/// status route (streams open, time since the start).
///
/// The server owns it through a shared pointer and every connection holds one too,
/// so a connection that outlives an aborted or destroyed server still reads valid
/// data (its sessions then belong to nobody). Every method is thread-safe: the
/// configuration, the rules and the sessions are read and written under one
/// mutex, held only for the copy or lookup itself; the register has its own.
///
/// The server and its connections never connect signals to each other: a
/// connection is destroyed on its own thread, the server on the GUI thread, and
/// the toolkit's disconnection of one while the other is being destroyed is not
/// safe. They reach each other through the register instead, whose lock keeps
/// the object that is posted to alive while the event is posted.
class HttpServerContext
{
public:
    HttpServerContext();

    static constexpr int SessionLimit = 16;
    static constexpr int SessionLifetimeMinutes = 720;
    /// Milliseconds a stream may keep a part waiting while its socket accepts no
    /// byte; then the stream is ended.
    static constexpr int DefaultStreamStallTimeout = 30000;
    /// Milliseconds a still waits for a frame before it gives up.
    static constexpr int DefaultStillFrameTimeout = 10000;
    /// The system's send buffer of a stream socket, in bytes: room for a few
    /// parts of a detailed 720x576 picture.
    static constexpr int DefaultStreamSendBufferSize = 262144;

    /// Sets the login configuration: the user name (stored case-folded) and
    /// the password's hash (utils::PasswordHash). With either empty nobody can
    /// log in.
    void configure(bool authEnabled, const QString &user, const QString &passwordHash);
    bool authEnabled() const;

    /// The names besides IP literals and "localhost" that a request's Host may
    /// give (this machine's name, its ".local" name, the user's own list); any
    /// other name is another site's, pointed at this machine (DNS rebinding).
    void setAllowedHosts(const QStringList &names);
    /// True for a Host header (with or without a port) this server answers: an
    /// IP literal, "localhost", an allowed name, or none at all.
    bool isAllowedHost(const QString &host) const;

    /// The clock sessions and the login brake go by; tests set their own
    /// before the server starts.
    void setClock(std::function<QDateTime()> clock);
    QDateTime currentTime() const;
    HttpLoginThrottle &loginThrottle() { return m_loginThrottle; }
    int sessionLifetime() const { return SessionLifetimeMinutes; }

    HttpServer::AccessMode accessMode(const QString &path) const;
    /// Reads a rules file; on failure logs a warning and keeps the rules as they were.
    bool loadAccessRules(const QString &path);

    /// A session identifier when the credentials match (the user name in any
    /// letter case, the password against its hash), otherwise an empty string.
    /// Credentials that opened a session that still lives get that session
    /// again when they come from the same `peer` (a client may send them with
    /// every request), without checking the password once more. With the
    /// session limit reached the oldest session is dropped.
    QString createSession(const QString &user, const QString &password, const QHostAddress &peer = QHostAddress());
    /// True for a session that exists and has not outlived its lifetime (an
    /// expired one goes at once, whether or not the expiry timer ran).
    bool hasSession(const QString &id);
    void removeSession(const QString &id);
    void clearSessions();
    int sessionCount() const;
    /// Removes the sessions created a lifetime or more before `now`; true when
    /// sessions remain.
    bool expireSessions(const QDateTime &now);

    void setCameraControl(const std::shared_ptr<HttpCameraControl> &control);
    std::shared_ptr<HttpCameraControl> cameraControl() const;

    /// The JPEG encodings shared by the frame senders (thread-safe itself).
    HttpFrameCache &frameCache() { return m_frameCache; }

    /// The senders' time limits, read when a sender starts; tests shorten them.
    void setStreamStallTimeout(int ms) { m_streamStallTimeout = ms; }
    int streamStallTimeout() const { return m_streamStallTimeout; }
    void setStillFrameTimeout(int ms) { m_stillFrameTimeout = ms; }
    int stillFrameTimeout() const { return m_stillFrameTimeout; }
    /// The system's send buffer asked for on stream sockets (the system may
    /// round it); tests make it tiny so that parts leave in pieces.
    void setStreamSendBufferSize(int bytes) { m_streamSendBufferSize = bytes; }
    int streamSendBufferSize() const { return m_streamSendBufferSize; }

    /// A still gave up waiting for a frame. True for the first one since a still
    /// last got a frame: a device that delivers nothing is logged once, not once
    /// per request.
    bool stillGotNoFrame() { return !m_stillsStarved.exchange(true); }
    /// A still got its frame.
    void stillGotFrame() { m_stillsStarved = false; }

    /// A Motion-JPEG stream has sent its header (streamStarted) or has ended
    /// (streamEnded), on its connection's thread; streamCount() is the number of
    /// web viewers watching now.
    void streamStarted() { ++m_streams; }
    void streamEnded() { --m_streams; }
    int streamCount() const { return m_streams; }

    /// The server has started listening (HttpServer::start); uptime counts from
    /// here, on the monotonic clock.
    void markStarted();
    /// Whole seconds since the last markStarted(); 0 before the first.
    qint64 uptimeSeconds() const;

    /// Records a new connection (GUI thread), counted as open; returns its serial
    /// number.
    quint64 registerConnection(HttpConnection *connection);
    /// Called by a connection on its own thread the moment its socket has closed:
    /// from then on it no longer counts against the connection limit, even though
    /// the object and its thread take a while longer to go.
    void connectionClosed(quint64 id);
    /// Connections whose socket is open, the number the connection limit applies to.
    int openConnectionCount() const;
    /// Stops counting the connections open now (the server has given them up).
    void forgetOpenConnections();
    /// Called by a connection's destructor on its own thread: forgets it and tells
    /// the server, if it still exists, through a queued call.
    void unregisterConnection(quint64 id);
    /// Queues abort() to every live connection.
    void abortConnections();
    /// Sets the server told about ended connections; null when it goes away.
    void setServer(HttpServer *server);

    /// 32 lower-case hexadecimal digits of a random (version 4) UUID drawn from
    /// the system's cryptographic random source.
    static QString newIdentifier();

private:
    /// A session's key for the credentials that opened it and the address they
    /// came from: a salted hash, the salt this object's own and random.
    QByteArray credentialsKey(const QString &user, const QString &password, const QHostAddress &peer) const;

    mutable std::mutex m_mutex; // guards the fields down to m_cameraControl
    bool m_authEnabled = true;
    QString m_user;
    QString m_passwordHash;
    QStringList m_allowedHosts; // lower case
    std::function<QDateTime()> m_clock;
    QMap<QString, HttpServer::AccessMode> m_rules;
    struct Session
    {
        QDateTime created;      // UTC
        quint64 serial;         // creation order, which decides the oldest
        QByteArray credentials; // credentialsKey() of the login that opened it
    };
    QMap<QString, Session> m_sessions;
    quint64 m_lastSerial = 0;

    std::shared_ptr<HttpCameraControl> m_cameraControl;

    const QByteArray m_credentialsSalt;
    HttpLoginThrottle m_loginThrottle;
    HttpFrameCache m_frameCache;

    std::atomic<int> m_streamStallTimeout{DefaultStreamStallTimeout};
    std::atomic<int> m_streamSendBufferSize{DefaultStreamSendBufferSize};
    std::atomic<int> m_stillFrameTimeout{DefaultStillFrameTimeout};
    std::atomic<bool> m_stillsStarved{false};
    std::atomic<int> m_streams{0};
    std::atomic<qint64> m_startedAt{-1}; // steady clock, ms; -1 before the first start

    mutable std::mutex m_registryMutex; // guards the fields below
    HttpServer *m_server = nullptr;
    QHash<quint64, HttpConnection *> m_connections;
    QSet<quint64> m_openConnections;
    quint64 m_lastConnectionId = 0;
};
