/*
 * Serves frames as an endless multipart JPEG stream over HTTP to local clients, with one encoding
 * shared by all of them. A connection becomes a stream once its request header is complete; from
 * then on each delivered frame is written straight to the socket descriptor, past Qt's buffer.
 * What the system does not take at once is kept per stream and sent when the socket has room, and
 * that stream skips frames until then.
 */
#include "singlewriterserver.h"

#include "http/httpframeencoding.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

SingleWriterServer::SingleWriterServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_encoder(tjInitCompress())
    , m_boundary("--singlewriter")
{
    connect(m_server, &QTcpServer::newConnection, this, &SingleWriterServer::accept);
}

SingleWriterServer::~SingleWriterServer()
{
    tjDestroy(m_encoder);
}

bool SingleWriterServer::listen(quint16 port)
{
    // A null encoder, from a failed tjInitCompress(), is reported here as a failure to listen.
    return m_encoder && m_server->listen(QHostAddress::LocalHost, port);
}

void SingleWriterServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        auto stream = std::make_unique<Stream>();
        stream->socket = socket;
        // The lambdas can hold this pointer because the Stream stays put on the heap when
        // m_streams grows.
        Stream *raw = stream.get();
        connect(socket, &QIODevice::readyRead, this, [this, raw] { readRequest(raw); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, raw] { drop(raw); });
        m_streams.push_back(std::move(stream));
    }
}

void SingleWriterServer::readRequest(Stream *stream)
{
    // Peeking leaves the bytes in place, so a header that arrives in pieces is checked again as a
    // whole on the next readyRead.
    if (stream->started || !stream->socket->peek(65536).contains("\r\n\r\n"))
        return;
    stream->socket->readAll();
    stream->started = true;
    stream->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // m_boundary carries the two leading dashes of a delimiter line; the header names it without
    // them.
    stream->socket->write("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + m_boundary.mid(2)
                          + "\r\n\r\n");
    stream->socket->flush();
    // From here on the stream's descriptor is written directly; the notifier
    // finishes a part the system took only in pieces.
    stream->writable = std::make_unique<QSocketNotifier>(stream->socket->socketDescriptor(), QSocketNotifier::Write);
    // A write notifier fires whenever the socket has room, so it is on only while rest holds data.
    stream->writable->setEnabled(false);
    connect(stream->writable.get(), &QSocketNotifier::activated, this, [this, stream] { sendRest(stream); });
}

void SingleWriterServer::deliverFrame(const QByteArray &frame, const QSize &size)
{
    const int length = httpframe::encode(m_encoder, frame, size, &m_buffer, httpframe::Failure::AsError);
    ++m_encodings;
    const QByteArray header =
        m_boundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    for (const std::unique_ptr<Stream> &stream : m_streams) {
        if (!stream->started || !stream->rest.isEmpty() || stream->socket->bytesToWrite() > 0)
            continue; // not streaming yet, or still busy with an older part: this frame is skipped
        iovec parts[2] = {{const_cast<char *>(header.constData()), std::size_t(header.size())},
                          {m_buffer.data(), std::size_t(length)}};
        msghdr message = {};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        ssize_t sent;
        do {
            // MSG_DONTWAIT keeps a slow client from holding up the others; MSG_NOSIGNAL turns a
            // closed peer into an error instead of SIGPIPE.
            sent = ::sendmsg(int(stream->socket->socketDescriptor()), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0)
            sent = 0;
        const qint64 total = header.size() + length;
        if (sent < total) {
            // Copies the bytes, since the next frame reuses m_buffer. With an 80-byte header, a
            // 50000-byte image and 30000 sent, rest keeps 20080.
            const QByteArray whole = header + QByteArray::fromRawData(m_buffer.constData(), length);
            stream->rest = whole.mid(int(sent));
            stream->writable->setEnabled(true);
        }
    }
}

void SingleWriterServer::sendRest(Stream *stream)
{
    ssize_t sent;
    do {
        sent = ::send(int(stream->socket->socketDescriptor()), stream->rest.constData(),
                      std::size_t(stream->rest.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent > 0)
        stream->rest.remove(0, int(sent));
    if (stream->rest.isEmpty())
        stream->writable->setEnabled(false);
}

void SingleWriterServer::drop(Stream *stream)
{
    // Must come before the erase: the socket outlives the Stream until deleteLater() takes effect,
    // and its lambdas hold the pointer.
    stream->socket->disconnect(this);
    stream->socket->deleteLater(); // this runs in one of its signals
    m_streams.erase(std::find_if(m_streams.begin(), m_streams.end(),
                                 [stream](const std::unique_ptr<Stream> &s) { return s.get() == stream; }));
}
