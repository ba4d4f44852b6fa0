#pragma once

#include "http/httpsender.h"

#include <QByteArray>

#include <turbojpeg.h>

class QTimer;
class VideoSink;

/// Answers "/mjpeg" with an endless multipart/x-mixed-replace stream of JPEG
/// frames of the current camera.
///
/// At most one frame is being written and at most one newer frame waits; the
/// writer keeps no more than 2 MiB queued in the socket, so a slow client gets
/// fewer frames rather than a growing backlog, always whole and the newest. A
/// client that stops reading altogether is let go: once the socket has accepted
/// no byte of a waiting part for the stall timeout (HttpServerContext), the
/// stream ends and frees its connection slot.
///
/// From its header on until its socket closes the stream counts as one web
/// viewer (HttpServerContext::streamCount).
///
/// While the socket's own write buffer is empty a part goes out without being
/// copied: its header and the shared JPEG in one vectored send straight on the
/// socket's descriptor. Whatever the system does not take then goes through the
/// socket's write buffer as before.
class HttpMjpegSender : public HttpSender
{
    Q_OBJECT

public:
    static constexpr qint64 MaxPendingBytes = 2097152;

    explicit HttpMjpegSender(HttpConnection *connection);
    ~HttpMjpegSender() override;

    void start() override;

private slots:
    void frameSizeChanged();
    void frameDataAvailable();
    void socketBytesWritten();
    void stalled();
    /// Stops counting this stream as a viewer; once, however often called.
    void endViewing();

private:
    /// Whether the socket has just accepted bytes.
    enum class Progress { Accepted, NoneNew };
    /// Runs the stall timer while the socket holds bytes it has not accepted:
    /// from now when it just accepted some or when the timer was not running,
    /// otherwise on from its last start. The timer ends the stream unless the
    /// system's send buffer has shrunk meanwhile.
    void watchStall(Progress progress);
    void sendCurrentFrameData();
    void sendNextFrame();
    /// Sends as much of the header and the frame from m_offset as the system
    /// takes at once, without blocking, when the socket's write buffer is empty;
    /// advances m_offset over the frame bytes sent and returns the number of
    /// header bytes sent (0 when nothing was).
    int sendDirect(const QByteArray &header);

    VideoSink *m_sink;
    QTimer *m_stallTimer;
    tjhandle m_encoder;
    int m_width = -1;
    int m_height = -1;
    QByteArray m_frame;        // the encoded frame being written
    QByteArray m_encoded;      // the newest encoded frame, written next
    QByteArray m_encodeBuffer; // the encoder's destination when this sender encodes
    QByteArray m_partHeader;
    int m_offset = 0;
    int m_frameSize = 0;
    int m_encodedSize = 0;
    bool m_idle = true;
    bool m_pending = false;
    bool m_viewing = false;     // counted in the server's streamCount()
    qint64 m_systemQueued = -1; // the system's unsent bytes when the stall timer started
};
