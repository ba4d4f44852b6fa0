#include "http/httplingeringclose.h"

#include <QTcpSocket>

#include <sys/socket.h>

void HttpLingeringClose::start(QTcpSocket *socket)
{
    // A child of the socket: it goes with the socket, whoever deletes it.
    new HttpLingeringClose(socket);
}

HttpLingeringClose::HttpLingeringClose(QTcpSocket *socket) : QObject(socket), m_socket(socket)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        m_socket->disconnectFromHost();
        return;
    }
    connect(m_socket, &QIODevice::readyRead, this, &HttpLingeringClose::drop);
    connect(m_socket, &QIODevice::bytesWritten, this, &HttpLingeringClose::shutDownWhenWritten);
    connect(&m_timer, &QTimer::timeout, this, &HttpLingeringClose::giveUp);
    m_timer.setSingleShot(true);
    m_timer.start(Timeout);
    // A stream connection keeps a tiny read buffer; dropping goes faster in
    // larger reads.
    m_socket->setReadBufferSize(65536);
    m_socket->flush();
    shutDownWhenWritten();
    drop();
}

void HttpLingeringClose::shutDownWhenWritten()
{
    if (m_shutDown || m_socket->bytesToWrite() > 0)
        return;
    m_shutDown = true;
    // Sends the end of the stream after the reply; reading goes on. Once the
    // client closes its side the socket sees the end and disconnects.
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor < 0 || ::shutdown(int(descriptor), SHUT_WR) != 0)
        m_socket->abort();
}

void HttpLingeringClose::drop()
{
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    m_dropped += m_socket->skip(available);
    if (m_dropped > DropLimit)
        giveUp();
}

void HttpLingeringClose::giveUp()
{
    m_timer.stop();
    m_socket->abort();
}
