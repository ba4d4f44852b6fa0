#pragma once

#include "http/httprequest.h"
#include "http/httprequestreader.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>

#include <memory>

class HttpResponse;
class HttpServer;
class HttpServerContext;
class QTcpSocket;
class QTimer;

/// Serves one client connection on a thread of its own, from the first byte to
/// the close: reads one request within 10 s and 256 KiB, checks the login and
/// hands the request to the sender chosen by the path.
class HttpConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr int RequestTimeout = 10000;    // ms to receive a complete request
    static constexpr int RequestSizeLimit = 262144; // header and body bytes
    static constexpr qint64 RequestBufferSize = 1048576;
    static constexpr qint64 StreamBufferSize = 128;

    /// Created on the server's thread; the server moves it to a new thread, where
    /// initialize() opens the socket. Its destruction ends that thread.
    HttpConnection(qintptr socketDescriptor, HttpServer *server);
    ~HttpConnection() override;

    /// Serial number in the server's register.
    quint64 id() const { return m_id; }
    QTcpSocket *socket() const { return m_socket; }
    const HttpRequest &request() const { return m_reader.request(); }
    /// The server's shared state; valid even after the server itself has gone.
    HttpServerContext *server() const { return m_server.get(); }

    /// Writes the response's header block and closes gracefully; no body.
    void sendErrorResponse(const HttpResponse &response);

signals:
    /// The socket has disconnected.
    void finished();

public slots:
    /// Opens the socket on the descriptor and starts the request timer. Runs on
    /// the connection's own thread, first thing once that thread has started.
    void initialize();
    void abort();

private slots:
    void socketReadyRead();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError error);
    void requestTimeout();

private:
    void readRequest();
    void processRequest();
    /// The session the request's Basic credentials open; empty when they are
    /// missing or wrong (logged, and counted against the peer), or when the
    /// peer must first wait `*wait` seconds for failing too often.
    QString logIn(const HttpRequest &request, int *wait);
    /// False for a form another site's page sent: its Origin (or Referer) is
    /// not the request's own host.
    static bool isSameOrigin(const HttpRequest &request);
    void sendUnauthorized(bool stale);
    void sendTooManyRequests(int seconds);

    QTcpSocket *m_socket;
    QTimer *m_requestTimer;
    std::shared_ptr<HttpServerContext> m_server;
    qintptr m_socketDescriptor;
    quint64 m_id;
    HttpRequestReader m_reader; ///< holds the request once it is read
};
