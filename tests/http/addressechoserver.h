#pragma once

// A stand-in for the public address-echo web service, on loopback: it records
// each request and answers with fixed bytes, then closes or keeps the
// connection open as the test asks.

#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

namespace httptest {

class AddressEchoServer : public QObject
{
public:
    enum Ending { CloseAfterReply, KeepOpen };

    /// `reply` is sent once the request's header has ended; an empty reply sends
    /// nothing (a silent service).
    explicit AddressEchoServer(const QByteArray &reply = QByteArray(), Ending ending = CloseAfterReply)
        : m_reply(reply)
        , m_ending(ending)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.append(socket);
                requests.append(QByteArray());
                const int index = requests.size() - 1;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] {
                    requests[index] += socket->readAll();
                    if (!requests[index].contains("\r\n\r\n") || m_reply.isEmpty()
                        || socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    socket->write(m_reply);
                    ++answered;
                    if (m_ending == CloseAfterReply)
                        socket->disconnectFromHost();
                });
            }
        });
    }

    void setReply(const QByteArray &reply, Ending ending = CloseAfterReply)
    {
        m_reply = reply;
        m_ending = ending;
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    /// Connections accepted so far.
    int connections() const { return m_sockets.size(); }

    QList<QByteArray> requests;
    int answered = 0;

private:
    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets; // children of the server
    QByteArray m_reply;
    Ending m_ending;
};

/// An HTTP reply with the given body, as an echo service sends it.
inline QByteArray echoReply(const QByteArray &body, const QByteArray &extraHeaders = QByteArray())
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n"
        + extraHeaders + "\r\n" + body;
}

} // namespace httptest
