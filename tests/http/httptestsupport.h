#pragma once

// Helpers shared by the web server tests: a loopback client, reply parsing and a
// camera control with fixed answers.

#include "http/httpcameracontrol.h"
#include "device/videodevice.h"
#include "http/httpserver.h"
#include "settings.h"

#include <QHostAddress>
#include <QMap>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace httptest {

/// A parsed reply: status, header lines (names lower-case, cookies separate) and body.
struct Reply
{
    QByteArray raw;
    bool closed = false; // the server closed the connection in time
    int status = 0;
    QList<QByteArray> headerLines; // after the status line, in the order sent
    QMap<QByteArray, QByteArray> headers;
    QList<QByteArray> cookies; // Set-Cookie values
    QByteArray body;
    bool hasHeaderBlock = false;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
};

inline Reply parseReply(const QByteArray &raw)
{
    Reply reply;
    reply.raw = raw;
    const int end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return reply;
    reply.hasHeaderBlock = true;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    if (statusLine.size() >= 2)
        reply.status = statusLine.at(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
        reply.headerLines.append(line);
        const int colon = line.indexOf(':');
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "set-cookie")
            reply.cookies.append(value);
        else
            reply.headers.insert(name, value);
    }
    reply.body = raw.mid(end + 4);
    return reply;
}

/// Sends the bytes and reads until the server closes the connection.
inline Reply exchange(quint16 port, const QByteArray &request, int timeout = 15000,
                      const QHostAddress &address = QHostAddress(QHostAddress::LocalHost))
{
    QTcpSocket socket;
    QByteArray data;
    QObject::connect(&socket, &QIODevice::readyRead, [&] { data += socket.readAll(); });
    QSignalSpy closed(&socket, &QAbstractSocket::disconnected);
    socket.connectToHost(address, port);
    socket.write(request);
    if (closed.isEmpty())
        closed.wait(timeout);
    data += socket.readAll();
    Reply reply = parseReply(data);
    reply.closed = !closed.isEmpty();
    return reply;
}

inline QByteArray basicAuthorization(const QByteArray &user, const QByteArray &password)
{
    return "Authorization: Basic " + (user + ':' + password).toBase64() + "\r\n";
}

/// Value of the session cookie of a "Set-Cookie" line, or empty.
inline QByteArray sessionCookieValue(const QByteArray &setCookie)
{
    if (!setCookie.startsWith("session-id="))
        return QByteArray();
    const int end = setCookie.indexOf(';');
    return setCookie.mid(11, end < 0 ? -1 : end - 11);
}

/// Starts the server on a port that was free a moment ago; with `fromSettings` the
/// port is stored in the settings first and the server reads them (start(0)).
inline bool startServer(HttpServer *server, bool fromSettings, quint16 *port)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        quint16 candidate;
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::Any, 0))
                return false;
            candidate = probe.serverPort();
        }
        bool ok;
        if (fromSettings) {
            Settings().setHttpPort(candidate);
            ok = server->start(0);
        } else {
            ok = server->start(candidate);
        }
        if (ok) {
            *port = candidate;
            return true;
        }
    }
    return false;
}

/// Stops the server and waits for its stopped() signal.
inline bool stopServer(HttpServer *server)
{
    if (!server->isActive())
        return true;
    QSignalSpy stopped(server, &HttpServer::stopped);
    server->stop();
    return !stopped.isEmpty() || stopped.wait(15000);
}

/// Stores the web login in the settings, read by the next start(0).
inline void setLogin(bool enabled, const QString &user = QString(), const QString &password = QString())
{
    Settings settings;
    settings.setHttpAuthEnabled(enabled);
    settings.setHttpUser(user);
    settings.setHttpPassword(password);
}

/// Camera answers that the test sets; records the last camera change and
/// attaches sinks to the given device, if any. The status is set with
/// setStatus() at any time.
class FakeCameras : public HttpCameraControl
{
public:
    explicit FakeCameras(int count = 0, int current = -1, VideoDevice *device = nullptr)
        : count(count)
        , current(current)
        , device(device)
    {}

    void reset(int newCount, int newCurrent)
    {
        count.store(newCount);
        current.store(newCurrent);
        requested.store(-100);
        changes.store(0);
    }

    int cameraCount() const override { return count.load(); }
    int currentCameraIndex() const override { return current.load(); }
    void setCurrentCameraIndex(int index) override
    {
        requested.store(index);
        ++changes;
    }
    void addVideoSink(VideoSink *sink) override
    {
        if (VideoDevice *target = device.load())
            target->addSink(sink);
        ++sinks;
    }
    picture::PictureOptions pictureOptions() const override { return options; }
    HttpCameraStatus status() const override
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        return m_status;
    }
    void setStatus(const HttpCameraStatus &status)
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_status = status;
    }

    std::atomic<int> count;
    std::atomic<int> current;
    std::atomic<VideoDevice *> device;
    std::atomic<int> sinks{0};
    std::atomic<int> requested{-100};
    std::atomic<int> changes{0};
    /// Set before the server runs; read by connection threads.
    picture::PictureOptions options;

private:
    mutable std::mutex m_statusMutex; // guards m_status
    HttpCameraStatus m_status;
};

} // namespace httptest
