// Streaming from the V4L2 driver over the scripted device: frames of every
// mapped pixel format reach the converter in the right colours, buffers go
// back to the device, waits end on interruption, stop and unplugging, damaged
// frames are dropped (short ones before any copy is made), and a whole capture
// graph shows a live grabber picture.

#include "fakev4l2io.h"

#include "../../dshow/dshowtestsupport.h"
#include "support/logcapture.h"

#include "device/devicemanager.h"
#include "device/directshow/platform/converter.h"
#include "device/directshow/platform/v4l2/v4l2driver.h"
#include "device/videodevice.h"
#include "device/videodevicesettings.h"
#include "device/videosink.h"

#include <QtTest>

#include <future>
#include <memory>

using namespace platform;
using namespace platform::v4l2;

// Lets a FakeNode travel inside a QVariant, which addColumn and QFETCH need for the "node" column.
// It has to stand at global scope, before its first use as column data.
Q_DECLARE_METATYPE(FakeNode)

namespace {

// The rigs here never set a path on their node, so this has to equal the path a FakeNode has by
// default.
const QString Path = QStringLiteral("/dev/video0");

// Builds a node with a single pixel format and a single size, and with no TV standards or decoder.
// The driver then has nothing to choose, and a test knows in advance which layout it will stream.
FakeNode smallNode(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height, std::uint32_t padding)
{
    FakeNode node;
    node.pixelFormats = {fourcc};
    node.pixelFormat = fourcc;
    node.scaler = FakeScaler::Listed;
    node.discreteSizes = {{width, height}};
    node.width = width;
    node.height = height;
    // Junk bytes at the end of each row. A test that passes padding here must give makeFrame the
    // same number, or the rows it delivers will not match the row length of the device.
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

/// One frame as the device lays it out: `pixel` repeated along each row (a
/// two-pixel group for packed YUV), `padding` junk bytes after each row; for
/// RGB the top row is black. Planar formats take Y, U, V from `yuv`.
std::vector<std::uint8_t> makeFrame(std::uint32_t fourcc, int width, int height, int padding, const QByteArray &pixel,
                                    const std::array<std::uint8_t, 3> &yuv)
{
    std::vector<std::uint8_t> frame;
    // The padding has a value of its own, so a reader that takes it for pixels gets wrong colours
    // instead of a picture that happens to match.
    const auto junk = [&] { frame.insert(frame.end(), std::size_t(padding), 0xee); };
    if (isPlanarFormat(fourcc)) {
        for (int row = 0; row < height; ++row) {
            frame.insert(frame.end(), std::size_t(width), yuv[0]);
            junk();
        }
        // Chroma has half the rows of luma, rounded up: 48 rows give 24, and 49 would give 25.
        const int chromaRows = (height + 1) / 2;
        if (fourcc == V4L2_PIX_FMT_NV12) {
            for (int row = 0; row < chromaRows; ++row) {
                // U and V share one plane here, so a row of width 64 holds 32 pairs, again 64
                // bytes. That is why the full padding follows, as in a luma row.
                for (int x = 0; x < width / 2; ++x) {
                    frame.push_back(yuv[1]);
                    frame.push_back(yuv[2]);
                }
                junk();
            }
        } else {
            const bool uFirst = fourcc == V4L2_PIX_FMT_YUV420;
            for (int plane = 0; plane < 2; ++plane) {
                // The two formats differ in plane order alone. For YUV420 plane 0 gives true ==
                // true, so U comes first; for YVU420 plane 0 gives true == false, so V does, and
                // plane 1 then gives false == false and takes U.
                const std::uint8_t value = (plane == 0) == uFirst ? yuv[1] : yuv[2];
                for (int row = 0; row < chromaRows; ++row) {
                    frame.insert(frame.end(), std::size_t(width / 2), value);
                    // A chroma row is half as long as a luma row, padding included: width 64 with
                    // padding 16 makes 80 bytes of luma and 32 + 8 = 40 bytes of chroma. The
                    // padding should therefore be even.
                    frame.insert(frame.end(), std::size_t(padding / 2), 0xee);
                }
            }
        }
        return frame;
    }
    const bool yuvPacked = fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_UYVY;
    // A packed YUV group of four bytes covers two pixels, so a row of 64 pixels takes 32 groups.
    // An odd width would lose its last pixel.
    const int groups = yuvPacked ? width / 2 : width;
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < groups; ++x) {
            // The black first row of the RGB formats marks which end of the picture is up; a
            // uniform picture would look the same when flipped.
            for (char byte : pixel)
                frame.push_back(!yuvPacked && row == 0 ? 0 : std::uint8_t(byte));
        }
        junk();
    }
    return frame;
}

// Reads one pixel from a tightly packed image of four bytes per pixel. The fourth byte is ignored
// and alpha is forced to 0xff, so bytes e0 80 20 give 0xff2080e0 whatever follows them. The caller
// keeps x and row within the image.
quint32 bgraAt(const std::vector<BYTE> &image, int width, int x, int row)
{
    const BYTE *p = image.data() + (std::size_t(row) * std::size_t(width) + std::size_t(x)) * 4;
    return 0xff000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

// Compares blue, green and red one by one at shifts 0, 8 and 16, and leaves alpha out. A
// difference equal to the tolerance still passes.
bool near(quint32 a, quint32 b, int tolerance)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
            return false;
    }
    return true;
}

// One fake device with a driver on top of it, built anew for each test so that buffers and poll
// counts start from nothing. The member order matters: driver is initialised from io, so io must
// be declared before it.
struct Rig
{
    explicit Rig(const FakeNode &node)
    {
        io->addNode(node);
        const auto list = driver.sources(DeviceKind::Video);
        // Unless the driver lists exactly one source, source stays unset; tests check it before
        // they use it.
        if (list.size() == 1)
            source = list.front();
    }

    std::shared_ptr<FakeV4l2Io> io = std::make_shared<FakeV4l2Io>();
    V4l2Driver driver{io};
    CaptureSourcePtr source;
};

// Runs waitFrame on a thread of its own and hands back just its result, since the frame dies with
// the thread. launch::async is needed: a deferred task would not start until get(). The destructor
// of such a future blocks until the wait returns, so a wait that never ends also hangs a test that
// has already failed.
std::future<HRESULT> waitInBackground(const CaptureSourcePtr &source)
{
    return std::async(std::launch::async, [source] {
        NativeFrame frame;
        return source->waitFrame(&frame);
    });
}

} // namespace

// Each test builds its own fake device; what they share is the log capture, which
// damagedFramesAreDropped reads to see that a drop was reported.
class TestV4l2Streaming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(LogCapture::PassOn); }
    void cleanupTestCase() { m_log.reset(); }

    void framesReachTheConverter_data();
    void framesReachTheConverter();
    void everyListedModeStreamsAtItsSize_data();
    void everyListedModeStreamsAtItsSize();
    void buffersGoBackToTheDevice();
    void waitsEndOnInterruptAndStop();
    void damagedFramesAreDropped();
    void shortFramesAreRefusedBeforeTheCopy_data();
    void shortFramesAreRefusedBeforeTheCopy();
    void unpluggingEndsTheStream();
    void liveGrabberThroughTheCaptureGraph();

private:
    // Every message of the process, still printed as usual; from initTestCase to cleanupTestCase.
    std::unique_ptr<LogCapture> m_log;
};

// Each row names a device layout and the colour it must become. YUV rows allow a difference of 4
// for the rounding of the colour conversion, while 8-bit RGB must come through exactly. Planar
// rows leave "pixel" empty because makeFrame takes their values from its yuv argument.
void TestV4l2Streaming::framesReachTheConverter_data()
{
    QTest::addColumn<quint32>("fourcc");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("padding");
    QTest::addColumn<QByteArray>("pixel");
    QTest::addColumn<quint32>("colour");
    QTest::addColumn<int>("tolerance");

    // Y=81 U=90 V=240 is red; RGB rows use R=0x20 G=0x80 B=0xe0.
    const QByteArray yuyv("\x51\x5a\x51\xf0", 4);
    const QByteArray uyvy("\x5a\x51\xf0\x51", 4);
    const quint32 red = 0xffff0000u;
    const quint32 blue = 0xff2080e0u;
    QTest::newRow("YUYV") << quint32(V4L2_PIX_FMT_YUYV) << 64 << 0 << yuyv << red << 4;
    QTest::newRow("YUYV padded rows") << quint32(V4L2_PIX_FMT_YUYV) << 64 << 16 << yuyv << red << 4;
    QTest::newRow("UYVY") << quint32(V4L2_PIX_FMT_UYVY) << 64 << 0 << uyvy << red << 4;
    QTest::newRow("NV12 padded rows") << quint32(V4L2_PIX_FMT_NV12) << 64 << 16 << QByteArray() << red << 4;
    QTest::newRow("YUV420") << quint32(V4L2_PIX_FMT_YUV420) << 64 << 0 << QByteArray() << red << 4;
    QTest::newRow("YUV420 padded rows") << quint32(V4L2_PIX_FMT_YUV420) << 64 << 16 << QByteArray() << red << 4;
    QTest::newRow("YVU420") << quint32(V4L2_PIX_FMT_YVU420) << 64 << 0 << QByteArray() << red << 4;
    QTest::newRow("BGR24") << quint32(V4L2_PIX_FMT_BGR24) << 64 << 0 << QByteArray("\xe0\x80\x20", 3) << blue << 0;
    // 62 pixels of three bytes make rows of 186 bytes, which is not a multiple of four, unlike the
    // 192 bytes of width 64. Code that assumes rows aligned to four bytes would skew this picture.
    QTest::newRow("BGR24 unaligned rows")
        << quint32(V4L2_PIX_FMT_BGR24) << 62 << 0 << QByteArray("\xe0\x80\x20", 3) << blue << 0;
    QTest::newRow("RGB24") << quint32(V4L2_PIX_FMT_RGB24) << 62 << 0 << QByteArray("\x20\x80\xe0", 3) << blue << 0;
    QTest::newRow("BGR32") << quint32(V4L2_PIX_FMT_BGR32) << 64 << 0 << QByteArray("\xe0\x80\x20\xff", 4) << blue << 0;
    QTest::newRow("XBGR32 padded") << quint32(V4L2_PIX_FMT_XBGR32) << 64 << 8 << QByteArray("\xe0\x80\x20\x00", 4)
                                   << blue << 0;
    // The unused byte comes first in memory here, so reading these bytes in BGR32 order would give
    // wrong colours.
    QTest::newRow("XRGB32") << quint32(V4L2_PIX_FMT_XRGB32) << 64 << 0 << QByteArray("\x00\x20\x80\xe0", 4) << blue
                            << 0;
    // The bytes form the little-endian value 0x241c, which splits into R=4, G=32 and B=28. Widened
    // to eight bits with the high bits repeated, that is 33, 130 and 231 against the expected 32,
    // 128 and 224. The largest difference is 7, hence the tolerance of 8.
    QTest::newRow("RGB565") << quint32(V4L2_PIX_FMT_RGB565) << 64 << 0 << QByteArray("\x1c\x24", 2) << blue << 8;
}

void TestV4l2Streaming::framesReachTheConverter()
{
    QFETCH(quint32, fourcc);
    QFETCH(int, width);
    QFETCH(int, padding);
    QFETCH(QByteArray, pixel);
    QFETCH(quint32, colour);
    QFETCH(int, tolerance);
    const int height = 48;
    Rig rig(smallNode(fourcc, std::uint32_t(width), std::uint32_t(height), std::uint32_t(padding)));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->startStreaming(), S_OK);
    QVERIFY(rig.io->isStreaming(Path));
    // 81, 90 and 240 are 0x51, 0x5a and 0xf0, the same red that the packed rows spell out in
    // bytes, so planar and packed formats share one expected colour.
    QVERIFY(rig.io->deliver(Path, makeFrame(fourcc, width, height, padding, pixel, {81, 90, 240})));

    NativeFrame frame;
    QCOMPARE(rig.source->waitFrame(&frame), S_OK);
    QCOMPARE(frame.format.width, width);
    QCOMPARE(std::abs(frame.format.height), height);
    // The format that comes with a frame has to agree with what the source reports, including the
    // sign of the height, because the conversion below relies on that sign.
    VideoFormat current;
    QCOMPARE(rig.source->currentFormat(&current), S_OK);
    QVERIFY(frame.format.subtype == current.subtype);
    QCOMPARE(frame.format.height, current.height);

    std::vector<BYTE> image(std::size_t(width) * height * 4);
    QVERIFY(convertToBgraBottomUp(frame.format.subtype, frame.data, frame.length, width, frame.format.height,
                                  image.data()));
    // A negative height means that the rows start at the top of the picture. The RGB frames are
    // expected that way, and the converter then has to turn them over.
    const bool rgb = frame.format.height < 0;
    // Bottom-up: memory row 0 is the bottom of the picture.
    for (int row = 0; row < (rgb ? height - 1 : height); row += 7) {
        // The odd step lands on even and odd columns in turn, so both pixels of a YUV pair are
        // looked at.
        for (int x = 0; x < width; x += 5) {
            const quint32 actual = bgraAt(image, width, x, row);
            QVERIFY2(near(actual, colour, tolerance),
                     qPrintable(QStringLiteral("(%1, %2): %3").arg(x).arg(row).arg(actual, 8, 16)));
        }
    }
    if (rgb) // the black top row of the device's picture stays on top
        QCOMPARE(bgraAt(image, width, 3, height - 1), 0xff000000u);

    // Stopping unmaps the device buffers, and frame.data may point into one of them, so the
    // conversion has to be finished by now.
    rig.source->stopStreaming();
    QCOMPARE(rig.io->mappedBuffers(), 0);
}

void TestV4l2Streaming::everyListedModeStreamsAtItsSize_data()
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

// Sets each listed mode in turn on one and the same source, so the TV standard left by one mode is
// the starting point for the next. Each round sets the mode, checks the standard, streams one
// frame and stops.
void TestV4l2Streaming::everyListedModeStreamsAtItsSize()
{
    QFETCH(FakeNode, node);
    Rig rig(node);
    QVERIFY(rig.source);
    const std::vector<FormatCapability> records = rig.source->capabilities();
    QVERIFY(!records.empty());
    const v4l2_std_id start = node.standard;
    bool otherLines = false; // a mode of the other line count was set: the generic standard took over
    for (const FormatCapability &record : records) {
        const VideoFormat &mode = record.format;
        const QByteArray what = QStringLiteral("%1x%2").arg(mode.width).arg(mode.height).toLatin1();
        QVERIFY2(rig.source->setFormat(mode) == S_OK, what.constData());
        const LONG rows = std::abs(mode.height);
        // The line count follows the mode; the colour system stays while it can.
        const bool lines525 = rows == 480 || rows == 240 || rows == 120;
        const v4l2_std_id standard = rig.io->node(Path).standard;
        // The standard must have a bit in the group that fits the line count and none in the
        // other. For a PAL device set to 480 rows, it has to move wholly into V4L2_STD_525_60.
        QVERIFY2(bool(standard & V4L2_STD_525_60) == lines525
                     && !(standard & (lines525 ? V4L2_STD_625_50 : V4L2_STD_525_60)),
                 what.constData());
        // Once set, this stays set for the rest of the loop. A PAL device keeps exactly PAL
        // through its 576-row modes, but after a 480-row mode a later 576-row mode need only be
        // some 625-line standard.
        otherLines = otherLines || bool(start & V4L2_STD_525_60) != lines525;
        if (!otherLines)
            QCOMPARE(quint64(standard), quint64(start));

        QCOMPARE(rig.source->startStreaming(), S_OK);
        // The length is worked out from the positive row count, since mode.height may be negative.
        // The frame must come back with this same length, so nothing is added or cut.
        const std::size_t length = nativeFrameLength(mode.subtype, mode.width, rows);
        QVERIFY(rig.io->deliver(Path, std::vector<std::uint8_t>(length, 0x80)));
        NativeFrame frame;
        QCOMPARE(rig.source->waitFrame(&frame), S_OK);
        QVERIFY2(frame.format.width == mode.width && frame.format.height == mode.height, what.constData());
        QVERIFY(frame.format.subtype == mode.subtype);
        QCOMPARE(frame.format.frameInterval, mode.frameInterval);
        QCOMPARE(frame.length, length);
        // The next round calls setFormat, which is refused while the source streams.
        rig.source->stopStreaming();
    }
    QCOMPARE(rig.io->mappedBuffers(), 0);
}

// Follows the count of queued buffers through a whole session: all of them queued after the start,
// one fewer while the caller holds a frame, none mapped after the stop.
void TestV4l2Streaming::buffersGoBackToTheDevice()
{
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->startStreaming(), S_OK);
    QCOMPARE(rig.source->startStreaming(), VFW_E_DEVICE_IN_USE);
    const int all = rig.io->queuedBuffers(Path);
    // One buffer stays with the caller between waits, so a second is needed for the device to fill
    // in the meantime.
    QVERIFY(all >= 2);
    QCOMPARE(rig.io->mappedBuffers(), all);

    std::vector<std::uint8_t> data(64 * 48 * 2, 0x40);
    QVERIFY(rig.io->deliver(Path, data));
    NativeFrame frame;
    QCOMPARE(rig.source->waitFrame(&frame), S_OK);
    QCOMPARE(frame.length, data.size());
    QCOMPARE(frame.data[0], BYTE(0x40));
    QCOMPARE(rig.io->queuedBuffers(Path), all - 1); // held by the caller

    // A new value tells the second frame from the first, which would otherwise look the same if
    // the old buffer were returned again.
    data.assign(data.size(), 0x41);
    QVERIFY(rig.io->deliver(Path, data));
    // This wait gives back the buffer behind the previous frame and takes the next one, so the
    // count does not change. Data from the first frame must not be read after this call.
    QCOMPARE(rig.source->waitFrame(&frame), S_OK);
    QCOMPARE(frame.data[0], BYTE(0x41));
    QCOMPARE(rig.io->queuedBuffers(Path), all - 1); // the first one went back

    // Setting the format is refused while streaming.
    VideoFormat format;
    QCOMPARE(rig.source->currentFormat(&format), S_OK);
    // The format is the one already in use, so the refusal comes from the state and not from the
    // format. The same call succeeds after the stop below.
    QCOMPARE(rig.source->setFormat(format), VFW_E_WRONG_STATE);

    rig.source->stopStreaming();
    QVERIFY(!rig.io->isStreaming(Path));
    QCOMPARE(rig.io->mappedBuffers(), 0);
    QCOMPARE(rig.source->waitFrame(&frame), VFW_E_WRONG_STATE);
    QCOMPARE(rig.source->setFormat(format), S_OK);

    // And it starts again.
    QCOMPARE(rig.source->startStreaming(), S_OK);
    QVERIFY(rig.io->deliver(Path, data));
    QCOMPARE(rig.source->waitFrame(&frame), S_OK);
    rig.source->stopStreaming();
    QCOMPARE(rig.io->mappedBuffers(), 0);
}

// Covers the three ways a wait and another thread can meet: an interruption that comes first, one
// that arrives during the wait, and a stop during the wait.
void TestV4l2Streaming::waitsEndOnInterruptAndStop()
{
    Watchdog watchdog(60, "waitsEndOnInterruptAndStop");
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->startStreaming(), S_OK);

    // An interruption before the wait ends the next wait.
    rig.source->interrupt();
    NativeFrame frame;
    // The interruption is used up by this wait. The next one has to block again, which the poll
    // count below shows.
    QCOMPARE(rig.source->waitFrame(&frame), S_FALSE);

    // A wait in progress (it has polled twice without a frame and goes on)
    // ends on interruption.
    const int polled = rig.io->pollCount();
    std::future<HRESULT> waiting = waitInBackground(rig.source);
    // The count was read before the thread started, so two more polls prove that the wait has been
    // through one empty poll and carried on.
    QVERIFY(rig.io->waitForPolls(polled + 2));
    QCOMPARE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    rig.source->interrupt();
    QCOMPARE(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QCOMPARE(waiting.get(), S_FALSE);

    // Stopping ends a wait, and unmaps only after the wait has let go.
    const int polledBeforeStop = rig.io->pollCount();
    waiting = waitInBackground(rig.source);
    QVERIFY(rig.io->waitForPolls(polledBeforeStop + 1));
    // The waiting thread still uses the stream at this point. Its result must be S_FALSE, as for
    // an interruption, and not an error.
    rig.source->stopStreaming();
    QCOMPARE(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QCOMPARE(waiting.get(), S_FALSE);
    QCOMPARE(rig.io->mappedBuffers(), 0);
}

void TestV4l2Streaming::damagedFramesAreDropped()
{
    // A row takes 64 * 2 + 16 = 144 bytes and a full frame 144 * 48 = 6912.
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 16));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->startStreaming(), S_OK);
    const std::vector<std::uint8_t> good =
        makeFrame(V4L2_PIX_FMT_YUYV, 64, 48, 16, QByteArray("\x51\x5a\x51\xf0", 4), {});
    std::vector<std::uint8_t> marked = good;
    // The damaged frames differ from the good one in their first byte, so reading 0x51 below
    // proves that both were passed over within a single wait.
    marked[0] = 0x99;
    QVERIFY(rig.io->deliver(Path, marked, V4L2_BUF_FLAG_ERROR)); // flagged as damaged
    // The last argument is the length the device reports. 1000 bytes hold six whole rows of 144,
    // far from the 48 needed.
    QVERIFY(rig.io->deliver(Path, marked, 0, 1000));             // too short for its rows
    QVERIFY(rig.io->deliver(Path, good));
    NativeFrame frame;
    QCOMPARE(rig.source->waitFrame(&frame), S_OK);
    QCOMPARE(frame.data[0], BYTE(0x51));
    QCOMPARE(frame.length, std::size_t(64 * 48 * 2)); // padding removed
    QVERIFY(m_log->hasMessageStartingWith(QStringLiteral("V4l2Device: Dropping a short frame")));
    // Both dropped buffers went back to the device.
    QCOMPARE(rig.io->queuedBuffers(Path), 3);
    rig.source->stopStreaming();

    // A length beyond the buffer is cut to the buffer.
    Rig other(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QCOMPARE(other.source->startStreaming(), S_OK);
    // The device claims 6144 + 4096 = 10240 bytes for a frame of 6144. Passing that length on
    // would let a reader run past the end of the mapping.
    QVERIFY(other.io->deliver(Path, std::vector<std::uint8_t>(64 * 48 * 2, 0x33), 0, 64 * 48 * 2 + 4096));
    QCOMPARE(other.source->waitFrame(&frame), S_OK);
    QCOMPARE(frame.length, std::size_t(64 * 48 * 2));
    other.source->stopStreaming();
}

void TestV4l2Streaming::shortFramesAreRefusedBeforeTheCopy_data()
{
    QTest::addColumn<quint32>("fourcc");
    QTest::addColumn<quint32>("bytesPerLine");

    // Layouts that are copied before conversion, each describing a 4096 x 2048
    // frame while the device's buffer holds one page.
    QTest::newRow("XRGB32, rows converted") << quint32(V4L2_PIX_FMT_XRGB32) << quint32(4096 * 4);
    QTest::newRow("RGB24, bytes swapped") << quint32(V4L2_PIX_FMT_RGB24) << quint32(4096 * 3);
    // The 64 extra bytes make each row longer than its pixels, and that alone forces the copy. In
    // the two rows above the row length is exact, and the order of the bytes is the reason.
    QTest::newRow("YUYV, padded rows") << quint32(V4L2_PIX_FMT_YUYV) << quint32(4096 * 2 + 64);
    QTest::newRow("NV12, padded rows") << quint32(V4L2_PIX_FMT_NV12) << quint32(4096 + 64);
    QTest::newRow("YUV420, padded rows") << quint32(V4L2_PIX_FMT_YUV420) << quint32(4096 + 64);
}

// Calls the pixel format directly, without a device, because the point is what repack does with
// memory before it refuses a frame.
void TestV4l2Streaming::shortFramesAreRefusedBeforeTheCopy()
{
    QFETCH(quint32, fourcc);
    QFETCH(quint32, bytesPerLine);
    V4l2PixelFormat format;
    QVERIFY(V4l2PixelFormat::find(fourcc, &format));
    // Makes sure the layout really takes the copying path; otherwise the refusal below would say
    // nothing about real frames.
    QVERIFY(format.needsRepack(bytesPerLine, 4096));
    const std::vector<BYTE> page(4096, 0x80);
    // Capacity is checked later, not size, since a vector that was enlarged and then cleared would
    // still have a size of zero.
    std::vector<BYTE> packed;
    QVERIFY(!format.repack(page.data(), page.size(), bytesPerLine, 4096, 2048, &packed));
    // No buffer of the described frame's size (up to 32 MiB here) was made
    // for a frame that cannot fill it.
    QCOMPARE(packed.capacity(), std::size_t(0));
}

// Pulls the device away while a thread waits for a frame. The wait must end with the device error,
// not with the S_FALSE of an interruption.
void TestV4l2Streaming::unpluggingEndsTheStream()
{
    Watchdog watchdog(60, "unpluggingEndsTheStream");
    Rig rig(smallNode(V4L2_PIX_FMT_YUYV, 64, 48, 0));
    QVERIFY(rig.source);
    QCOMPARE(rig.source->startStreaming(), S_OK);
    const int polled = rig.io->pollCount();
    std::future<HRESULT> waiting = waitInBackground(rig.source);
    QVERIFY(rig.io->waitForPolls(polled + 1));
    rig.io->unplug(Path);
    QCOMPARE(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QCOMPARE(waiting.get(), resultFromErrno(ENODEV));
    QVERIFY(!rig.source->isPresent());
    // Stopping still has to release the mappings although the device is gone.
    rig.source->stopStreaming();
    QCOMPARE(rig.io->mappedBuffers(), 0);
    QCOMPARE(rig.source->startStreaming(), resultFromErrno(ENODEV));
    QVERIFY(rig.driver.sources(DeviceKind::Video).empty());
}

void TestV4l2Streaming::liveGrabberThroughTheCaptureGraph()
{
    Watchdog watchdog(120, "liveGrabberThroughTheCaptureGraph");
    FakeNode node;
    // The order gives the input numbers: Composite is 0 and S-Video is 1. The colour groups passed
    // to setAutoFrames follow the same order, so the colour of the picture shows which input is
    // live.
    node.inputs = {{"Composite1", V4L2_INPUT_TYPE_CAMERA}, {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
    auto io = std::make_shared<FakeV4l2Io>();
    io->addNode(node);
    const std::array<std::uint8_t, 4> composite = {0x51, 0x5a, 0x51, 0xf0}; // red
    const std::array<std::uint8_t, 4> sVideo = {0x91, 0x36, 0x91, 0x22};    // green
    io->setAutoFrames(node.path, true, {composite, sVideo});
    V4l2Driver driver(io);
    registerDriver(&driver);
    // Takes the driver out of the registry on each way out, also when a check fails and returns
    // early. It is declared after driver and before manager and device, so it runs once those two
    // are gone and while driver still exists.
    struct Unregister
    {
        V4l2Driver *driver;
        ~Unregister() { unregisterDriver(driver); }
    } unregister{&driver};

    // Puts a single group of two pixels through the same converter, as a picture of 2 x 1. The
    // comparison then depends on which group arrived and not on the exact rounding of the
    // conversion.
    const auto expected = [](const std::array<std::uint8_t, 4> &group) {
        std::vector<BYTE> out(2 * 4);
        convertToBgraBottomUp(MEDIASUBTYPE_YUY2, group.data(), group.size(), 2, 1, out.data());
        return bgraAt(out, 2, 0, 0);
    };
    const auto centre = [](const VideoSink &sink) {
        return pixelAt(sink.frameData(), sink.frameSize(), sink.frameSize().width() / 2, sink.frameSize().height() / 2);
    };

    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    QVERIFY(manager);
    DeviceInfo info;
    // The device list fills in the background, so the search is repeated until it finds the
    // grabber. The assignment sits inside the condition to keep the last result in info.
    QTRY_VERIFY_WITH_TIMEOUT(
        (info = manager->findDevice(QStringLiteral("USB 2861 Device"), Device::Video)).type() == Device::Video, 10000);
    QCOMPARE(info.description(), QStringLiteral("EM2860/SAA711X Reference Design (usb-0000:00:14.0-2)"));

    std::unique_ptr<VideoDevice> device(qobject_cast<VideoDevice *>(manager->createDevice(info)));
    QVERIFY(device);
    // The spy is connected before initialize() is called, so the signal cannot be missed. The same
    // order is kept for inputChanged and devicesChanged below.
    QSignalSpy initialized(device.get(), &Device::initialized);
    VideoDeviceSettings settings;
    settings.setInput(VideoDevice::SVideo);
    device->initialize(&settings);
    QVERIFY(initialized.wait(10000));
    QCOMPARE(initialized.at(0).at(0).toBool(), true);
    // The input chosen in the settings must have reached the device, which would otherwise be free
    // to stay on Composite.
    QCOMPARE(io->node(node.path).input, 1);

    VideoSink sink;
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
    sink.setActive(true);
    device->addSink(&sink);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 10000);
    const FakeNode streaming = io->node(node.path);
    QCOMPARE(sink.frameSize(), QSize(int(streaming.width), int(streaming.height)));
    QVERIFY2(near(centre(sink), expected(sVideo), 4), qPrintable(QString::number(centre(sink), 16)));

    QSignalSpy inputChanged(device.get(), &VideoDevice::inputChanged);
    device->setInput(VideoDevice::Composite);
    QVERIFY(inputChanged.wait(10000));
    QCOMPARE(io->node(node.path).input, 0);
    // Frames taken from S-Video may still be on their way when the change is announced, so the
    // picture is given time to turn from green to red.
    QTRY_VERIFY_WITH_TIMEOUT(near(centre(sink), expected(composite), 4), 10000);

    // Unplugged: the list loses the grabber once the change is announced.
    QSignalSpy changed(manager.get(), &DeviceManager::devicesChanged);
    io->unplug(node.path);
    // The fake device sends no system notice of its own here, so the test announces the removal.
    // It does so after unplugging, so that a new look at the devices no longer finds the grabber.
    notifyDeviceChange(DeviceChange::Removal);
    QVERIFY(changed.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(manager->findDevice(QStringLiteral("USB 2861 Device")).type(), Device::Any, 10000);
    // Destroying the device takes down its capture graph, and the buffers have to be unmapped by
    // the time this returns.
    device.reset();
    QCOMPARE(io->mappedBuffers(), 0);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestV4l2Streaming)
#include "tst_v4l2streaming.moc"
