/*
 * Sends reply headers and optional bodies through the connection's socket, mixing the sender's own
 * cookies into each header. The socket buffers what is written, so success means the bytes were
 * accepted, not that the client has them. A failed write returns false before any close is
 * requested.
 */
#include "http/httpsender.h"

#include "http/httpconnection.h"
#include "http/httpresponse.h"

#include <QDebug>
#include <QTcpSocket>

HttpSender::HttpSender(HttpConnection *connection) : QObject(connection), m_connection(connection)
{}

void HttpSender::setCookies(const QList<HttpCookie> &cookies)
{
    m_cookies.clear();
    for (const HttpCookie &cookie : cookies)
        m_cookies.insert(cookie.name, cookie);
}

bool HttpSender::sendHeader(const HttpResponse &response)
{
    // The copy keeps the caller's response unchanged; a sender cookie replaces a response cookie
    // of the same name.
    HttpResponse copy = response;
    copy.addCookies(m_cookies.values());
    const QByteArray bytes = copy.headerBytes();
    // An error returns -1, which also compares as less than the size.
    if (socket()->write(bytes) < bytes.size()) {
        qDebug() << "HttpSender: Error writing to socket";
        return false;
    }
    return true;
}

bool HttpSender::sendResponse(const HttpResponse &response, bool close)
{
    if (!sendHeader(response))
        return false;
    if (close)
        socket()->disconnectFromHost();
    return true;
}

bool HttpSender::sendResponse(const HttpResponse &response, int size, const char *data, bool close)
{
    if (!sendHeader(response))
        return false;
    if (request().method() != HttpRequest::Head && socket()->write(data, size) < size) {
        qDebug() << "HttpSender: Error writing to socket";
        return false;
    }
    if (close)
        socket()->disconnectFromHost();
    return true;
}

QTcpSocket *HttpSender::socket() const
{
    return m_connection->socket();
}

const HttpRequest &HttpSender::request() const
{
    return m_connection->request();
}

HttpServerContext *HttpSender::server() const
{
    return m_connection->server();
}
