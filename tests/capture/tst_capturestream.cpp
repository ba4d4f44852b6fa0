// The streaming thread of a source: each frame converted once to the
// program's frame type and handed to the device's sinks; frames that cannot be
// converted dropped and reported; a held frame never overwritten; stop while
// waiting; a source that fails ends the stream. And its watch of the signal:
// "No signal" for each way a signal is lost, stalls restarted and given up,
// lost frames counted, the colour system searched or fixed. The stream's
// clock is the test's: it moves only when a test moves it.

#include "scriptedsource.h"
#include "support/fakevideodevice.h"
#include "support/logcapture.h"

#include "capture/capturestream.h"
#include "capture/colourstandards.h"
#include "device/videosink.h"

#include <algorithm>
#include <chrono>

#include <QScopeGuard>
#include <QtTest>

#include <linux/videodev2.h>

Q_DECLARE_METATYPE(capture::ColourSystem)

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

/// An analogue picture of 64 × 48: a horizontal ramp, in colour (red against
/// green) or grey, or one flat level.
enum class Look { Colour, Grey, Flat };
ScriptedSource::Frame analogueFrame(Look look, int number = 0)
{
    ScriptedSource::Frame frame = bgrFrame(64, 48, 16, 16, 16);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            std::uint8_t *p = frame.bytes.data() + (y * 64 + x) * 3;
            const std::uint8_t level = look == Look::Flat ? 16 : std::uint8_t(40 + 3 * x);
            p[0] = level;
            p[1] = look == Look::Colour ? std::uint8_t(255 - level) : level;
            p[2] = level;
        }
    }
    frame.header.sequence = std::uint32_t(number);
    frame.header.timestamp = std::chrono::milliseconds(1000 + 40 * number);
    return frame;
}

/// The standards of an analogue stick, for the search.
std::vector<CaptureStandard> stickStandards()
{
    std::vector<CaptureStandard> standards;
    for (const capture::ColourSystem system : capture::colourSystems())
        standards.push_back({capture::standardsOf(system), capture::nameOf(system), capture::linesOf(system)});
    return standards;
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

    void signalLostAndBack_data();
    void signalLostAndBack();
    void stallsRestartTheStream();
    void lostFramesAreCounted();
    void colourSystemFound_data();
    void colourSystemFound();
    void fixedColourSystem();

private:
    /// Waits until the device's status says `signal`.
    bool waitForSignal(bool signal);
    /// Queues `frame` and waits until the sink has it.
    bool passFrame(const ScriptedSource::Frame &frame, QByteArray *data, QSize *size);

    std::shared_ptr<ScriptedSource> m_source;
    std::unique_ptr<FakeVideoDevice> m_device;
    std::unique_ptr<VideoSink> m_sink;
    std::unique_ptr<CaptureStream> m_stream;
    std::atomic<qint64> m_now{1000}; // the stream's clock, in ms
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
    m_now = 1000;
    m_stream->setClock([this] { return m_now.load(); });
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
    QVERIFY(!m_stream->start()); // on the test's clock, m_now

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
    m_now += CaptureStream::DropReportInterval;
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

bool TestCaptureStream::waitForSignal(bool signal)
{
    return QTest::qWaitFor([&] { return m_device->status().signal == signal; }, 10000);
}

void TestCaptureStream::signalLostAndBack_data()
{
    QTest::addColumn<QString>("loss");
    QTest::addColumn<bool>("analogue"); // the source has standards
    QTest::newRow("the decoder locks to nothing") << "decoder" << true;
    QTest::newRow("no frame for half a second") << "silence" << true;
    QTest::newRow("no frame from a camera") << "silence" << false;
    QTest::newRow("a flat picture, the decoder cannot tell") << "flat" << true;
}

void TestCaptureStream::signalLostAndBack()
{
    QFETCH(QString, loss);
    QFETCH(bool, analogue);
    LogCapture log(LogCapture::Quiet);
    if (analogue)
        m_source->setStandards(stickStandards(), capture::standardsOf(capture::ColourSystem::Pal));
    if (loss == QLatin1String("decoder"))
        m_source->setSignal(capture::standardsOf(capture::ColourSystem::Pal));
    QVERIFY(!m_stream->start());
    QByteArray data;
    QSize size;
    int number = 0;
    QVERIFY(passFrame(analogueFrame(Look::Colour, number++), &data, &size));
    QVERIFY(waitForSignal(true));
    const quint32 live = rgbAt(data, size, 32, 24);
    const quint32 liveCorner = rgbAt(data, size, 1, 1);

    // The signal goes; the sinks get the last picture dimmed, with the sign.
    QSignalSpy pictures(m_sink.get(), &VideoSink::frameDataAvailable);
    if (loss == QLatin1String("decoder")) {
        m_source->setSignal(0);
        m_now += CaptureStream::QueryInterval;
        m_source->queueFrame(analogueFrame(Look::Flat, number++));
    } else if (loss == QLatin1String("silence")) {
        m_now += CaptureStream::NoFrameTimeout;
    } else {
        m_source->queueFrame(analogueFrame(Look::Flat, number++));
    }
    QVERIFY(waitForSignal(false));
    QTRY_VERIFY_WITH_TIMEOUT(!pictures.isEmpty(), 10000);
    data = m_sink->frameData();
    QCOMPARE(m_sink->frameSize(), QSize(64, 48));
    QVERIFY(!m_sink->frameInfo().isInterlaced());
    // The picture away from the sign: the live one at a third.
    const quint32 dimmed = rgbAt(data, size, 1, 1);
    for (int shift : {0, 8, 16})
        QCOMPARE((dimmed >> shift) & 0xff, ((liveCorner >> shift) & 0xff) / 3);
    QVERIFY(log.contains("CaptureStream: Signal lost"));

    // Once a second again, while it stays lost.
    const int before = pictures.count();
    m_now += CaptureStream::NoSignalRepeat;
    QTRY_VERIFY_WITH_TIMEOUT(pictures.count() > before, 10000);

    // It comes back: the live picture at once.
    if (loss == QLatin1String("decoder")) {
        m_source->setSignal(capture::standardsOf(capture::ColourSystem::Pal));
        m_now += CaptureStream::LostQueryInterval;
    }
    QVERIFY(passFrame(analogueFrame(Look::Colour, number++), &data, &size));
    QVERIFY(waitForSignal(true));
    QCOMPARE(rgbAt(data, size, 32, 24), live);
    QVERIFY(log.contains("CaptureStream: Signal back"));
    // No stall was seen in any of this: nothing was restarted.
    QCOMPARE(m_source->starts(), 1);
}

void TestCaptureStream::stallsRestartTheStream()
{
    LogCapture log(LogCapture::Quiet);
    std::atomic<int> lost{0}; // emitted on the streaming thread
    const QMetaObject::Connection counting =
        connect(m_device.get(), &VideoDevice::lost, this, [&lost] { ++lost; }, Qt::DirectConnection);
    const auto forget = qScopeGuard([&] {
        m_stream->stop(); // no emission after `lost` is gone
        disconnect(counting);
    });
    QVERIFY(!m_stream->start());
    QByteArray data;
    QSize size;
    QVERIFY(passFrame(analogueFrame(Look::Colour), &data, &size));

    // Two seconds without a frame: stopped and started again, logged once.
    m_now += CaptureStream::StallTimeout;
    QTRY_COMPARE_WITH_TIMEOUT(m_source->starts(), 2, 10000);
    m_now += CaptureStream::StallTimeout;
    QTRY_COMPARE_WITH_TIMEOUT(m_source->starts(), 3, 10000);
    QCOMPARE(log.count("CaptureStream: No frame for"), 1);
    // A frame: the count of failed restarts starts over.
    QVERIFY(passFrame(analogueFrame(Look::Colour, 1), &data, &size));
    QTRY_VERIFY(log.contains("CaptureStream: Frames come again"));
    for (int restart = 1; restart <= CaptureStream::MaxRestarts; ++restart) {
        m_now += CaptureStream::StallTimeout;
        QTRY_COMPARE_WITH_TIMEOUT(m_source->starts(), 3 + restart, 10000);
    }
    QCOMPARE(lost.load(), 0);
    // Three restarts in a row without a frame: the device is given up.
    m_now += CaptureStream::StallTimeout;
    QTRY_COMPARE_WITH_TIMEOUT(lost.load(), 1, 10000);
    QCOMPARE(m_source->starts(), 3 + CaptureStream::MaxRestarts);
    QVERIFY(log.contains("CaptureStream: No frame after 3 restarts"));
}

void TestCaptureStream::lostFramesAreCounted()
{
    QVERIFY(!m_stream->start());
    QByteArray data;
    QSize size;
    // Frames 40 ms apart; the drivers number only the frames they fill.
    std::uint32_t sequence = 0;
    const auto frameAt = [&sequence](int ms, std::uint32_t damaged = 0) {
        ScriptedSource::Frame frame = analogueFrame(Look::Colour);
        frame.header.sequence = sequence++;
        frame.header.timestamp = std::chrono::milliseconds(ms);
        frame.header.damagedBefore = damaged;
        return frame;
    };
    for (int ms : {1000, 1040, 1080, 1120})
        QVERIFY(passFrame(frameAt(ms), &data, &size));
    QVERIFY(passFrame(frameAt(1240), &data, &size)); // two lost
    QVERIFY(passFrame(frameAt(1290), &data, &size)); // late, none lost
    QVERIFY(passFrame(frameAt(1330, 3), &data, &size)); // three damaged buffers skipped
    QVERIFY(passFrame(frameAt(1370), &data, &size));
    m_now += CaptureStream::StatusInterval;
    QVERIFY(passFrame(frameAt(1410), &data, &size));
    QTRY_COMPARE(m_device->status().droppedFrames, quint64(5));
    // The frame period is not thrown by the gap (only the late frame moves it).
    const qint64 period = m_sink->frameInfo().framePeriod;
    QVERIFY2(period > 39000000 && period < 42000000, qPrintable(QString::number(period)));
}

void TestCaptureStream::colourSystemFound_data()
{
    QTest::addColumn<capture::ColourSystem>("source"); // Unknown: black and white
    QTest::addColumn<int>("decoder"); // what querySignal answers: 1 the line count, 0 nothing, -1 NotSupported
    QTest::addColumn<capture::ColourSystem>("found");
    QTest::newRow("SECAM, line count from the decoder") << capture::ColourSystem::Secam << 1
                                                        << capture::ColourSystem::Secam;
    QTest::newRow("PAL-60, line count from the frames' rate")
        << capture::ColourSystem::Pal60 << -1 << capture::ColourSystem::Pal60;
    // tvp5150 locks to PAL-60 but has no name for it: it answers UNKNOWN.
    QTest::newRow("PAL-60, the decoder locks to nothing") << capture::ColourSystem::Pal60 << 0
                                                          << capture::ColourSystem::Pal60;
    QTest::newRow("black and white, 525 lines") << capture::ColourSystem::Unknown << 1
                                                << capture::ColourSystem::NtscM;
}

void TestCaptureStream::colourSystemFound()
{
    QFETCH(capture::ColourSystem, source);
    QFETCH(int, decoder);
    QFETCH(capture::ColourSystem, found);
    LogCapture log(LogCapture::Quiet);
    const int lines = source == capture::ColourSystem::Unknown ? 525 : capture::linesOf(source);
    // Started in the generic standard of the other line count.
    m_source->setStandards(stickStandards(), lines == 625 ? capture::standardsOf(capture::ColourSystem::NtscM)
                                                          : capture::standardsOf(capture::ColourSystem::Pal));
    if (decoder >= 0)
        m_source->setSignal(decoder == 0 ? 0 : lines == 625 ? V4L2_STD_625_50 : V4L2_STD_525_60);
    // Colour only under the source's own system, at the source's rate.
    std::atomic<int> number{0};
    // The stream calls the generator until it is taken away, whichever way the test ends.
    const auto stopGenerating = qScopeGuard([this] { m_source->setGenerator(nullptr); });
    m_source->setGenerator([&](std::uint64_t standard) {
        const bool colour = source != capture::ColourSystem::Unknown && capture::colourSystemOf(standard) == source;
        ScriptedSource::Frame frame = analogueFrame(colour ? Look::Colour : Look::Grey);
        const int n = number++;
        frame.header.sequence = std::uint32_t(n);
        frame.header.timestamp = std::chrono::microseconds(1000000 + (lines == 625 ? 40000 : 33367) * n);
        return frame;
    });
    QVERIFY(!m_stream->start());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("CaptureStream: Colour system found:"), 10000);
    m_source->setGenerator(nullptr);
    QCOMPARE(capture::colourSystemOf(m_source->standard()), found);
    QCOMPARE(log.count("CaptureStream: Colour system found:"), 1);
    QVERIFY(log.contains("CaptureStream: Colour system found: " + capture::nameOf(found)));
    m_now += CaptureStream::StatusInterval;
    QByteArray data;
    QSize size;
    QVERIFY(passFrame(analogueFrame(Look::Colour, 1000), &data, &size));
    QTRY_COMPARE(m_device->status().standard, capture::nameOf(found));
    QVERIFY(m_device->status().standardDetected);
    QVERIFY(m_device->status().signal);
    QVERIFY(!log.contains("CaptureStream: Signal lost"));
}

void TestCaptureStream::fixedColourSystem()
{
    // A fixed system is set once, never searched, and reported as chosen.
    LogCapture log(LogCapture::Quiet);
    m_source->setStandards(stickStandards(), capture::standardsOf(capture::ColourSystem::Pal));
    m_source->setSignal(V4L2_STD_625_50);
    m_stream->detectAgain(capture::ColourSystem::PalN);
    QVERIFY(!m_stream->start());
    QByteArray data;
    QSize size;
    for (int number = 0; number < 10; ++number)
        QVERIFY(passFrame(analogueFrame(Look::Grey, number), &data, &size));
    QCOMPARE(m_source->standard(), capture::standardsOf(capture::ColourSystem::PalN));
    QCOMPARE(m_source->standardChanges(), 1);
    m_now += CaptureStream::StatusInterval;
    QVERIFY(passFrame(analogueFrame(Look::Grey, 10), &data, &size));
    QTRY_COMPARE(m_device->status().standard, QStringLiteral("PAL-N"));
    QVERIFY(!m_device->status().standardDetected);
    QVERIFY(!log.contains("CaptureStream: Colour system found:"));

    // Back to Auto: grey frames under every candidate end on PAL.
    m_stream->detectAgain(capture::ColourSystem::Unknown);
    for (int number = 11; number < 40 && !log.contains("CaptureStream: Colour system found:"); ++number)
        QVERIFY(passFrame(analogueFrame(Look::Grey, number), &data, &size));
    QCOMPARE(m_source->standard(), capture::standardsOf(capture::ColourSystem::Pal));
}

QTEST_GUILESS_MAIN(TestCaptureStream)
#include "tst_capturestream.moc"
