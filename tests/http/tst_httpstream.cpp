#include "httptestsupport.h"
#include "support/logcapture.h"
#include "rawclient.h"
#include "requiredtool.h"

#include "support/fakevideodevice.h"

#include "http/httpframecache.h"
#include "http/httpframeencoding.h"
#include "http/httpservercontext.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <condition_variable>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <vector>

using namespace httptest;

namespace {

/// A frame whose left block has the grey level of its number (multiples of 16)
/// and, when `noisy`, random pixels elsewhere so that its JPEG is large.
QByteArray makeFrame(const QSize &size, int number, bool noisy)
{
    QByteArray data(size.width() * size.height() * 4, Qt::Uninitialized);
    auto *pixels = reinterpret_cast<uchar *>(data.data());
    const uchar level = uchar((number % 16) * 16 + 8);
    QRandomGenerator random(quint32(number + 1));
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            uchar *p = pixels + (y * size.width() + x) * 4;
            const bool block = x < size.width() / 4;
            const quint32 noise = noisy && !block ? random.generate() : 0;
            p[0] = block || !noisy ? level : uchar(noise);
            p[1] = block || !noisy ? level : uchar(noise >> 8);
            p[2] = block || !noisy ? level : uchar(noise >> 16);
            p[3] = 0xFF;
        }
    }
    return data;
}

/// The frame number (mod 16) read back from a decoded frame's left block.
int frameNumber(const QImage &image)
{
    qint64 sum = 0;
    int n = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
        for (int x = 2; x < image.width() / 4 - 2; ++x) {
            sum += qGray(image.pixel(x, y));
            ++n;
        }
    }
    return int(sum / n) / 16;
}

/// A frame whose upper half (as shown) is red and lower half blue; rows are
/// stored bottom-up, so the blue rows come first in memory.
QByteArray makeTwoColourFrame(const QSize &size)
{
    QByteArray data(size.width() * size.height() * 4, Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(data.data());
    for (int row = 0; row < size.height(); ++row) {
        const bool lower = row < size.height() / 2; // memory row 0 is the bottom line
        for (int x = 0; x < size.width(); ++x, p += 4) {
            p[0] = lower ? 0xE0 : 0x20; // blue
            p[1] = 0x20;                // green
            p[2] = lower ? 0x20 : 0xE0; // red
            p[3] = 0xFF;
        }
    }
    return data;
}

/// The JPEG the senders made before encodings were shared: the frame encoded on
/// its own with a fresh encoder.
QByteArray directJpeg(const QByteArray &frame, const QSize &size)
{
    tjhandle encoder = tjInitCompress();
    QByteArray buffer;
    int length = 0;
    try {
        length = httpframe::encode(encoder, frame, size, &buffer, httpframe::Failure::AsError);
    } catch (...) {
        tjDestroy(encoder);
        throw;
    }
    tjDestroy(encoder);
    return buffer.left(length);
}

struct Part
{
    QByteArray headers;
    QByteArray jpeg;
};

/// Splits a stream body into parts; `rest` gets the bytes of an unfinished part.
/// Fails (returns false) when a part is not framed as it must be.
bool splitParts(const QByteArray &body, const QByteArray &boundary, QList<Part> *parts, QByteArray *rest)
{
    int at = 0;
    while (at < body.size()) {
        if (body.size() - at < boundary.size())
            break;
        if (body.mid(at, boundary.size()) != boundary)
            return false;
        const int headerEnd = body.indexOf("\r\n\r\n", at);
        if (headerEnd < 0)
            break;
        const QByteArray headers = body.mid(at + boundary.size(), headerEnd - at - boundary.size());
        const QByteArray prefix = "\r\nContent-Type: image/jpeg\r\nContent-Length: ";
        if (!headers.startsWith(prefix))
            return false;
        bool ok = false;
        const int length = headers.mid(prefix.size()).toInt(&ok);
        if (!ok || length <= 0)
            return false;
        const int start = headerEnd + 4;
        if (body.size() - start < length)
            break;
        parts->append({headers, body.mid(start, length)});
        at = start + length;
    }
    *rest = body.mid(at);
    return true;
}

/// A device whose stop() can be held: the connection thread that detaches the
/// last active sink then waits inside its own destruction, as a busy camera
/// side makes it wait.
class HoldingVideoDevice : public FakeVideoDevice
{
public:
    void stop() override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_waiting = m_holding;
            m_released.wait(lock, [this] { return !m_holding; });
            m_waiting = false;
        }
        FakeVideoDevice::stop();
    }

    void hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = true;
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holding = false;
        }
        m_released.notify_all();
    }

    /// A thread is held in stop().
    bool isWaiting() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    mutable std::mutex m_mutex; // guards the flags below
    std::condition_variable m_released;
    bool m_holding = false;
    bool m_waiting = false;
};

/// Bytes the process has allocated from the heap, in every thread's arena.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

const QString kStalledLine = QStringLiteral("HttpMjpegSender: Client stopped reading, ending the stream");

} // namespace

class HttpStreamTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { m_log.reset(); }
    void init();
    void cleanup();

    void noCamera_data();
    void noCamera();
    void still();
    void streamFraming();
    void slowReaderGetsWholeNewestFrames();
    void partsTakenInPiecesArriveWholeAndInOrder();
    void clientThatStopsReadingIsLetGo();
    void stillWithoutFrameGivesUp();
    void closedStreamFreesItsSlotAtOnce();
    void streamKeepsNoRequestFields();
    void sendersShareOneEncodingPerFrame_data();
    void sendersShareOneEncodingPerFrame();
    void ffmpegDecodesTheStream();
    void picturesAsTheViewShowsThem_data();
    void picturesAsTheViewShowsThem();

private:
    // Every message of the process, still printed as usual; from initTestCase to cleanupTestCase.
    std::unique_ptr<LogCapture> m_log;
    /// Delivers numbered frames every `interval` ms until stopped.
    void startFeeding(const QSize &size, bool noisy, int interval = 20);
    void stopFeeding() { m_feeder.stop(); }
    /// Asks for /image.jpg, runs `deliver` once the request's sink is attached
    /// (the server's `sinks`-th), and returns the whole raw answer; empty when
    /// no sink came or the server never closed.
    QByteArray stillAnswer(int sinks, const std::function<void()> &deliver);

    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<FakeVideoDevice> m_device;
    std::shared_ptr<FakeCameras> m_cameras;
    QTimer m_feeder;
    QSize m_frameSize;
    bool m_noisy = false;
    int m_delivered = 0;
    quint16 m_port = 0;
};

void HttpStreamTest::initTestCase()
{
    m_log = std::make_unique<LogCapture>(LogCapture::PassOn);
    QCoreApplication::setApplicationName(QStringLiteral("Lumivane"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.10"));
    connect(&m_feeder, &QTimer::timeout, this, [this] {
        m_device->deliverFrame(makeFrame(m_frameSize, m_delivered, m_noisy), m_frameSize);
        ++m_delivered;
    });
}

void HttpStreamTest::init()
{
    m_log->clear();
    setLogin(false);
    m_device = std::make_unique<FakeVideoDevice>();
    m_device->finishInitialization();
    m_cameras = std::make_shared<FakeCameras>(1, 0, m_device.get());
    m_server = std::make_unique<HttpServer>();
    m_server->setCameraControl(m_cameras);
    m_delivered = 0;
    QVERIFY(startServer(m_server.get(), false, &m_port));
}

void HttpStreamTest::cleanup()
{
    stopFeeding();
    QVERIFY(stopServer(m_server.get()));
    m_server.reset();
    // The sinks lived on the connection threads and are gone with them.
    m_device.reset();
}

void HttpStreamTest::startFeeding(const QSize &size, bool noisy, int interval)
{
    m_frameSize = size;
    m_noisy = noisy;
    m_feeder.start(interval);
}

void HttpStreamTest::noCamera_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("still") << QByteArray("GET /image.jpg HTTP/1.1\r\n\r\n")
                           << "HttpJpegSender: Video device is not active";
    QTest::newRow("stream") << QByteArray("GET /mjpeg HTTP/1.1\r\n\r\n") << "HttpMjpegSender: Error processing request";
}

void HttpStreamTest::noCamera()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, logLine);

    m_cameras->count.store(0);
    startFeeding(QSize(64, 48), false);
    const Reply reply = exchange(m_port, request, 5000);
    QVERIFY(reply.closed);
    QCOMPARE(reply.status, 404);
    QVERIFY(reply.body.isEmpty());
    QVERIFY(!reply.hasHeader("Content-Type"));
    QCOMPARE(m_log->count(logLine), 1);
    QCOMPARE(m_cameras->sinks.load(), 0);
}

QByteArray HttpStreamTest::stillAnswer(int sinks, const std::function<void()> &deliver)
{
    QTcpSocket client;
    QByteArray data;
    connect(&client, &QIODevice::readyRead, [&] { data += client.readAll(); });
    QSignalSpy closed(&client, &QAbstractSocket::disconnected);
    client.connectToHost(QHostAddress::LocalHost, m_port);
    client.write("GET /image.jpg HTTP/1.1\r\n\r\n");
    if (!QTest::qWaitFor([&] { return m_cameras->sinks.load() >= sinks; }, 5000))
        return QByteArray();
    deliver();
    if (!closed.wait(10000))
        return QByteArray();
    return data + client.readAll();
}

void HttpStreamTest::still()
{
    const QSize size(320, 240);
    m_frameSize = size;

    // Each request gets the frame delivered after its sink was attached.
    const QList<int> numbers = {3, 7};
    for (int i = 0; i < numbers.size(); ++i) {
        const QByteArray data =
            stillAnswer(i + 1, [&] { m_device->deliverFrame(makeFrame(size, numbers.at(i), false), size); });
        QVERIFY(!data.isEmpty());

        const Reply reply = parseReply(data);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headerLines.mid(4),
                 (QList<QByteArray>{"Content-Length: " + QByteArray::number(reply.body.size()),
                                    "Content-Type: image/jpeg", "Expires: 0", "Pragma: no-cache"}));
        const QImage image = QImage::fromData(reply.body, "JPEG");
        QCOMPARE(image.size(), size);
        QCOMPARE(frameNumber(image), numbers.at(i));
    }

    // HEAD: the same header, no body.
    startFeeding(size, false);
    const Reply head = exchange(m_port, "HEAD /image.jpg HTTP/1.1\r\n\r\n", 10000);
    QCOMPARE(head.status, 200);
    QVERIFY(head.body.isEmpty());
    QVERIFY(head.header("Content-Length").toInt() > 0);
}

void HttpStreamTest::streamFraming()
{
    startFeeding(QSize(160, 120), false);

    QTcpSocket client;
    QByteArray data;
    connect(&client, &QIODevice::readyRead, [&] { data += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, m_port);
    client.write("GET /mjpeg/ HTTP/1.1\r\n\r\n");

    // A frame size change in the middle of the stream.
    QTRY_VERIFY_WITH_TIMEOUT(data.count("\xFF\xD9") >= 3, 10000);
    startFeeding(QSize(96, 64), false);
    const int switchedAt = data.size();
    QTRY_VERIFY_WITH_TIMEOUT(data.mid(switchedAt).count("\xFF\xD9") >= 4, 10000);
    stopFeeding();
    client.abort();

    const Reply reply = parseReply(data);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.headerLines.mid(4, 1),
             QList<QByteArray>{"Content-Type: multipart/x-mixed-replace; boundary=--"
                               + reply.header("Content-Type").mid(qstrlen("multipart/x-mixed-replace; boundary=--"))});
    QCOMPARE(reply.headerLines.mid(5), (QList<QByteArray>{"Expires: 0", "Pragma: no-cache"}));
    const QByteArray boundary = reply.header("Content-Type").mid(qstrlen("multipart/x-mixed-replace; boundary="));
    QVERIFY2(QRegularExpression(QStringLiteral("^--[0-9a-f]{32}$")).match(QString::fromLatin1(boundary)).hasMatch(),
             boundary.constData());
    QVERIFY(reply.body.startsWith(boundary + "\r\n"));

    QList<Part> parts;
    QByteArray rest;
    QVERIFY(splitParts(reply.body, boundary, &parts, &rest));
    QVERIFY(parts.size() >= 6);
    QList<QSize> sizes;
    for (const Part &part : parts) {
        const QImage image = QImage::fromData(part.jpeg, "JPEG");
        QVERIFY(!image.isNull());
        QVERIFY(part.jpeg.startsWith("\xFF\xD8") && part.jpeg.endsWith("\xFF\xD9"));
        if (sizes.isEmpty() || sizes.last() != image.size())
            sizes.append(image.size());
    }
    QCOMPARE(sizes, (QList<QSize>{QSize(160, 120), QSize(96, 64)}));

    // A second client gets a stream of its own with another boundary.
    QTcpSocket other;
    QByteArray otherData;
    connect(&other, &QIODevice::readyRead, [&] { otherData += other.readAll(); });
    other.connectToHost(QHostAddress::LocalHost, m_port);
    other.write("GET /mjpeg HTTP/1.1\r\n\r\n");
    QTRY_VERIFY(otherData.contains("\r\n\r\n"));
    QVERIFY(!otherData.contains(boundary));
}

void HttpStreamTest::slowReaderGetsWholeNewestFrames()
{
    // A reader this slow always leaves a part waiting, but it keeps taking bytes:
    // it must stay connected past the stall timeout, also while the socket,
    // with the system's buffer too full to report room, accepts nothing new.
    // The frames are made on this thread, which also reads; under the sanitizer
    // on a busy machine that can hold the reader up for over a second, so the
    // timeout leaves room for it.
    m_server->context()->setStreamStallTimeout(3000);

    // Large frames (about half a megabyte of JPEG each), delivered far faster than
    // the client reads them.
    const QSize size(720, 576);
    QTcpSocket client;
    client.setReadBufferSize(16 * 1024);
    QByteArray data;
    QTimer reader; // at most 800 kB/s, a frame or two a second
    connect(&reader, &QTimer::timeout, [&] { data += client.read(16 * 1024); });
    client.connectToHost(QHostAddress::LocalHost, m_port);
    client.write("GET /mjpeg HTTP/1.1\r\n\r\n");
    QVERIFY(client.waitForConnected(5000));
    reader.start(20);

    startFeeding(size, true, 10);
    // At most 800 kB/s: one and a half megabytes, and the 2 MiB still queued
    // after them, take longer than the stall timeout.
    auto ended = [&] { return m_log->count(kStalledLine) > 0 || client.state() != QAbstractSocket::ConnectedState; };
    QTRY_VERIFY_WITH_TIMEOUT((m_delivered >= 100 && data.size() >= 1500000) || ended(), 120000);
    QVERIFY2(!ended(), "the stream ended");
    stopFeeding();
    const int delivered = m_delivered;

    // After the last delivery the newest frame still arrives in full. Parts are
    // split off as they arrive and only the newest is decoded.
    QByteArray boundary;
    QList<Part> parts;
    int consumed = -1; // bytes of `data` split into parts; -1 before the header
    bool framed = true;
    auto lastNumber = [&]() -> int {
        if (consumed < 0) {
            const int end = data.indexOf("\r\n\r\n");
            if (end < 0)
                return -1;
            const Reply reply = parseReply(data.left(end + 4));
            boundary = reply.header("Content-Type").mid(qstrlen("multipart/x-mixed-replace; boundary="));
            consumed = end + 4;
        }
        QByteArray rest;
        framed = framed && !boundary.isEmpty() && splitParts(data.mid(consumed), boundary, &parts, &rest);
        if (!framed)
            return -1;
        consumed = data.size() - rest.size();
        if (parts.isEmpty() || !rest.isEmpty())
            return -1;
        return frameNumber(QImage::fromData(parts.last().jpeg, "JPEG"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastNumber() == (delivered - 1) % 16 || ended(), 120000);
    QVERIFY2(!ended(), "the stream ended");
    reader.stop();
    client.abort();
    QVERIFY(framed);

    QVERIFY2(parts.size() < delivered / 2,
             qPrintable(QStringLiteral("%1 of %2 frames").arg(parts.size()).arg(delivered)));
    QVERIFY(parts.size() >= 2);
    // A 576-line frame goes out in square pixels (browsers ignore a JPEG's pixel shape).
    for (const Part &part : parts) {
        const QImage image = QImage::fromData(part.jpeg, "JPEG");
        QCOMPARE(image.size(), QSize(768, 576));
    }
}

void HttpStreamTest::picturesAsTheViewShowsThem_data()
{
    QTest::addColumn<int>("deinterlace");
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("order");
    QTest::addColumn<QSize>("jpegSize");
    QTest::addColumn<int>("evenLines"); // grey levels of the picture's lines, counted from the top
    QTest::addColumn<int>("oddLines");
    // A 720×576 frame whose top field is 200 and bottom field 40.
    using picture::DeinterlaceMode;
    using picture::FieldOrder;
    using picture::Shape;
    const int top = int(FieldOrder::TopFirst);
    QTest::newRow("defaults: the newer field, 4:3 in square pixels")
        << int(DeinterlaceMode::Adaptive) << int(Shape::Auto) << top << QSize(768, 576) << 44 << 40;
    QTest::newRow("bob, bottom first: the top field")
        << int(DeinterlaceMode::Bob) << int(Shape::Auto) << int(FieldOrder::BottomFirst) << QSize(768, 576) << 200
        << 200;
    QTest::newRow("off, square pixels: as captured")
        << int(DeinterlaceMode::Weave) << int(Shape::Square) << top << QSize(720, 576) << 200 << 40;
    QTest::newRow("progressive, 16:9: woven, widened")
        << int(DeinterlaceMode::Adaptive) << int(Shape::Wide) << int(FieldOrder::Progressive) << QSize(1024, 576)
        << 200 << 40;
}

void HttpStreamTest::picturesAsTheViewShowsThem()
{
    QFETCH(int, deinterlace);
    QFETCH(int, shape);
    QFETCH(int, order);
    QFETCH(QSize, jpegSize);
    QFETCH(int, evenLines);
    QFETCH(int, oddLines);
    m_cameras->options.deinterlace = picture::DeinterlaceMode(deinterlace);
    m_cameras->options.shape = picture::Shape(shape);

    const QSize size(720, 576);
    QByteArray frame(size.width() * size.height() * 4, Qt::Uninitialized);
    for (int row = 0; row < size.height(); ++row) {
        const int line = size.height() - 1 - row; // rows bottom-up
        std::fill_n(frame.data() + row * size.width() * 4, size.width() * 4, char(line % 2 == 0 ? 200 : 40));
    }
    VideoFrameInfo info;
    info.size = size;
    info.fieldOrder = picture::FieldOrder(order);

    const QByteArray data = stillAnswer(1, [&] { m_device->deliverFrame(frame, info); });
    QVERIFY(!data.isEmpty());
    const Reply reply = parseReply(data);
    QCOMPARE(reply.status, 200);
    const QImage image = QImage::fromData(reply.body, "JPEG");
    QCOMPARE(image.size(), jpegSize);
    // Lines away from the edges; JPEG keeps a line-by-line pattern to within a few levels.
    for (int line = 8; line < 24; ++line) {
        const int expected = line % 2 == 0 ? evenLines : oddLines;
        const int shown = qGreen(image.pixel(image.width() / 2, line));
        QVERIFY2(qAbs(shown - expected) <= 12,
                 qPrintable(QStringLiteral("line %1 is %2, not %3").arg(line).arg(shown).arg(expected)));
    }
}

void HttpStreamTest::partsTakenInPiecesArriveWholeAndInOrder()
{
    // Send and receive buffers of a few KiB against parts several times larger:
    // the system takes each part in pieces, whether it left by the direct send
    // or through the socket's own buffer, and a new frame arrives while the
    // previous part is still on its way.
    m_server->context()->setStreamSendBufferSize(4096);
    const QSize size(320, 240); // parts of about 40 KB
    const int frames = 12;      // fewer than the 16 numbers a frame can carry
    RawClient client;
    QVERIFY(client.connectTo(m_port, 4096));
    client.queue("GET /mjpeg HTTP/1.1\r\n\r\n");
    QVERIFY(client.sendPending());
    QTRY_COMPARE(m_server->connectionCount(), 1);
    QTimer reader; // a slow reader: what the small receive buffer holds, every 10 ms
    connect(&reader, &QTimer::timeout, [&] { client.receive(); });
    reader.start(10);
    QTRY_VERIFY(client.hasHeaderBlock());

    for (int n = 0; n < frames; ++n) {
        const int before = client.received().size();
        m_device->deliverFrame(makeFrame(size, n, true), size);
        // The stream moves on by more than the buffers hold before the next frame.
        QTRY_VERIFY2_WITH_TIMEOUT(
            client.received().size() > before + 3 * 4096 || client.receiveError() != 0,
            qPrintable(
                QStringLiteral("frame %1: %2 bytes, %3 before it").arg(n).arg(client.received().size()).arg(before)),
            20000);
        QCOMPARE(client.receiveError(), 0);
    }

    const QByteArray &data = client.received();
    const Reply reply = parseReply(data.left(data.indexOf("\r\n\r\n") + 4));
    const QByteArray boundary = reply.header("Content-Type").mid(qstrlen("multipart/x-mixed-replace; boundary="));
    QVERIFY(!boundary.isEmpty());
    QList<Part> parts;
    auto lastArrived = [&] {
        parts.clear();
        QByteArray rest;
        return splitParts(data.mid(data.indexOf("\r\n\r\n") + 4), boundary, &parts, &rest) && rest.isEmpty()
            && !parts.isEmpty() && frameNumber(QImage::fromData(parts.last().jpeg, "JPEG")) == frames - 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastArrived() || client.receiveError() != 0, 20000);
    reader.stop();
    QCOMPARE(client.receiveError(), 0);

    // Every part is the whole JPEG of its frame, byte for byte, and the frames
    // come in the order they were delivered (a slow reader may miss some).
    QVERIFY(parts.size() >= 2);
    int previous = -1;
    for (const Part &part : qAsConst(parts)) {
        QVERIFY2(part.jpeg.size() > 4 * 4096, "a part small enough to leave in one piece");
        const int number = frameNumber(QImage::fromData(part.jpeg, "JPEG"));
        QVERIFY2(number > previous, qPrintable(QStringLiteral("frame %1 after %2").arg(number).arg(previous)));
        QCOMPARE(part.jpeg, directJpeg(makeFrame(size, number, true), size));
        previous = number;
    }
}

void HttpStreamTest::clientThatStopsReadingIsLetGo()
{
    m_server->context()->setStreamStallTimeout(500);

    // The client's receive buffer fills, then the server's, then the sender's
    // 2 MiB: from then on a part waits and the socket takes nothing.
    RawClient client;
    QVERIFY(client.connectTo(m_port, 4096));
    client.queue("GET /mjpeg HTTP/1.1\r\n\r\n");
    QVERIFY(client.sendPending());
    QTRY_COMPARE(m_server->connectionCount(), 1);
    startFeeding(QSize(640, 480), true, 10);

    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(kStalledLine), 1, 60000);
    QTRY_COMPARE(m_server->connectionCount(), 0);
    stopFeeding();
    // The stream got going before it stalled.
    QTRY_VERIFY(client.receive());
    QVERIFY(client.received().startsWith("HTTP/1.1 200 OK\r\n"));
}

void HttpStreamTest::stillWithoutFrameGivesUp()
{
    m_server->context()->setStillFrameTimeout(300);
    const QString noFrameLine = QStringLiteral("HttpJpegSender: No frame from the video device, giving up");

    // A device that delivers nothing: each request gets the reply of no device,
    // and the log says so once.
    for (int i = 0; i < 2; ++i) {
        const Reply reply = exchange(m_port, "GET /image.jpg HTTP/1.1\r\n\r\n", 15000);
        QVERIFY(reply.closed);
        QCOMPARE(reply.status, 404);
        QVERIFY(reply.body.isEmpty());
    }
    QCOMPARE(m_cameras->sinks.load(), 2);
    QCOMPARE(m_log->count(noFrameLine), 1);
    QTRY_COMPARE(m_server->connectionCount(), 0);

    // A still served in between: the next spell without frames is logged again.
    m_frameSize = QSize(64, 48);
    QTcpSocket client;
    QByteArray data;
    connect(&client, &QIODevice::readyRead, [&] { data += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, m_port);
    client.write("GET /image.jpg HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(m_cameras->sinks.load(), 3);
    m_device->deliverFrame(makeFrame(m_frameSize, 5, false), m_frameSize);
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(parseReply(data).status, 200);

    QCOMPARE(exchange(m_port, "GET /image.jpg HTTP/1.1\r\n\r\n", 15000).status, 404);
    QCOMPARE(m_log->count(noFrameLine), 2);
}

void HttpStreamTest::closedStreamFreesItsSlotAtOnce()
{
    auto *device = new HoldingVideoDevice;
    m_device.reset(device); // outlives the connections: see cleanup()
    device->finishInitialization();

    // One stream on the device, the others on none: only the first one's end
    // stops the device.
    m_cameras->device.store(device);
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, m_port);
    first.write("GET /mjpeg HTTP/1.1\r\n\r\n");
    QTRY_COMPARE(m_cameras->sinks.load(), 1);
    m_cameras->device.store(nullptr);
    std::vector<std::unique_ptr<QTcpSocket>> others;
    for (int i = 1; i < HttpServer::ConnectionLimit; ++i) {
        others.push_back(std::make_unique<QTcpSocket>());
        others.back()->connectToHost(QHostAddress::LocalHost, m_port);
        others.back()->write("GET /mjpeg HTTP/1.1\r\n\r\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_cameras->sinks.load(), HttpServer::ConnectionLimit, 20000);
    QCOMPARE(exchange(m_port, "GET /style.css HTTP/1.1\r\n\r\n", 10000).status, 503);

    // The first client leaves; its connection is held in its destruction, its
    // socket already closed. The slot is free all the same.
    device->hold();
    auto release = qScopeGuard([device] { device->release(); });
    first.abort();
    QTRY_VERIFY(device->isWaiting());
    QCOMPARE(exchange(m_port, "GET /style.css HTTP/1.1\r\n\r\n", 10000).status, 200);
}

void HttpStreamTest::streamKeepsNoRequestFields()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    QSKIP("The sanitizer's allocator does not report the heap in use");
#endif
    // Two fields of 120 kB each, kept as text they would take about half a
    // megabyte per stream.
    constexpr int Streams = 24;
    const QByteArray request = "GET /mjpeg HTTP/1.1\r\nCookie: big=" + QByteArray(120000, 'c')
        + "\r\nX-Big: " + QByteArray(120000, 'x') + "\r\n\r\n";
    m_cameras->device.store(nullptr);
    const size_t before = heapInUse();

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < Streams; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, m_port);
        clients.back()->write(request);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_cameras->sinks.load(), Streams, 20000);
    // A stream takes under 100 kB (connection, thread, sender, encoder); kept,
    // the fields would add about 480 kB.
    const size_t limit = Streams * 250000;
    auto growth = [&] { return qint64(heapInUse()) - qint64(before); };
    QTRY_VERIFY2_WITH_TIMEOUT(growth() < qint64(limit), qPrintable(QStringLiteral("%1 bytes more").arg(growth())),
                              10000);
    QCOMPARE(m_server->connectionCount(), Streams);
}

void HttpStreamTest::sendersShareOneEncodingPerFrame_data()
{
    QTest::addColumn<int>("streams");

    QTest::newRow("1 stream") << 1;
    QTest::newRow("8 streams") << 8;
    QTest::newRow("32 streams") << 32;
}

void HttpStreamTest::sendersShareOneEncodingPerFrame()
{
    QFETCH(int, streams);
    constexpr int Frames = 6;
    constexpr int StillAt = 3; // a still request is served from the same encodings
    const QSize size(160, 120);
    HttpFrameCache &cache = m_server->context()->frameCache();

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    QVector<QByteArray> data(streams);
    for (int i = 0; i < streams; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket *client = clients.back().get();
        connect(client, &QIODevice::readyRead, this, [&data, client, i] { data[i] += client->readAll(); });
        client->connectToHost(QHostAddress::LocalHost, m_port);
        client->write("GET /mjpeg HTTP/1.1\r\n\r\n");
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_cameras->sinks.load(), streams, 10000);

    // One frame at a time: the next is delivered once every client has the last,
    // so every sender sees every frame. The still's sink keeps the newest frame
    // until its thread takes it, so the frame after the still's waits for the
    // still's reply as well.
    auto receivedEverywhere = [&](int count) {
        for (const QByteArray &d : qAsConst(data)) {
            if (d.count("\xFF\xD9") < count)
                return false;
        }
        return true;
    };
    QList<QByteArray> frames;
    QTcpSocket still;
    QByteArray stillData;
    connect(&still, &QIODevice::readyRead, this, [&] { stillData += still.readAll(); });
    for (int n = 0; n < Frames; ++n) {
        if (n == StillAt) {
            still.connectToHost(QHostAddress::LocalHost, m_port);
            still.write("GET /image.jpg HTTP/1.1\r\n\r\n");
            QTRY_COMPARE_WITH_TIMEOUT(m_cameras->sinks.load(), streams + 1, 10000);
        }
        frames.append(makeFrame(size, n, true));
        m_device->deliverFrame(frames.last(), size);
        QTRY_VERIFY_WITH_TIMEOUT(receivedEverywhere(n + 1), 10000);
        if (n == StillAt)
            QTRY_VERIFY_WITH_TIMEOUT(still.state() == QAbstractSocket::UnconnectedState, 10000);
    }

    QCOMPARE(cache.encodeCount(), quint64(Frames));
    QList<QByteArray> expected;
    for (const QByteArray &frame : qAsConst(frames))
        expected.append(directJpeg(frame, size));

    for (int i = 0; i < streams; ++i) {
        const Reply reply = parseReply(data[i]);
        const QByteArray boundary = reply.header("Content-Type").mid(qstrlen("multipart/x-mixed-replace; boundary="));
        QList<Part> parts;
        QByteArray rest;
        QVERIFY(splitParts(reply.body, boundary, &parts, &rest));
        QVERIFY(rest.isEmpty());
        QCOMPARE(parts.size(), Frames);
        for (int n = 0; n < Frames; ++n)
            QVERIFY2(parts.at(n).jpeg == expected.at(n),
                     qPrintable(QStringLiteral("stream %1, frame %2").arg(i).arg(n)));
    }
    const Reply stillReply = parseReply(stillData);
    QCOMPARE(stillReply.status, 200);
    QVERIFY(stillReply.body == expected.at(StillAt));
}

void HttpStreamTest::ffmpegDecodesTheStream()
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    LV_REQUIRE_TOOL(!ffmpeg.isEmpty(), "ffmpeg");

    const QSize size(320, 240);
    const QByteArray frame = makeTwoColourFrame(size);
    QTimer feeder;
    connect(&feeder, &QTimer::timeout, this, [&] { m_device->deliverFrame(frame, size); });
    feeder.start(40);

    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Killed if the test fails before it ends.
    auto guard = qScopeGuard([&] {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    });
    process.start(ffmpeg,
                  {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                   QStringLiteral("error"), QStringLiteral("-rw_timeout"), QStringLiteral("10000000"),
                   QStringLiteral("-f"), QStringLiteral("mpjpeg"), QStringLiteral("-i"),
                   QStringLiteral("http://127.0.0.1:%1/mjpeg").arg(m_port), QStringLiteral("-frames:v"),
                   QStringLiteral("3"), QStringLiteral("-f"), QStringLiteral("image2"),
                   out.filePath(QStringLiteral("frame%d.png"))});
    QVERIFY2(process.waitForStarted(5000), qPrintable(process.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 30000);
    const QByteArray output = process.readAll();
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.constData());

    for (int n = 1; n <= 3; ++n) {
        const QImage image(out.filePath(QStringLiteral("frame%1.png").arg(n)));
        QVERIFY2(!image.isNull(), qPrintable(QStringLiteral("frame %1 missing").arg(n)));
        QCOMPARE(image.size(), size);
        const QRgb top = image.pixel(size.width() / 2, size.height() / 4);
        const QRgb bottom = image.pixel(size.width() / 2, size.height() * 3 / 4);
        QVERIFY2(qRed(top) > 200 && qGreen(top) < 60 && qBlue(top) < 60, qPrintable(QString::number(top, 16)));
        QVERIFY2(qBlue(bottom) > 200 && qGreen(bottom) < 60 && qRed(bottom) < 60,
                 qPrintable(QString::number(bottom, 16)));
    }
}

QTEST_GUILESS_MAIN(HttpStreamTest)
#include "tst_httpstream.moc"
