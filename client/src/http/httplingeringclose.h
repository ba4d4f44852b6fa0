#pragma once

#include <QObject>
#include <QTimer>

class QTcpSocket;

/// The close after a reply sent before the request was read to its end (a
/// refusal, an error reply), made so that the client gets the reply, not a reset.
///
/// Closing a socket with unread input makes the system reset the connection, and
/// a reset can reach the client before it has read the reply, or fail the write
/// of the rest of its request. So the reply is written, the sending side is shut
/// (the client sees the end of the reply), and what the client still sends is
/// read and dropped until it closes its side; then the socket closes. Bounded: at
/// most DropLimit bytes and Timeout ms, after which the socket is aborted.
class HttpLingeringClose : public QObject
{
    Q_OBJECT

public:
    static constexpr int Timeout = 2000;
    static constexpr qint64 DropLimit = 1048576;

    /// Starts the close of a socket whose reply has been written to it. The
    /// caller has cut its own reading from the socket; the socket emits
    /// disconnected() when the close is over, and is not deleted here.
    static void start(QTcpSocket *socket);

private:
    explicit HttpLingeringClose(QTcpSocket *socket);

    void shutDownWhenWritten();
    void drop();
    void giveUp();

    QTcpSocket *m_socket;
    QTimer m_timer;
    qint64 m_dropped = 0;
    bool m_shutDown = false;
};
