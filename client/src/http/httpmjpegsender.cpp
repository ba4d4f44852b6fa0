#include "http/httpmjpegsender.h"

#include "device/videosink.h"
#include "http/httpcameracontrol.h"
#include "http/httpconnection.h"
#include "http/httperror.h"
#include "http/httpframeencoding.h"
#include "http/httpresponse.h"
#include "http/httpservercontext.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace {

/// Bytes the system still holds for the socket because the peer has not taken
/// them yet; -1 when unknown.
qint64 systemQueuedBytes(const QTcpSocket *socket)
{
    int queued = 0;
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

} // namespace

HttpMjpegSender::HttpMjpegSender(HttpConnection *connection)
    : HttpSender(connection)
    , m_sink(new VideoSink(this))
    , m_stallTimer(new QTimer(this))
    , m_encoder(tjInitCompress())
{
    if (!m_encoder)
        qFatal("HttpMjpegSender: Unable to create the JPEG encoder: %s", tjGetErrorStr());
    m_stallTimer->setSingleShot(true);
    m_stallTimer->setInterval(server()->streamStallTimeout());
    connect(m_stallTimer, &QTimer::timeout, this, &HttpMjpegSender::stalled);
    connect(m_sink, &VideoSink::frameSizeChanged, this, &HttpMjpegSender::frameSizeChanged);
    connect(m_sink, &VideoSink::frameDataAvailable, this, &HttpMjpegSender::frameDataAvailable);
    connect(socket(), &QIODevice::bytesWritten, this, &HttpMjpegSender::socketBytesWritten);
    // The viewer has gone when the socket closes, not only once the connection
    // object has been deleted, a while later.
    connect(socket(), &QAbstractSocket::disconnected, this, &HttpMjpegSender::endViewing);
}

HttpMjpegSender::~HttpMjpegSender()
{
    endViewing();
    if (tjDestroy(m_encoder) != 0)
        qFatal("HttpMjpegSender: Unable to release the JPEG encoder: %s", tjGetErrorStr());
}

void HttpMjpegSender::start()
{
    try {
        // The boundary parameter is the exact text that starts every part.
        const QByteArray boundary = "--" + HttpServerContext::newIdentifier().toLatin1();
        m_partHeader = boundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: ";

        // Parts leave as soon as they are written, and the system holds a few
        // of them; the socket's own buffer takes the rest.
        socket()->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket()->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, server()->streamSendBufferSize());

        m_sink->setActive(true);
        const std::shared_ptr<HttpCameraControl> cameras = server()->cameraControl();
        if (!cameras || cameras->cameraCount() <= 0)
            throw HttpError(HttpResponse(404), QStringLiteral("Video device is not active"));
        cameras->addVideoSink(m_sink);

        HttpResponse response(200);
        response.setHeader(QStringLiteral("Expires"), 0);
        response.setHeader(QStringLiteral("Pragma"), QStringLiteral("no-cache"));
        response.setHeader(QStringLiteral("Content-Type"),
                           QStringLiteral("multipart/x-mixed-replace; boundary=%1").arg(QString::fromLatin1(boundary)));
        if (!sendHeader(response))
            throw Error(QStringLiteral("Coudln't send response header")); // sic: logs are searched for this text
        m_viewing = true;
        server()->streamStarted();
    } catch (const HttpError &error) {
        qDebug() << "HttpMjpegSender: Error processing request" << error;
        sendResponse(error.response(), true);
    } catch (const Error &error) {
        qDebug() << "HttpMjpegSender: Error processing request" << error;
        socket()->abort();
    }
}

void HttpMjpegSender::endViewing()
{
    if (!m_viewing)
        return;
    m_viewing = false;
    server()->streamEnded();
}

void HttpMjpegSender::frameSizeChanged()
{
    try {
        const QSize size = m_sink->frameSize();
        httpframe::bufferSize(size, httpframe::Failure::AsError); // refuses sizes the encoder cannot take
        m_width = size.width();
        m_height = size.height();
    } catch (const Error &error) {
        qDebug() << "HttpMjpegSender: Error processing frame data" << error;
        socket()->abort();
    }
}

void HttpMjpegSender::frameDataAvailable()
{
    try {
        // Encoded once per frame for every stream of the server; the result is
        // shared, never written to, so the frame in flight may share it too.
        const std::shared_ptr<HttpCameraControl> cameras = server()->cameraControl();
        const httpframe::Parameters parameters = httpframe::pictureParameters(
            m_sink->frameInfo(), cameras ? cameras->pictureOptions() : picture::PictureOptions());
        m_encoded = server()->frameCache().encode(m_encoder, &m_encodeBuffer, m_sink->frameData(),
                                                  QSize(m_width, m_height), httpframe::Failure::AsError, parameters);
        m_encodedSize = m_encoded.size();
        if (m_idle)
            sendNextFrame();
        else
            m_pending = true;
    } catch (const Error &error) {
        qDebug() << "HttpMjpegSender: Error processing frame data" << error;
        socket()->abort();
    }
}

void HttpMjpegSender::socketBytesWritten()
{
    try {
        if (!m_idle)
            sendCurrentFrameData();
        watchStall(Progress::Accepted);
    } catch (const Error &error) {
        qDebug() << "HttpMjpegSender: Error processing frame data" << error;
        socket()->abort();
    }
}

void HttpMjpegSender::watchStall(Progress progress)
{
    if (socket()->bytesToWrite() == 0) {
        m_stallTimer->stop();
    } else if (progress == Progress::Accepted || !m_stallTimer->isActive()) {
        m_systemQueued = systemQueuedBytes(socket());
        m_stallTimer->start();
    }
}

void HttpMjpegSender::stalled()
{
    // The socket reports room only once much of the system's send buffer is free
    // again, which takes a slow reader a while; what the reader took from that
    // buffer in the meantime counts as accepted too.
    const qint64 queued = systemQueuedBytes(socket());
    if (queued >= 0 && queued < m_systemQueued) {
        m_systemQueued = queued;
        m_stallTimer->start();
        return;
    }
    // Without this a client that stops reading would hold its slot for good.
    qDebug() << "HttpMjpegSender: Client stopped reading, ending the stream";
    socket()->abort();
}

void HttpMjpegSender::sendNextFrame()
{
    m_frame = m_encoded;
    m_frameSize = m_encodedSize;
    m_offset = 0;
    m_idle = false;
    m_pending = false;

    const QByteArray header = m_partHeader + QByteArray::number(m_frameSize) + "\r\n\r\n";
    const int sent = sendDirect(header);
    if (sent < header.size()) {
        const QByteArray rest = sent > 0 ? header.mid(sent) : header;
        if (socket()->write(rest) < rest.size())
            throw Error(QStringLiteral("Error writing to socket"));
    }
    sendCurrentFrameData();
}

int HttpMjpegSender::sendDirect(const QByteArray &header)
{
    // Only with nothing queued before it, or the bytes would leave out of order.
    if (socket()->bytesToWrite() > 0 || socket()->state() != QAbstractSocket::ConnectedState)
        return 0;
    const qintptr descriptor = socket()->socketDescriptor();
    if (descriptor < 0)
        return 0;
    iovec parts[2];
    parts[0].iov_base = const_cast<char *>(header.constData());
    parts[0].iov_len = std::size_t(header.size());
    parts[1].iov_base = const_cast<char *>(m_frame.constData() + m_offset);
    parts[1].iov_len = std::size_t(m_frameSize - m_offset);
    msghdr message = {};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t sent;
    do {
        sent = ::sendmsg(int(descriptor), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    // A full buffer or an error: the socket's own write path takes over and
    // reports an error as it always does.
    if (sent <= 0)
        return 0;
    const int headerSent = int(qMin<ssize_t>(sent, header.size()));
    m_offset += int(sent - headerSent);
    return headerSent;
}

void HttpMjpegSender::sendCurrentFrameData()
{
    const qint64 room = MaxPendingBytes - socket()->bytesToWrite();
    if (room <= 0)
        return;
    const int n = int(qMin<qint64>(room, m_frameSize - m_offset));
    if (n > 0) {
        if (socket()->write(m_frame.constData() + m_offset, n) < n)
            throw Error(QStringLiteral("Error writing to socket"));
        m_offset += n;
        // Hand the part to the kernel now, on this wake-up, instead of waiting
        // for the event loop's next write notification: one wake-up per frame
        // and client instead of several.
        socket()->flush();
    }
    if (m_offset == m_frameSize) {
        if (m_pending)
            sendNextFrame();
        else
            m_idle = true;
    }
    watchStall(Progress::NoneNew);
}
