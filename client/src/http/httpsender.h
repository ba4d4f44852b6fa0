#pragma once

#include "http/httpcookie.h"

#include <QMap>
#include <QObject>

class HttpConnection;
class HttpRequest;
class HttpResponse;
class HttpServerContext;
class QTcpSocket;

/// Base of the reply senders. A sender is created by its connection, as the
/// connection's child on the connection's thread, for one request; it adds its
/// cookies (a new session cookie) to every header it sends.
class HttpSender : public QObject
{
    Q_OBJECT

public:
    explicit HttpSender(HttpConnection *connection);

    /// Called once by the connection after the cookies were given. May throw
    /// HttpError, which the connection answers with a header-only reply.
    virtual void start() = 0;

    /// Replaces the cookies (one per name).
    void setCookies(const QList<HttpCookie> &cookies);

protected:
    /// Writes the response's header block with the sender's cookies added.
    bool sendHeader(const HttpResponse &response);
    /// sendHeader(), then a graceful close when `close` is set.
    bool sendResponse(const HttpResponse &response, bool close);
    /// sendHeader(), then the body unless the request is HEAD, then a graceful
    /// close when `close` is set.
    bool sendResponse(const HttpResponse &response, int size, const char *data, bool close);

    HttpConnection *connection() const { return m_connection; }
    QTcpSocket *socket() const;
    const HttpRequest &request() const;
    HttpServerContext *server() const;

private:
    HttpConnection *m_connection;
    QMap<QString, HttpCookie> m_cookies;
};
