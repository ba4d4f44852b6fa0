// The choice of a source's mode, on mode lists made here: what a video mode
// asks of a source, which mode answers it, how ties are broken, and when
// nothing does.

#include "capture/formatselection.h"

#include <QtTest>

#include <linux/videodev2.h>

#include <optional>
#include <vector>

using Modes = std::vector<CaptureMode>;
Q_DECLARE_METATYPE(Modes)
Q_DECLARE_METATYPE(CaptureMode)
Q_DECLARE_METATYPE(ModeRequest)
Q_DECLARE_METATYPE(std::optional<ModeRequest>)
Q_DECLARE_METATYPE(std::optional<CaptureMode>)

namespace {

constexpr CaptureInterval Fps25{1, 25};
constexpr CaptureInterval Ntsc{1001, 30000};
constexpr CaptureInterval Fps30{1, 30};
constexpr CaptureInterval Fps15{1, 15};

CaptureMode mode(int width, int height, CaptureInterval interval, std::uint32_t format = V4L2_PIX_FMT_YUYV)
{
    return CaptureMode{format, width, height, interval};
}

ModeRequest want(int width, int height, CaptureInterval interval, int bitsPerPixel = 16)
{
    return ModeRequest{width, height, interval, bitsPerPixel};
}

} // namespace

class TestFormatSelection : public QObject
{
    Q_OBJECT

private slots:
    void requested_data();
    void requested();
    void choose_data();
    void choose();
};

void TestFormatSelection::requested_data()
{
    QTest::addColumn<VideoMode>("wanted");
    QTest::addColumn<std::optional<ModeRequest>>("expected");

    QTest::newRow("nothing asked: the current mode stays") << VideoMode() << std::optional<ModeRequest>();
    QTest::newRow("an empty size alone asks nothing") << VideoMode(QSize(0, 0)) << std::optional<ModeRequest>();
    QTest::newRow("size only: rate and depth of the current mode")
        << VideoMode(QSize(320, 240)) << std::optional<ModeRequest>(want(320, 240, Fps25, 16));
    QTest::newRow("rate only: size and depth of the current mode")
        << VideoMode(QSize(), 30) << std::optional<ModeRequest>(want(720, 576, Fps30, 16));
    QTest::newRow("depth only") << VideoMode(QSize(-1, -1), 0, 24)
                                << std::optional<ModeRequest>(want(720, 576, Fps25, 24));
    QTest::newRow("everything asked") << VideoMode(QSize(640, 480), 15, 32)
                                      << std::optional<ModeRequest>(want(640, 480, Fps15, 32));
    QTest::newRow("half a size is no size")
        << VideoMode(QSize(640, 0), 15) << std::optional<ModeRequest>(want(720, 576, Fps15, 16));
}

void TestFormatSelection::requested()
{
    QFETCH(VideoMode, wanted);
    QFETCH(std::optional<ModeRequest>, expected);

    // The source delivers 720x576 YUYV (16 bits) at 25 frames per second.
    const std::optional<ModeRequest> request = requestedMode(wanted, mode(720, 576, Fps25));
    QCOMPARE(request.has_value(), expected.has_value());
    if (!expected)
        return;
    QCOMPARE(request->width, expected->width);
    QCOMPARE(request->height, expected->height);
    QVERIFY(request->interval == expected->interval);
    QCOMPARE(request->bitsPerPixel, expected->bitsPerPixel);
}

void TestFormatSelection::choose_data()
{
    QTest::addColumn<Modes>("modes");
    QTest::addColumn<ModeRequest>("request");
    QTest::addColumn<std::optional<CaptureMode>>("expected");

    const Modes grabber = {mode(720, 576, Fps25), mode(720, 480, Ntsc), mode(640, 480, Fps30), mode(352, 288, Fps25),
                           mode(320, 240, Fps30)};
    const std::optional<CaptureMode> none;

    QTest::newRow("the exact size") << grabber << want(352, 288, Fps25) << std::optional(mode(352, 288, Fps25));
    QTest::newRow("no exact size: the next larger diagonal")
        << grabber << want(400, 300, Fps25) << std::optional(mode(640, 480, Fps30));
    QTest::newRow("larger than every size: nothing") << grabber << want(1920, 1080, Fps25) << none;
    QTest::newRow("slower than wanted is left out") << grabber << want(720, 576, Fps30) << none;
    QTest::newRow("29.97 is slower than 30") << Modes{mode(720, 480, Ntsc)} << want(720, 480, Fps30) << none;
    QTest::newRow("29.97 is fast enough for 29")
        << Modes{mode(720, 480, Ntsc)} << want(720, 480, {1, 29}) << std::optional(mode(720, 480, Ntsc));
    QTest::newRow("faster than wanted is taken")
        << grabber << want(320, 240, Fps15) << std::optional(mode(320, 240, Fps30));
    QTest::newRow("another depth is left out") << grabber << want(320, 240, Fps25, 24) << none;
    QTest::newRow("the depth of the pixel format counts")
        << Modes{mode(320, 240, Fps25), mode(320, 240, Fps25, V4L2_PIX_FMT_BGR24)} << want(320, 240, Fps25, 24)
        << std::optional(mode(320, 240, Fps25, V4L2_PIX_FMT_BGR24));
    QTest::newRow("empty list: nothing") << Modes{} << want(320, 240, Fps25) << none;

    QTest::newRow("same size: the rate nearest the wanted one")
        << Modes{mode(640, 480, Fps30), mode(640, 480, Fps25)} << want(640, 480, Fps25)
        << std::optional(mode(640, 480, Fps25));
    QTest::newRow("the size goes before the rate") << Modes{mode(720, 576, Fps25), mode(640, 480, Fps30)}
                                                   << want(640, 480, Fps25) << std::optional(mode(640, 480, Fps30));
    QTest::newRow("equal diagonals of other shapes: the first listed")
        << Modes{mode(480, 640, Fps25), mode(640, 480, Fps25)} << want(640, 480, Fps25)
        << std::optional(mode(480, 640, Fps25));
    QTest::newRow("a mode without a size or a rate is left out")
        << Modes{mode(0, 0, Fps25), mode(352, 288, {0, 0}), mode(352, 288, Fps25)} << want(352, 288, Fps25)
        << std::optional(mode(352, 288, Fps25));
}

void TestFormatSelection::choose()
{
    QFETCH(Modes, modes);
    QFETCH(ModeRequest, request);
    QFETCH(std::optional<CaptureMode>, expected);

    const std::optional<CaptureMode> chosen = chooseMode(modes, request);
    QCOMPARE(chosen.has_value(), expected.has_value());
    if (expected)
        QVERIFY(*chosen == *expected);
}

QTEST_GUILESS_MAIN(TestFormatSelection)
#include "tst_formatselection.moc"
