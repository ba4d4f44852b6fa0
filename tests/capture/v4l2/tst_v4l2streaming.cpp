// Streaming from the V4L2 driver over the scripted device: frames of every
// listed pixel format come out as the device laid them out (its row stride
// included) and convert in the right colours, with their time and number and
// the order their driver really takes their fields in; buffers go back to the device; waits end on interruption, stop
// and unplugging; damaged and short frames are dropped; an input switched
// while streaming reaches the frames.

#include "fakev4l2io.h"

#include "../capturetestsupport.h"
#include "support/logcapture.h"

#include "capture/frameconversion.h"
#include "capture/v4l2/v4l2driver.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <memory>

Q_DECLARE_METATYPE(FakeNode)
Q_DECLARE_METATYPE(CaptureField)
Q_DECLARE_METATYPE(std::error_code)

namespace {

const QString Path = QStringLiteral("/dev/video0");

FakeNode smallNode(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height, std::uint32_t padding)
{
    FakeNode node;
    node.pixelFormats = {fourcc};
    node.pixelFormat = fourcc;
    node.scaler = FakeScaler::Listed;
    node.discreteSizes = {{width, height}};
    node.width = width;
    node.height = height;
    node.rowPadding = padding;
    node.tvnorms = 0;
    node.decoder = FakeDecoder::None;
    node.parm = FakeParm::Missing;
    return node;
}

bool isPlanarFormat(std::uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_YUV420 || fourcc == V4L2_PIX_FMT_YVU420;
}

constexpr std::uint8_t Junk = 0xee;

/// One frame as the device lays it out: `pixel` repeated along each row (a
/// two-pixel group for packed YUV), `padding` junk bytes after each row; for
/// RGB the top row is black. Planar formats take Y, U, V from `yuv`.
std::vector<std::uint8_t> makeFrame(std::uint32_t fourcc, int width, int height, int padding, const QByteArray &pixel,
                                    const std::array<std::uint8_t, 3> &yuv)
{
    std::vector<std::uint8_t> frame;
    const auto junk = [&] { frame.insert(frame.end(), std::size_t(padding), Junk); };
    if (isPlanarFormat(fourcc)) {
        for (int row = 0; row < height; ++row) {
            frame.insert(frame.end(), std::size_t(width), yuv[0]);
            junk();
        }
        const int chromaRows = (height + 1) / 2;
        if (fourcc == V4L2_PIX_FMT_NV12) {
            for (int row = 0; row < chromaRows; ++row) {
                for (int x = 0; x < width / 2; ++x) {
                    frame.push_back(yuv[1]);
                    frame.push_back(yuv[2]);
                }
                junk();
            }
        } else {
            const bool uFirst = fourcc == V4L2_PIX_FMT_YUV420;
            for (int plane = 0; plane < 2; ++plane) {
                const std::uint8_t value = (plane == 0) == uFirst ? yuv[1] : yuv[2];
                for (int row = 0; row < chromaRows; ++row) {
                    frame.insert(frame.end(), std::size_t(width / 2), value);
                    frame.insert(frame.end(), std::size_t(padding / 2), Junk);
                }
            }
        }
        return frame;
    }
    const bool yuvPacked = fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_UYVY;
    const int groups = yuvPacked ? width / 2 : width;
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < groups; ++x) {
            for (char byte : pixel)
                frame.push_back(!yuvPacked && row == 0 ? 0 : std::uint8_t(byte));
        }
        junk();
    }
    return frame;
}

quint32 bgraAt(const std::vector<std::uint8_t> &image, int width, int x, int row)
{
    const std::uint8_t *p = image.data() + (std::size_t(row) * std::size_t(width) + std::size_t(x)) * 4;
    return 0xff000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

bool near(quint32 a, quint32 b, int tolerance)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
            return false;
    }
    return true;
}

std::chrono::nanoseconds monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct Rig
{
    explicit Rig(const FakeNode &node)
    {
        io->addNode(node);
        const auto list = driver.sources();
        if (list.size() == 1)
            source = list.front();
    }

    std::shared_ptr<FakeV4l2Io> io = std::make_shared<FakeV4l2Io>();
    V4l2Driver driver{io};
    CaptureSourcePtr source;
};

std::future<std::error_code> waitInBackground(const CaptureSourcePtr &source)
{
    return std::async(std::launch::async, [source] {
        CaptureFrame frame;
        return source->waitFrame(&frame, CaptureSource::NoTimeout);
    });
}

const std::error_code Ok;
const std::error_code Interrupted = CaptureError::Interrupted;

} // namespace

class TestV4l2Streaming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(LogCapture::PassOn); }
    void cleanupTestCase() { m_log.reset(); }
    void init() { m_log->clear(); }

    void framesComeAsTheDeviceLaysThemOut_data();
    void framesComeAsTheDeviceLaysThemOut();
    void framesCarryTheirFieldOrder_data();
    void framesCarryTheirFieldOrder();
    void framesCarryTimeAndNumber_data();
    void framesCarryTimeAndNumber();
    void everyDescribedModeStreamsAtItsSize_data();
    void everyDescribedModeStreamsAtItsSize();
    void buffersGoBackToTheDevice();
    void waitsEndOnInterruptAndStop();
    void damagedAndShortFramesAreDropped();
    void unpluggingEndsTheStream();
    void inputSwitchedWhileStreamingReachesTheFrames();
    void damagedBuffersAreCountedOnTheNextFrame_data();
    void damagedBuffersAreCountedOnTheNextFrame();
    void waitsEndAtTheirTimeout_data();
    void waitsEndAtTheirTimeout();
    void autoFramesShowWhatTheDecoderMakesOfTheSource_data();
    void autoFramesShowWhatTheDecoderMakesOfTheSource();
    void signalPacedFramesComeAtTheSignalRate_data();
    void signalPacedFramesComeAtTheSignalRate();
    void stallEndsAfterStreamOns_data();
    void stallEndsAfterStreamOns();

private:
    // Every message of the process, still printed as usual; from initTestCase to cleanupTestCase.
    std::unique_ptr<LogCapture> m_log;
};

void TestV4l2Streaming::framesComeAsTheDeviceLaysThemOut_data()
{
    QTest::addColumn<quint32>("fourcc");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("padding");
    QTest::addColumn<QByteArray>("pixel");
    QTest::addColumn<int>("stride");
    QTest::addColumn<quint32>("colour");
    QTest::addColumn<int>("tolerance");

    // Y=81 U=90 V=240 is red; RGB rows use R=0x20 G=0x80 B=0xe0.
    const QByteArray yuyv("\x51\x5a\x51\xf0", 4);
    const QByteArray uyvy("\x5a\x51\xf0\x51", 4);
    const quint32 red = 0xffff0000u;
    const quint32 blue = 0xff2080e0u;
    QTest::newRow("YUYV") << quint32(V4L2_PIX_FMT_YUYV) << 64 << 0 << yuyv << 128 << red << 4;
    QTest::newRow("YUYV padded rows") << quint32(V4L2_PIX_FMT_YUYV) << 64 << 16 << yuyv << 144 << red << 4;
    QTest::newRow("UYVY") << quint32(V4L2_PIX_FMT_UYVY) << 64 << 0 << uyvy << 128 << red << 4;
    QTest::newRow("NV12 padded rows") << quint32(V4L2_PIX_FMT_NV12) << 64 << 16 << QByteArray() << 80 << red << 4;
    QTest::newRow("YUV420") << quint32(V4L2_PIX_FMT_YUV420) << 64 << 0 << QByteArray() << 64 << red << 4;
    QTest::newRow("YUV420 padded rows") << quint32(V4L2_PIX_FMT_YUV420) << 64 << 16 << QByteArray() << 80 << red << 4;
    QTest::newRow("YVU420") << quint32(V4L2_PIX_FMT_YVU420) << 64 << 0 << QByteArray() << 64 << red << 4;
    QTest::newRow("BGR24") << quint32(V4L2_PIX_FMT_BGR24) << 64 << 0 << QByteArray("\xe0\x80\x20", 3) << 192 << blue
                           << 0;
    QTest::newRow("BGR24 unaligned rows")
        << quint32(V4L2_PIX_FMT_BGR24) << 62 << 0 << QByteArray("\xe0\x80\x20", 3) << 186 << blue << 0;
    QTest::newRow("RGB24") << quint32(V4L2_PIX_FMT_RGB24) << 62 << 0 << QByteArray("\x20\x80\xe0", 3) << 186 << blue
                           << 0;
    QTest::newRow("BGR32") << quint32(V4L2_PIX_FMT_BGR32) << 64 << 0 << QByteArray("\xe0\x80\x20\xff", 4) << 256 << blue
                           << 0;
    QTest::newRow("XBGR32 padded") << quint32(V4L2_PIX_FMT_XBGR32) << 64 << 8 << QByteArray("\xe0\x80\x20\x00", 4)
                                   << 264 << blue << 0;
    QTest::newRow("XRGB32") << quint32(V4L2_PIX_FMT_XRGB32) << 64 << 0 << QByteArray("\x00\x20\x80\xe0", 4) << 256
                            << blue << 0;
    QTest::newRow("RGB565") << quint32(V4L2_PIX_FMT_RGB565) << 64 << 0 << QByteArray("\x1c\x24", 2) << 128 << blue << 8;
}

void TestV4l2Streaming::framesComeAsTheDeviceLaysThemOut()
{
    QFETCH(quint32, fourcc);
    QFETCH(int, width);
    QFETCH(int, padding);
    QFETCH(QByteArray, pixel);
    QFETCH(int, stride);
    QFETCH(quint32, colour);
    QFETCH(int, tolerance);
    const int height = 48;
    Rig rig(smallNode(fourcc, std::uint32_t(width), std::uint32_t(height), std::uint32_t(padding)));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->start(), Ok);
    QVERIFY(rig.io->isStreaming(Path));
    const std::vector<std::uint8_t> sent = makeFrame(fourcc, width, height, padding, pixel, {81, 90, 240});
    QVERIFY(rig.io->deliver(Path, sent));

    CaptureFrame frame;
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    QCOMPARE(frame.pixelFormat, fourcc);
    QCOMPARE(frame.width, width);
    QCOMPARE(frame.height, height);
    // The device's own stride, padding and all: the frame is the buffer, not a copy.
    QCOMPARE(frame.stride, stride);
    QCOMPARE(frame.length, sent.size());
    QVERIFY(std::equal(sent.begin(), sent.end(), frame.data));
    CaptureMode current;
    QCOMPARE(rig.source->currentMode(&current), Ok);
    QCOMPARE(frame.pixelFormat, current.pixelFormat);

    std::vector<std::uint8_t> image(std::size_t(width) * height * 4);
    QVERIFY(capture::convertToBgraBottomUp(frame, image.data()));
    const bool rgb = !pixel.isEmpty() && fourcc != V4L2_PIX_FMT_YUYV && fourcc != V4L2_PIX_FMT_UYVY;
    // Bottom-up: memory row 0 is the bottom of the picture.
    for (int row = 0; row < (rgb ? height - 1 : height); row += 7) {
        for (int x = 0; x < width; x += 5) {
            const quint32 actual = bgraAt(image, width, x, row);
            QVERIFY2(near(actual, colour, tolerance),
                     qPrintable(QStringLiteral("(%1, %2): %3").arg(x).arg(row).arg(actual, 8, 16)));
        }
    }
    if (rgb) // the black top row of the device's picture stays on top
        QCOMPARE(bgraAt(image, width, 3, height - 1), 0xff000000u);

    rig.source->stop();
    QCOMPARE(rig.io->mappedBuffers(), 0);
}

void TestV4l2Streaming::framesCarryTheirFieldOrder_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<int>("label"); // the field the buffers carry; -1: what the profile's driver says
    QTest::addColumn<CaptureField>("field");

    const int asTheDriverSays = -1;
    const auto relabelled = [](FakeNode node, const char *driver) {
        node.driver = driver;
        return node;
    };
    const FakeNode em28xxPal = FakeNode::em28xxSaa7113(V4L2_STD_PAL);
    const FakeNode em28xxNtsc = FakeNode::em28xxSaa7113(V4L2_STD_NTSC);
    const FakeNode usbtvPal = FakeNode::usbtv(V4L2_STD_PAL);
    const FakeNode otherPal = relabelled(em28xxPal, "bttv");
    const FakeNode otherNtsc = relabelled(em28xxNtsc, "bttv");

    // The grabbers say INTERLACED and mean their own order, in every standard.
    QTest::newRow("em28xx, PAL") << em28xxPal << asTheDriverSays << CaptureField::TopFirst;
    QTest::newRow("em28xx, NTSC") << em28xxNtsc << asTheDriverSays << CaptureField::TopFirst;
    QTest::newRow("em28xx tvp5150, PAL-M")
        << FakeNode::em28xxTvp5150(V4L2_STD_PAL_M) << asTheDriverSays << CaptureField::TopFirst;
    QTest::newRow("stk1160, PAL") << FakeNode::stk1160(V4L2_STD_PAL) << asTheDriverSays << CaptureField::TopFirst;
    QTest::newRow("stk1160, NTSC") << FakeNode::stk1160(V4L2_STD_NTSC) << asTheDriverSays << CaptureField::TopFirst;
    QTest::newRow("usbtv, PAL") << usbtvPal << asTheDriverSays << CaptureField::BottomFirst;
    QTest::newRow("usbtv, NTSC") << FakeNode::usbtv(V4L2_STD_525_60) << asTheDriverSays << CaptureField::BottomFirst;
    // A label that names the order, or no fields, is believed from them too.
    QTest::newRow("em28xx, NTSC, bottom first")
        << em28xxNtsc << int(V4L2_FIELD_INTERLACED_BT) << CaptureField::BottomFirst;
    QTest::newRow("usbtv, PAL, top first") << usbtvPal << int(V4L2_FIELD_INTERLACED_TB) << CaptureField::TopFirst;
    QTest::newRow("em28xx, progressive") << em28xxPal << int(V4L2_FIELD_NONE) << CaptureField::Progressive;

    // Other drivers: the label as V4L2 defines it; a plain INTERLACED leaves
    // the order to be found from the picture.
    QTest::newRow("other, PAL, interlaced") << otherPal << int(V4L2_FIELD_INTERLACED) << CaptureField::Interlaced;
    QTest::newRow("other, NTSC, interlaced") << otherNtsc << int(V4L2_FIELD_INTERLACED) << CaptureField::Interlaced;
    QTest::newRow("other, PAL, top first") << otherPal << int(V4L2_FIELD_INTERLACED_TB) << CaptureField::TopFirst;
    QTest::newRow("other, NTSC, bottom first")
        << otherNtsc << int(V4L2_FIELD_INTERLACED_BT) << CaptureField::BottomFirst;
    QTest::newRow("other, fields in sequence") << otherPal << int(V4L2_FIELD_SEQ_TB) << CaptureField::Interlaced;
    QTest::newRow("other, none") << otherPal << int(V4L2_FIELD_NONE) << CaptureField::Progressive;
    QTest::newRow("other, top field only") << otherPal << int(V4L2_FIELD_TOP) << CaptureField::Progressive;
    QTest::newRow("other, alternate fields") << otherPal << int(V4L2_FIELD_ALTERNATE) << CaptureField::Progressive;
}

void TestV4l2Streaming::framesCarryTheirFieldOrder()
{
    QFETCH(FakeNode, node);
    QFETCH(int, label);
    QFETCH(CaptureField, field);
    if (label >= 0)
        node.field = std::uint32_t(label);
    Rig rig(node);
    QVERIFY(rig.source);
    QCOMPARE(rig.source->start(), Ok);
    // Both formats the profiles use take two bytes a pixel.
    QVERIFY(rig.io->deliver(Path, std::vector<std::uint8_t>(std::size_t(node.width) * node.height * 2, 0x80)));
    CaptureFrame frame;
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    QCOMPARE(frame.height, int(node.height));
    QCOMPARE(frame.field, field);
    rig.source->stop();
}

void TestV4l2Streaming::framesCarryTimeAndNumber_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<qint64>("periodNs"); // the standard's frame period; 0: the frames carry no time

    FakeNode copied = FakeNode::em28xxSaa7113(V4L2_STD_PAL);
    copied.timestampClock = V4L2_BUF_FLAG_TIMESTAMP_COPY;
    FakeNode unknown = copied;
    unknown.timestampClock = V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN;
    QTest::newRow("625 lines") << FakeNode::em28xxSaa7113(V4L2_STD_PAL) << qint64(40000000);
    QTest::newRow("525 lines") << FakeNode::usbtv(V4L2_STD_525_60) << qint64(1001000000000 / 30000);
    QTest::newRow("stamps copied from elsewhere") << copied << qint64(0);
    QTest::newRow("stamps of an unknown clock") << unknown << qint64(0);
}

void TestV4l2Streaming::framesCarryTimeAndNumber()
{
    QFETCH(FakeNode, node);
    QFETCH(qint64, periodNs);
    Rig rig(node);
    QVERIFY(rig.source);
    QCOMPARE(rig.source->start(), Ok);
    const std::vector<std::uint8_t> data(std::size_t(node.width) * node.height * 2, 0x80);

    // The buffers carry the monotonic clock in microseconds; a stamp of
    // another clock is no capture time.
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(monotonicNow());
    QVERIFY(rig.io->deliver(Path, data));
    CaptureFrame first;
    QCOMPARE(rig.source->waitFrame(&first, CaptureSource::NoTimeout), Ok);
    if (periodNs == 0) {
        QCOMPARE(qint64(first.timestamp.count()), qint64(0));
    } else {
        QVERIFY(first.timestamp >= before);
        QVERIFY(first.timestamp <= monotonicNow());
    }

    // A damaged frame is dropped here, but the driver timed and counted it:
    // the next one is two frame periods and two numbers on.
    QVERIFY(rig.io->deliver(Path, data, V4L2_BUF_FLAG_ERROR));
    QVERIFY(rig.io->deliver(Path, data));
    CaptureFrame third;
    QCOMPARE(rig.source->waitFrame(&third, CaptureSource::NoTimeout), Ok);
    QCOMPARE(third.sequence, first.sequence + 2);
    const qint64 apart = (third.timestamp - first.timestamp).count();
    QVERIFY2(std::abs(apart - 2 * periodNs) < 1000, qPrintable(QString::number(apart))); // to the microsecond
    rig.source->stop();
}

void TestV4l2Streaming::everyDescribedModeStreamsAtItsSize_data()
{
    QTest::addColumn<FakeNode>("node");

    QTest::newRow("em28xx saa7113 in PAL") << FakeNode::em28xxSaa7113(V4L2_STD_PAL);
    QTest::newRow("em28xx saa7113 in NTSC") << FakeNode::em28xxSaa7113(V4L2_STD_NTSC);
    QTest::newRow("em28xx tvp5150 in SECAM") << FakeNode::em28xxTvp5150(V4L2_STD_SECAM);
    QTest::newRow("em28xx tvp5150 in PAL-M") << FakeNode::em28xxTvp5150(V4L2_STD_PAL_M);
    QTest::newRow("stk1160 in NTSC") << FakeNode::stk1160(V4L2_STD_NTSC);
    QTest::newRow("stk1160 in PAL-N") << FakeNode::stk1160(V4L2_STD_PAL_N);
    QTest::newRow("usbtv in NTSC") << FakeNode::usbtv(V4L2_STD_525_60);
    QTest::newRow("usbtv in PAL") << FakeNode::usbtv(V4L2_STD_PAL);
}

void TestV4l2Streaming::everyDescribedModeStreamsAtItsSize()
{
    QFETCH(FakeNode, node);
    Rig rig(node);
    QVERIFY(rig.source);
    CaptureDescription description;
    QCOMPARE(rig.source->describe(&description), Ok);
    QVERIFY(!description.modes.empty());
    const v4l2_std_id start = node.standard;
    bool otherLines = false; // a mode of the other line count was set: the generic standard took over
    for (const CaptureMode &mode : description.modes) {
        const QByteArray what = QStringLiteral("%1x%2").arg(mode.width).arg(mode.height).toLatin1();
        QVERIFY2(rig.source->setMode(mode) == Ok, what.constData());
        // The line count follows the mode; the colour system stays while it can.
        const bool lines525 = mode.height == 480 || mode.height == 240 || mode.height == 120;
        const v4l2_std_id standard = rig.io->node(Path).standard;
        QVERIFY2(bool(standard & V4L2_STD_525_60) == lines525
                     && !(standard & (lines525 ? V4L2_STD_625_50 : V4L2_STD_525_60)),
                 what.constData());
        otherLines = otherLines || bool(start & V4L2_STD_525_60) != lines525;
        if (!otherLines)
            QCOMPARE(quint64(standard), quint64(start));
        CaptureMode current;
        QCOMPARE(rig.source->currentMode(&current), Ok);
        QVERIFY2(current == mode, what.constData());

        QCOMPARE(rig.source->start(), Ok);
        const int stride = capture::minimumStride(mode.pixelFormat, mode.width);
        const std::size_t length = capture::frameLength(mode.pixelFormat, mode.width, mode.height, stride);
        QVERIFY(rig.io->deliver(Path, std::vector<std::uint8_t>(length, 0x80)));
        CaptureFrame frame;
        QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
        QVERIFY2(frame.width == mode.width && frame.height == mode.height, what.constData());
        QCOMPARE(frame.pixelFormat, mode.pixelFormat);
        QCOMPARE(frame.stride, stride);
        QCOMPARE(frame.length, length);
        rig.source->stop();
    }
    QCOMPARE(rig.io->mappedBuffers(), 0);
}

void TestV4l2Streaming::buffersGoBackToTheDevice()
{
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->start(), Ok);
    const std::error_code busy = std::make_error_code(std::errc::device_or_resource_busy);
    QCOMPARE(rig.source->start(), busy);
    const int all = rig.io->queuedBuffers(Path);
    QVERIFY(all >= 2);
    QCOMPARE(rig.io->mappedBuffers(), all);

    std::vector<std::uint8_t> data(64 * 48 * 2, 0x40);
    QVERIFY(rig.io->deliver(Path, data));
    CaptureFrame frame;
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    QCOMPARE(frame.length, data.size());
    QCOMPARE(frame.data[0], std::uint8_t(0x40));
    QCOMPARE(rig.io->queuedBuffers(Path), all - 1); // held by the caller

    data.assign(data.size(), 0x41);
    QVERIFY(rig.io->deliver(Path, data));
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    QCOMPARE(frame.data[0], std::uint8_t(0x41));
    QCOMPARE(rig.io->queuedBuffers(Path), all - 1); // the first one went back

    // The mode stays while streaming.
    CaptureMode mode;
    QCOMPARE(rig.source->currentMode(&mode), Ok);
    QCOMPARE(rig.source->setMode(mode), busy);

    rig.source->stop();
    QVERIFY(!rig.io->isStreaming(Path));
    QCOMPARE(rig.io->mappedBuffers(), 0);
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), make_error_code(CaptureError::NotStreaming));
    QCOMPARE(rig.source->setMode(mode), Ok);

    // And it starts again.
    QCOMPARE(rig.source->start(), Ok);
    QVERIFY(rig.io->deliver(Path, data));
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    rig.source->stop();
    QCOMPARE(rig.io->mappedBuffers(), 0);

    // A length beyond the buffer is cut to the buffer.
    QCOMPARE(rig.source->start(), Ok);
    QVERIFY(rig.io->deliver(Path, data, 0, std::uint32_t(data.size()) + 4096));
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    QCOMPARE(frame.length, data.size());
    rig.source->stop();
}

void TestV4l2Streaming::waitsEndOnInterruptAndStop()
{
    Watchdog watchdog(60, "waitsEndOnInterruptAndStop");
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->start(), Ok);

    // An interruption before the wait ends the next wait.
    rig.source->interrupt();
    CaptureFrame frame;
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Interrupted);

    // A wait in progress (it has polled twice without a frame and goes on)
    // ends on interruption.
    const int polled = rig.io->pollCount();
    std::future<std::error_code> waiting = waitInBackground(rig.source);
    QVERIFY(rig.io->waitForPolls(polled + 2));
    QCOMPARE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    rig.source->interrupt();
    QCOMPARE(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QCOMPARE(waiting.get(), Interrupted);

    // Stopping ends a wait, and unmaps only after the wait has let go.
    const int polledBeforeStop = rig.io->pollCount();
    waiting = waitInBackground(rig.source);
    QVERIFY(rig.io->waitForPolls(polledBeforeStop + 1));
    rig.source->stop();
    QCOMPARE(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QCOMPARE(waiting.get(), Interrupted);
    QCOMPARE(rig.io->mappedBuffers(), 0);
}

void TestV4l2Streaming::damagedAndShortFramesAreDropped()
{
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 16));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->start(), Ok);
    const int all = rig.io->queuedBuffers(Path);
    const std::vector<std::uint8_t> good =
        makeFrame(V4L2_PIX_FMT_YUYV, 64, 48, 16, QByteArray("\x51\x5a\x51\xf0", 4), {});
    std::vector<std::uint8_t> marked = good;
    marked[0] = 0x99;
    const std::uint32_t length = std::uint32_t(good.size()); // the last row's padding included
    QCOMPARE(length, std::uint32_t(capture::frameLength(V4L2_PIX_FMT_YUYV, 64, 48, 64 * 2 + 16)));

    // Twice each, the second time after a good frame went out: every kind is
    // logged once, then counted.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(rig.io->deliver(Path, marked, V4L2_BUF_FLAG_ERROR)); // flagged as damaged
        QVERIFY(rig.io->deliver(Path, marked, 0, length - 1));       // too short for its rows
        QVERIFY(rig.io->deliver(Path, good));
        CaptureFrame frame;
        QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
        QCOMPARE(frame.data[0], std::uint8_t(0x51));
        QCOMPARE(frame.length, std::size_t(length));
        QCOMPARE(frame.stride, 64 * 2 + 16);
        // The dropped buffers went back to the device.
        QCOMPARE(rig.io->queuedBuffers(Path), all - 1);
    }
    QCOMPARE(m_log->countStartingWith(QStringLiteral("V4l2Device: Dropping a damaged frame of /dev/video0")), 1);
    QCOMPARE(m_log->countStartingWith(QStringLiteral("V4l2Device: Dropping a short frame of 6911 bytes")), 1);
    rig.source->stop();
    QVERIFY(m_log->contains(QStringLiteral("2 damaged and 2 short frames were dropped")));
}

void TestV4l2Streaming::unpluggingEndsTheStream()
{
    Watchdog watchdog(60, "unpluggingEndsTheStream");
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->start(), Ok);
    const int polled = rig.io->pollCount();
    std::future<std::error_code> waiting = waitInBackground(rig.source);
    QVERIFY(rig.io->waitForPolls(polled + 1));
    rig.io->unplug(Path);
    QCOMPARE(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const std::error_code gone = CaptureError::DeviceGone;
    QCOMPARE(waiting.get(), gone);
    QVERIFY(!rig.source->isPresent());
    rig.source->stop();
    QCOMPARE(rig.io->mappedBuffers(), 0);
    QCOMPARE(rig.io->openDescriptors(), 0);
    QCOMPARE(rig.source->start(), gone);
    QVERIFY(rig.driver.sources().empty());
}

void TestV4l2Streaming::inputSwitchedWhileStreamingReachesTheFrames()
{
    Watchdog watchdog(60, "inputSwitchedWhileStreamingReachesTheFrames");
    FakeNode node;
    node.inputs = {{"Composite1", V4L2_INPUT_TYPE_CAMERA}, {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
    node.signal = V4L2_STD_PAL_BG; // a PAL source at each input: the colours as given
    Rig rig(node);
    QVERIFY(rig.source);
    const std::array<std::uint8_t, 4> composite = {0x51, 0x5a, 0x51, 0xf0}; // red
    const std::array<std::uint8_t, 4> sVideo = {0x91, 0x36, 0x91, 0x22};    // green
    rig.io->setAutoFrames(Path, true, {composite, sVideo});
    QCOMPARE(rig.source->setInput(1), Ok);
    QCOMPARE(rig.source->start(), Ok);

    // The streaming thread takes frames until one shows `colour` (or it is interrupted).
    const auto streamUntil = [&](const std::array<std::uint8_t, 4> &colour) {
        return std::async(std::launch::async, [&rig, colour] {
            CaptureFrame frame;
            for (;;) {
                const std::error_code error = rig.source->waitFrame(&frame, CaptureSource::NoTimeout);
                if (error)
                    return error;
                const std::size_t middle = frame.length / 2 / 4 * 4;
                if (std::equal(colour.begin(), colour.end(), frame.data + middle))
                    return std::error_code();
            }
        });
    };
    // Waits for the streaming thread to see the colour; if it never comes,
    // the thread is interrupted so that the test fails rather than hangs.
    const auto ended = [&](std::future<std::error_code> &streaming) {
        if (streaming.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
            return streaming.get() == Ok;
        rig.source->interrupt();
        return false;
    };
    std::future<std::error_code> streaming = streamUntil(sVideo);
    QVERIFY(ended(streaming));

    // Switched from the control thread while the streaming thread waits.
    streaming = streamUntil(composite);
    QCOMPARE(rig.source->setInput(0), Ok);
    int input = -1;
    QCOMPARE(rig.source->currentInput(&input), Ok);
    QCOMPARE(input, 0);
    QVERIFY(ended(streaming));
    rig.source->stop();
    QCOMPARE(rig.io->mappedBuffers(), 0);
}

void TestV4l2Streaming::damagedBuffersAreCountedOnTheNextFrame_data()
{
    QTest::addColumn<QByteArray>("before"); // D: flagged damaged, S: too short, each dropped
    QTest::addColumn<int>("damaged");

    QTest::newRow("two damaged before a good one") << QByteArray("DD") << 2;
    QTest::newRow("a short one among them is not damaged") << QByteArray("DSD") << 2;
    QTest::newRow("short only") << QByteArray("S") << 0;
    QTest::newRow("none") << QByteArray() << 0;
}

void TestV4l2Streaming::damagedBuffersAreCountedOnTheNextFrame()
{
    QFETCH(QByteArray, before);
    QFETCH(int, damaged);

    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->start(), Ok);
    const std::vector<std::uint8_t> good(64 * 48 * 2, 0x80);
    for (char kind : before) {
        if (kind == 'D')
            QVERIFY(rig.io->deliver(Path, good, V4L2_BUF_FLAG_ERROR));
        else
            QVERIFY(rig.io->deliver(Path, good, 0, std::uint32_t(good.size()) - 1));
    }
    QVERIFY(rig.io->deliver(Path, good));
    CaptureFrame frame;
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    QCOMPARE(frame.damagedBefore, std::uint32_t(damaged));
    QCOMPARE(frame.sequence, std::uint32_t(before.size())); // the dropped ones were numbered
    QVERIFY(rig.io->deliver(Path, good));
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    QCOMPARE(frame.damagedBefore, 0u); // counted once
    // A damaged buffer skipped by a wait that then ends without a frame
    // still counts towards the next frame.
    QVERIFY(rig.io->deliver(Path, good, V4L2_BUF_FLAG_ERROR));
    QCOMPARE(rig.source->waitFrame(&frame, std::chrono::milliseconds(0)), make_error_code(CaptureError::NoFrame));
    QVERIFY(rig.io->deliver(Path, good));
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    QCOMPARE(frame.damagedBefore, 1u);
    rig.source->stop();
}

void TestV4l2Streaming::waitsEndAtTheirTimeout_data()
{
    QTest::addColumn<bool>("readyBefore"); // a frame is ready before the wait
    QTest::addColumn<bool>("comesDuring"); // a frame comes while it polls
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<std::error_code>("expected");

    const std::error_code noFrame = CaptureError::NoFrame;
    QTest::newRow("nothing comes") << false << false << 60 << noFrame;
    QTest::newRow("nothing comes, longer than a poll") << false << false << 150 << noFrame;
    QTest::newRow("a frame ready before") << true << false << 60 << Ok;
    QTest::newRow("a frame ready, no time to wait") << true << false << 0 << Ok;
    QTest::newRow("a frame comes during the wait") << false << true << 20000 << Ok;
}

void TestV4l2Streaming::waitsEndAtTheirTimeout()
{
    QFETCH(bool, readyBefore);
    QFETCH(bool, comesDuring);
    QFETCH(int, timeoutMs);
    QFETCH(std::error_code, expected);

    Watchdog watchdog(60, "waitsEndAtTheirTimeout");
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->start(), Ok);
    const std::vector<std::uint8_t> data(64 * 48 * 2, 0x80);
    if (readyBefore)
        QVERIFY(rig.io->deliver(Path, data));
    const int polled = rig.io->pollCount();
    const std::chrono::milliseconds timeout(timeoutMs);
    const auto before = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] {
        CaptureFrame frame;
        return rig.source->waitFrame(&frame, timeout);
    });
    if (comesDuring) {
        QVERIFY(rig.io->waitForPolls(polled + 1));
        QVERIFY(rig.io->deliver(Path, data));
    }
    QCOMPARE(waiting.get(), expected);
    const auto waited = std::chrono::steady_clock::now() - before;
    // Never before its time (how soon a frame comes is the machine's).
    if (expected == CaptureError::NoFrame)
        QVERIFY(waited >= timeout);
    rig.source->stop();
}

void TestV4l2Streaming::autoFramesShowWhatTheDecoderMakesOfTheSource_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<quint64>("signal");
    QTest::addColumn<QByteArray>("given"); // the input's colour
    QTest::addColumn<QByteArray>("shown"); // what the frames carry

    const QByteArray red("\x51\x5a\x51\xf0", 4), redLuma("\x51\x80\x51\x80", 4);
    const QByteArray redUyvy("\x5a\x51\xf0\x51", 4), redLumaUyvy("\x80\x51\x80\x51", 4);
    const QByteArray black("\x10\x80\x10\x80", 4);
    const FakeNode saa7113 = FakeNode::em28xxSaa7113(V4L2_STD_PAL);
    QTest::newRow("saa7113 in PAL, PAL source") << saa7113 << quint64(V4L2_STD_PAL_BG) << red << red;
    QTest::newRow("saa7113 in PAL, SECAM source") << saa7113 << quint64(V4L2_STD_SECAM_L) << red << redLuma;
    QTest::newRow("saa7113 in PAL, NTSC source") << saa7113 << quint64(V4L2_STD_NTSC_M) << red << redLuma;
    QTest::newRow("saa7113 in PAL, no source") << saa7113 << quint64(0) << red << black;
    QTest::newRow("saa7113 in NTSC, NTSC-M-JP source")
        << FakeNode::em28xxSaa7113(V4L2_STD_NTSC) << quint64(V4L2_STD_NTSC_M_JP) << red << red;
    QTest::newRow("tvp5150 in PAL-M, PAL-M source")
        << FakeNode::em28xxTvp5150(V4L2_STD_PAL_M) << quint64(V4L2_STD_PAL_M) << red << red;
    QTest::newRow("tvp5150 in PAL-M, PAL-60 source")
        << FakeNode::em28xxTvp5150(V4L2_STD_PAL_M) << quint64(V4L2_STD_PAL_60) << red << redLuma;
    QTest::newRow("tvp5150, no source") << FakeNode::em28xxTvp5150() << quint64(0) << red << black;
    // usbtv's 525-line standard holds several systems: it decodes NTSC.
    QTest::newRow("usbtv in 525 lines, NTSC source")
        << FakeNode::usbtv(V4L2_STD_525_60) << quint64(V4L2_STD_NTSC_M) << red << red;
    QTest::newRow("usbtv in 525 lines, PAL-M source")
        << FakeNode::usbtv(V4L2_STD_525_60) << quint64(V4L2_STD_PAL_M) << red << redLuma;
    QTest::newRow("usbtv, no source: flat, not black")
        << FakeNode::usbtv(V4L2_STD_525_60) << quint64(0) << red << QByteArray("\x29\xf0\x29\x6e", 4);
    QTest::newRow("stk1160 (UYVY) in PAL, PAL source")
        << FakeNode::stk1160(V4L2_STD_PAL) << quint64(V4L2_STD_PAL_I) << redUyvy << redUyvy;
    QTest::newRow("stk1160 (UYVY) in PAL, PAL-N source")
        << FakeNode::stk1160(V4L2_STD_PAL) << quint64(V4L2_STD_PAL_Nc) << redUyvy << redLumaUyvy;
}

void TestV4l2Streaming::autoFramesShowWhatTheDecoderMakesOfTheSource()
{
    QFETCH(FakeNode, node);
    QFETCH(quint64, signal);
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, shown);

    Watchdog watchdog(60, "autoFramesShowWhatTheDecoderMakesOfTheSource");
    node.signal = signal;
    Rig rig(node);
    QVERIFY(rig.source);
    std::array<std::uint8_t, 4> colour{};
    std::copy(given.begin(), given.end(), colour.begin());
    rig.io->setAutoFrames(Path, true, {colour, colour});
    QCOMPARE(rig.source->start(), Ok);
    CaptureFrame frame;
    QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
    QVERIFY(frame.length >= 8);
    // Every group alike: the whole frame is that colour.
    for (std::size_t i = 0; i + 4 <= frame.length; i += 4) {
        if (std::memcmp(frame.data + i, shown.constData(), 4) != 0)
            QFAIL(qPrintable(
                QStringLiteral("byte %1: %2")
                    .arg(i)
                    .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(frame.data + i), 4).toHex()))));
    }
    rig.source->stop();
}

void TestV4l2Streaming::signalPacedFramesComeAtTheSignalRate_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<quint64>("signal");
    QTest::addColumn<qint64>("periodNs");

    const qint64 pal = 40000000, ntsc = qint64(1001) * 1000000000 / 30000;
    QTest::newRow("PAL source") << FakeNode::em28xxSaa7113(V4L2_STD_PAL) << quint64(V4L2_STD_PAL_BG) << pal;
    QTest::newRow("NTSC source, decoder in PAL")
        << FakeNode::em28xxSaa7113(V4L2_STD_PAL) << quint64(V4L2_STD_NTSC_M) << ntsc;
    QTest::newRow("PAL source, usbtv in 525 lines")
        << FakeNode::usbtv(V4L2_STD_525_60) << quint64(V4L2_STD_PAL_BG) << pal;
    // Without a signal the decoder runs at its standard's rate.
    QTest::newRow("no source, PAL") << FakeNode::em28xxSaa7113(V4L2_STD_PAL) << quint64(0) << pal;
    QTest::newRow("no source, usbtv in 525 lines") << FakeNode::usbtv(V4L2_STD_525_60) << quint64(0) << ntsc;
}

void TestV4l2Streaming::signalPacedFramesComeAtTheSignalRate()
{
    QFETCH(FakeNode, node);
    QFETCH(quint64, signal);
    QFETCH(qint64, periodNs);

    Watchdog watchdog(60, "signalPacedFramesComeAtTheSignalRate");
    node.signal = signal;
    Rig rig(node);
    QVERIFY(rig.source);
    rig.io->setAutoFrames(Path, true, {}, FakePace::Signal);
    QCOMPARE(rig.source->start(), Ok);
    CaptureFrame frame;
    std::chrono::nanoseconds previous{0};
    for (int n = 0; n < 4; ++n) {
        QCOMPARE(rig.source->waitFrame(&frame, CaptureSource::NoTimeout), Ok);
        // It comes once whole, not before its stamp says.
        QVERIFY(frame.timestamp <= monotonicNow());
        if (n > 0) {
            // Whole periods apart (more than one if the consumer lost one), to the microsecond.
            const qint64 apart = (frame.timestamp - previous).count();
            const qint64 periods = (apart + periodNs / 2) / periodNs;
            QVERIFY2(periods >= 1 && std::abs(apart - periods * periodNs) < 1000, qPrintable(QString::number(apart)));
        }
        previous = frame.timestamp;
    }
    rig.source->stop();
}

void TestV4l2Streaming::stallEndsAfterStreamOns_data()
{
    QTest::addColumn<int>("restarts");
    QTest::addColumn<int>("stalledStarts"); // starts that still find it stalled

    QTest::newRow("one restart") << 1 << 0;
    QTest::newRow("three restarts") << 3 << 2;
    QTest::newRow("for ever, then ended") << -1 << 3;
}

void TestV4l2Streaming::stallEndsAfterStreamOns()
{
    QFETCH(int, restarts);
    QFETCH(int, stalledStarts);

    Watchdog watchdog(60, "stallEndsAfterStreamOns");
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QVERIFY(rig.source);
    rig.io->setAutoFrames(Path, true);
    const std::chrono::milliseconds patience(20000), shortWait(60);
    const std::error_code noFrame = CaptureError::NoFrame;
    CaptureFrame frame;
    QCOMPARE(rig.source->start(), Ok);
    QCOMPARE(rig.source->waitFrame(&frame, patience), Ok);

    rig.io->stall(Path, restarts);
    QCOMPARE(rig.source->waitFrame(&frame, shortWait), noFrame);
    QVERIFY(rig.io->isStreaming(Path));
    QVERIFY(!rig.io->deliver(Path, std::vector<std::uint8_t>(64 * 48 * 2, 0x80)));
    for (int n = 0; n < stalledStarts; ++n) {
        rig.source->stop();
        QCOMPARE(rig.source->start(), Ok);
        QCOMPARE(rig.source->waitFrame(&frame, shortWait), noFrame);
    }
    if (restarts < 0) {
        rig.io->stall(Path, 0); // over without a restart
    } else {
        rig.source->stop();
        QCOMPARE(rig.source->start(), Ok);
    }
    QCOMPARE(rig.source->waitFrame(&frame, patience), Ok);
    rig.source->stop();
    QCOMPARE(rig.source->start(), Ok); // and it stays over
    QCOMPARE(rig.source->waitFrame(&frame, patience), Ok);
    rig.source->stop();
}

QTEST_GUILESS_MAIN(TestV4l2Streaming)
#include "tst_v4l2streaming.moc"
