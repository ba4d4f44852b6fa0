#pragma once

// A loopback client on a bare socket, for the tests that must tell a clean end
// of a reply from a reset, or hold the order of connecting, sending and the
// server's accept, which QTcpSocket hides. Every call returns at once; tests
// wait for the state they need with QTRY_*.

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace httptest {

class RawClient
{
public:
    RawClient() = default;
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    ~RawClient() { close(); }

    /// Connects to 127.0.0.1:port. The connection is complete when this returns,
    /// accepted by the system whether or not the server has taken it yet. A
    /// `receiveBuffer` above 0 shrinks the client's receive buffer first.
    bool connectTo(quint16 port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return false;
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return false;
        return ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK) == 0;
    }

    /// Queues bytes to send; sendPending() writes them as the socket takes them.
    void queue(const QByteArray &bytes) { m_unsent += bytes; }

    /// Writes what the socket takes now; true when nothing is left to send. An
    /// error is kept in sendError().
    bool sendPending()
    {
        while (!m_unsent.isEmpty() && m_sendError == 0) {
            const ssize_t n = ::send(m_fd, m_unsent.constData(), size_t(m_unsent.size()), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    m_sendError = errno;
                break;
            }
            m_unsent.remove(0, int(n));
        }
        return m_unsent.isEmpty();
    }

    /// Reads what has arrived; true once the server's end (or an error) was seen.
    bool receive()
    {
        char chunk[65536];
        while (!m_ended) {
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                m_received.append(chunk, int(n));
            } else if (n == 0) {
                m_ended = true;
            } else {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    break;
                m_receiveError = errno;
                m_ended = true;
            }
        }
        return m_ended;
    }

    /// Ends the client's sending side; the server sees the end of the request.
    bool shutdownSending() { return ::shutdown(m_fd, SHUT_WR) == 0; }

    /// An error the socket has noted and no call has reported yet (0 if none).
    int pendingError() const
    {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        return error;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    const QByteArray &received() const { return m_received; }
    bool hasHeaderBlock() const { return m_received.contains("\r\n\r\n"); }
    /// The server closed cleanly: its end arrived and no reset.
    bool endedCleanly() const { return m_ended && m_receiveError == 0; }
    int receiveError() const { return m_receiveError; }
    int sendError() const { return m_sendError; }

private:
    int m_fd = -1;
    QByteArray m_unsent;
    QByteArray m_received;
    bool m_ended = false;
    int m_receiveError = 0;
    int m_sendError = 0;
};

} // namespace httptest
