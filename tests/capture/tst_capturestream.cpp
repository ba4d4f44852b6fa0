// The streaming thread of a source: each frame converted once to the
// program's frame type and handed to the device's sinks; frames that cannot be
// converted dropped and reported; a held frame never overwritten; stop while
// waiting; a source that fails ends the stream.

#include "scriptedsource.h"
#include "support/fakevideodevice.h"
#include "support/logcapture.h"

#include "capture/capturestream.h"
#include "device/videosink.h"

#include <algorithm>
#include <chrono>

#include <QtTest>

#include <linux/videodev2.h>

namespace {

/// A BGR24 frame (bytes blue, green, red per pixel, rows top-down) of
/// `width` × `height` whose every pixel is (red, green, blue), with `padding`
/// bytes after each row.
ScriptedSource::Frame bgrFrame(int width, int height, quint8 red, quint8 green, quint8 blue, int padding = 0)
{
    ScriptedSource::Frame frame;
    const int stride = width * 3 + padding;
    frame.bytes.assign(std::size_t(stride) * std::size_t(height), 0xee);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = frame.bytes.data() + y * stride + x * 3;
            p[0] = blue;
            p[1] = green;
            p[2] = red;
        }
    }
    frame.header.pixelFormat = V4L2_PIX_FMT_BGR24;
    frame.header.width = width;
    frame.header.height = height;
    frame.header.stride = stride;
    return frame;
}

/// How the picture of fieldFrame() moves.
enum class Motion { Still, TopFirst, BottomFirst };

/// Frame `number` of a camera filming a bright bar that moves sideways 6
/// pixels a field period, as a BGR24 frame of two woven fields: the older
/// field shows the bar where it was one field period before the newer one.
ScriptedSource::Frame fieldFrame(int number, int height, Motion motion, CaptureField label)
{
    constexpr int width = 160;
    ScriptedSource::Frame frame = bgrFrame(width, height, 60, 60, 60);
    for (int line = 0; line < height; ++line) {
        const bool top = line % 2 == 0;
        int field = 2 * number; // in field periods since the start
        if (motion == Motion::TopFirst && !top)
            field += 1;
        else if (motion == Motion::BottomFirst && top)
            field += 1;
        const int left = motion == Motion::Still ? 40 : (field * 6) % (width - 16);
        for (int x = left; x < left + 16; ++x)
            std::fill_n(frame.bytes.data() + (line * width + x) * 3, 3, std::uint8_t(230));
    }
    frame.header.field = label;
    frame.header.sequence = std::uint32_t(number);
    frame.header.timestamp = std::chrono::milliseconds(1000 + 40 * number);
    return frame;
}

/// The colour 0xRRGGBB of a delivered frame (BGRA, rows bottom-up) at (x, y) from the top.
quint32 rgbAt(const QByteArray &frame, const QSize &size, int x, int y)
{
    const int row = size.height() - 1 - y;
    const auto *p = reinterpret_cast<const uchar *>(frame.constData()) + (row * size.width() + x) * 4;
    return (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

} // namespace

class TestCaptureStream : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void framesReachTheSinks();
    void fieldOrderAndTiming_data();
    void fieldOrderAndTiming();
    void droppedFramesAreReported_data();
    void droppedFramesAreReported();
    void aHeldFrameIsNeverOverwritten();
    void stopWhileWaiting();
    void aFailingSourceEndsTheStream();
    void startFailure();

private:
    /// Queues `frame` and waits until the sink has it.
    bool passFrame(const ScriptedSource::Frame &frame, QByteArray *data, QSize *size);

    std::shared_ptr<ScriptedSource> m_source;
    std::unique_ptr<FakeVideoDevice> m_device;
    std::unique_ptr<VideoSink> m_sink;
    std::unique_ptr<CaptureStream> m_stream;
};

void TestCaptureStream::init()
{
    m_source = std::make_shared<ScriptedSource>();
    m_device = std::make_unique<FakeVideoDevice>();
    m_device->finishInitialization();
    m_sink = std::make_unique<VideoSink>();
    m_sink->setActive(true);
    m_device->addSink(m_sink.get());
    m_stream = std::make_unique<CaptureStream>(m_source, m_device.get());
}

void TestCaptureStream::cleanup()
{
    m_stream.reset();
    m_sink.reset();
    m_device.reset();
    m_source.reset();
}

bool TestCaptureStream::passFrame(const ScriptedSource::Frame &frame, QByteArray *data, QSize *size)
{
    QSignalSpy available(m_sink.get(), &VideoSink::frameDataAvailable);
    m_source->queueFrame(frame);
    if (!available.wait(10000))
        return false;
    *data = m_sink->frameData();
    *size = m_sink->frameSize();
    return true;
}

void TestCaptureStream::framesReachTheSinks()
{
    QVERIFY(!m_stream->start());
    QVERIFY(m_source->isStreaming());

    // Padded rows are read by their stride; the picture arrives upright.
    ScriptedSource::Frame frame = bgrFrame(4, 2, 0x10, 0x20, 0x30, 4);
    frame.bytes[0] = 0xff; // top-left pixel: blue
    frame.bytes[1] = 0;
    frame.bytes[2] = 0;
    QByteArray data;
    QSize size;
    QVERIFY(passFrame(frame, &data, &size));
    QCOMPARE(size, QSize(4, 2));
    QCOMPARE(data.size(), 4 * 2 * 4);
    QCOMPARE(rgbAt(data, size, 0, 0), 0x0000ffu);
    QCOMPARE(rgbAt(data, size, 3, 1), 0x102030u);

    // A new size mid-stream comes through as it is.
    QVERIFY(passFrame(bgrFrame(6, 3, 0x40, 0x50, 0x60), &data, &size));
    QCOMPARE(size, QSize(6, 3));
    QCOMPARE(rgbAt(data, size, 5, 2), 0x405060u);

    m_stream->stop();
    QVERIFY(!m_source->isStreaming());
}

void TestCaptureStream::fieldOrderAndTiming_data()
{
    QTest::addColumn<int>("label");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("motion");
    QTest::addColumn<int>("first");   // the order of the first frame
    QTest::addColumn<int>("settled"); // the order from the 25th frame on
    using picture::FieldOrder;
    const int progressive = int(FieldOrder::Progressive), top = int(FieldOrder::TopFirst),
              bottom = int(FieldOrder::BottomFirst);
    QTest::newRow("progressive") << int(CaptureField::Progressive) << 576 << int(Motion::Still) << progressive
                                 << progressive;
    QTest::newRow("unordered label, 625 lines: top first")
        << int(CaptureField::Interlaced) << 576 << int(Motion::Still) << top << top;
    QTest::newRow("unordered label, 525 lines: bottom first")
        << int(CaptureField::Interlaced) << 480 << int(Motion::Still) << bottom << bottom;
    QTest::newRow("525 lines that move top first: corrected")
        << int(CaptureField::Interlaced) << 480 << int(Motion::TopFirst) << bottom << top;
    QTest::newRow("bottom first, labelled so: kept")
        << int(CaptureField::BottomFirst) << 576 << int(Motion::BottomFirst) << bottom << bottom;
    QTest::newRow("top first, labelled so: kept")
        << int(CaptureField::TopFirst) << 480 << int(Motion::TopFirst) << top << top;
}

void TestCaptureStream::fieldOrderAndTiming()
{
    QFETCH(int, label);
    QFETCH(int, height);
    QFETCH(int, motion);
    QFETCH(int, first);
    QFETCH(int, settled);
    LogCapture log(LogCapture::Quiet);
    QVERIFY(!m_stream->start());
    QByteArray data;
    QSize size;
    for (int number = 0; number < 40; ++number) {
        QVERIFY(passFrame(fieldFrame(number, height, Motion(motion), CaptureField(label)), &data, &size));
        const VideoFrameInfo info = m_sink->frameInfo();
        QCOMPARE(info.size, QSize(160, height));
        QCOMPARE(info.sequence, quint64(number));
        QCOMPARE(info.timestamp, qint64(1000 + 40 * number) * 1000000);
        QCOMPARE(info.framePeriod, number == 0 ? qint64(0) : qint64(40000000));
        if (number == 0)
            QCOMPARE(int(info.fieldOrder), first);
        else if (number >= 25)
            QCOMPARE(int(info.fieldOrder), settled);
    }
    const bool corrected = first != settled;
    QCOMPARE(log.contains("CaptureStream: The pictures say"), corrected);
    m_stream->stop();
}

void TestCaptureStream::droppedFramesAreReported_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("one byte short") << "short";
    QTest::newRow("a format nobody converts") << "format";
    QTest::newRow("no size") << "size";
    QTest::newRow("a stride below the row") << "stride";
}

void TestCaptureStream::droppedFramesAreReported()
{
    QFETCH(QString, damage);
    LogCapture log;
    std::atomic<qint64> now{1000};
    m_stream->setClock([&now] { return now.load(); });
    QVERIFY(!m_stream->start());

    const auto damaged = [&damage] {
        ScriptedSource::Frame frame = bgrFrame(4, 2, 1, 2, 3);
        if (damage == QLatin1String("short"))
            frame.bytes.pop_back();
        else if (damage == QLatin1String("format"))
            frame.header.pixelFormat = V4L2_PIX_FMT_MJPEG;
        else if (damage == QLatin1String("size"))
            frame.header.width = 0;
        else
            frame.header.stride = 11;
        return frame;
    };
    // The first drop is logged, the next ones counted; a good frame after the
    // report interval reports the count before it goes through.
    m_source->queueFrame(damaged());
    m_source->queueFrame(damaged());
    m_source->queueFrame(damaged());
    m_source->waitUntilIdle();
    QVERIFY(log.contains(QStringLiteral("CaptureStream: Frame dropped")));
    QVERIFY(!log.contains(QStringLiteral("more frames dropped")));
    now += CaptureStream::DropReportInterval;
    QByteArray data;
    QSize size;
    QVERIFY(passFrame(bgrFrame(4, 2, 1, 2, 3), &data, &size));
    QCOMPARE(size, QSize(4, 2));
    QVERIFY2(log.contains(QStringLiteral("CaptureStream: 2 more frames dropped")), qPrintable(log.messages().join(QLatin1Char('\n'))));
    QCOMPARE(log.count(QStringLiteral("CaptureStream: Frame dropped")), 1);
}

void TestCaptureStream::aHeldFrameIsNeverOverwritten()
{
    // A sink (the screen, a web client) may keep a frame as long as it likes;
    // the next frame must not be written into its buffer, whichever way the
    // stream fills its buffers.
    QVERIFY(!m_stream->start());
    QByteArray first;
    QSize size;
    QVERIFY(passFrame(bgrFrame(4, 2, 0x11, 0x11, 0x11), &first, &size));
    for (quint8 shade : {0x22, 0x33}) {
        QByteArray next;
        QVERIFY(passFrame(bgrFrame(4, 2, shade, shade, shade), &next, &size));
        QCOMPARE(rgbAt(next, size, 0, 0), quint32(shade) * 0x010101u);
    }
    QCOMPARE(rgbAt(first, size, 0, 0), 0x111111u);
    QCOMPARE(rgbAt(first, size, 3, 1), 0x111111u);
}

void TestCaptureStream::stopWhileWaiting()
{
    QVERIFY(!m_stream->start());
    QVERIFY(m_stream->isRunning());
    m_stream->stop(); // the thread waits for a frame that never comes
    QVERIFY(!m_stream->isRunning());
    QVERIFY(!m_source->isStreaming());
    // And it starts again.
    QVERIFY(!m_stream->start());
    QByteArray data;
    QSize size;
    QVERIFY(passFrame(bgrFrame(2, 2, 1, 2, 3), &data, &size));
    QCOMPARE(m_source->starts(), 2);
}

void TestCaptureStream::aFailingSourceEndsTheStream()
{
    LogCapture log;
    QVERIFY(!m_stream->start());
    m_source->endWith(CaptureError::DeviceGone);
    QTRY_VERIFY(log.contains(QStringLiteral("CaptureStream: Streaming ended: The device is gone")));
    m_stream->stop();
    QVERIFY(!m_source->isStreaming());
}

void TestCaptureStream::startFailure()
{
    m_source->fail("start", std::make_error_code(std::errc::device_or_resource_busy));
    const std::error_code error = m_stream->start();
    QCOMPARE(error, std::make_error_code(std::errc::device_or_resource_busy));
    QVERIFY(!m_stream->isRunning());
}

QTEST_GUILESS_MAIN(TestCaptureStream)
#include "tst_capturestream.moc"
