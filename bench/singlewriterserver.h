#pragma once

#include <QByteArray>
#include <QObject>
#include <QSize>

#include <memory>
#include <vector>

#include <turbojpeg.h>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

/// The other way to serve /mjpeg, built only to measure it: one thread writes
/// every stream. Each frame is encoded once and its part is sent to every
/// client from that same thread with one vectored, non-blocking send straight
/// from the shared buffers; a client whose previous part is not yet out skips
/// the frame, and the rest of a part the system did not take is written when the
/// socket has room. Nothing wakes per client: the cost of an extra client is its
/// send.
///
/// It speaks just enough HTTP for the benchmark's clients (any request gets the
/// stream) and has none of the server's checks; it is not a server to ship.
class SingleWriterServer : public QObject
{
    Q_OBJECT

public:
    explicit SingleWriterServer(QObject *parent = nullptr);
    ~SingleWriterServer() override;

    /// Listens on loopback at `port`; false when that fails.
    bool listen(quint16 port);
    /// Encodes `frame` (as the grabber delivers it) and sends it to every stream.
    void deliverFrame(const QByteArray &frame, const QSize &size);
    quint64 encodeCount() const { return m_encodings; }

private:
    struct Stream
    {
        QTcpSocket *socket; // a child of the server
        std::unique_ptr<QSocketNotifier> writable;
        QByteArray rest; // the part of a part the system has not taken yet
        bool started = false;
    };

    void accept();
    void readRequest(Stream *stream);
    void sendRest(Stream *stream);
    void drop(Stream *stream);

    QTcpServer *m_server;
    tjhandle m_encoder;
    QByteArray m_buffer;
    QByteArray m_boundary;
    std::vector<std::unique_ptr<Stream>> m_streams;
    quint64 m_encodings = 0;
};
