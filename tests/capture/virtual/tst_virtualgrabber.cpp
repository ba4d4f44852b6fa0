// The virtual grabber driver and its devices, driven through the capture
// source interface the way the program's capture thread drives them.

#include "capture/frameconversion.h"
#include "capture/virtual/virtualgrabber.h"
#include "capture/virtual/virtualreplugger.h"

#include <QtTest>

#include <linux/videodev2.h>
#include <time.h>

#include <functional>
#include <future>
#include <thread>

namespace QTest {
template <> char *toString(const std::error_code &error)
{
    return qstrdup(QStringLiteral("%1:%2 (%3)")
                       .arg(QLatin1String(error.category().name()))
                       .arg(error.value())
                       .arg(QString::fromStdString(error.message()))
                       .toUtf8()
                       .constData());
}
} // namespace QTest

namespace {

const std::error_code ok;
const std::error_code gone = CaptureError::DeviceGone;
const std::error_code interrupted = CaptureError::Interrupted;
const std::error_code notSupported = CaptureError::NotSupported;
const std::error_code notStreaming = CaptureError::NotStreaming;
const std::error_code noFrame = CaptureError::NoFrame;
const std::error_code busy = std::make_error_code(std::errc::device_or_resource_busy);
const std::error_code invalid = std::make_error_code(std::errc::invalid_argument);

VirtualDeviceConfig pushedConfig()
{
    VirtualDeviceConfig config;
    config.timed = false;
    return config;
}

CaptureMode mode(std::uint32_t pixelFormat, int width, int height, std::uint32_t numerator, std::uint32_t denominator)
{
    return {pixelFormat, width, height, {numerator, denominator}};
}

std::chrono::nanoseconds monotonicClock()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

/// A frame converted to the program's frame type (BGRA, rows bottom-up), with its size.
struct Picture
{
    QByteArray bgra;
    int width = 0;
    int height = 0;

    /// Colour (0xAARRGGBB) of pixel (x, y), counted from the top of the picture.
    quint32 at(int x, int y) const
    {
        const auto *p =
            reinterpret_cast<const uchar *>(bgra.constData()) + (std::size_t(height - 1 - y) * width + x) * 4;
        return 0xff000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
    }
    /// The bytes of the rows from `top` down to `bottom` (exclusive).
    QByteArray rows(int top, int bottom) const
    {
        const int rowBytes = width * 4;
        return bgra.mid((height - bottom) * rowBytes, (bottom - top) * rowBytes);
    }
};

Picture toPicture(const CaptureFrame &frame)
{
    Picture picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.bgra.resize(frame.width * frame.height * 4);
    if (!capture::convertToBgraBottomUp(frame, reinterpret_cast<std::uint8_t *>(picture.bgra.data())))
        picture.bgra.clear();
    return picture;
}

/// Pushes one frame and waits for it.
std::error_code nextPicture(VirtualDevice &device, Picture *picture)
{
    if (!device.pushFrames(1))
        return notStreaming;
    CaptureFrame frame;
    const std::error_code result = device.waitFrame(&frame, CaptureSource::NoTimeout);
    if (!result)
        *picture = toPicture(frame);
    return result;
}

int luma(quint32 colour)
{
    return (int((colour >> 16) & 0xff) * 299 + int((colour >> 8) & 0xff) * 587 + int(colour & 0xff) * 114) / 1000;
}

bool closeColour(quint32 a, quint32 b, int tolerance)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
            return false;
    }
    return true;
}

/// How far the picture is from grey: the largest |R - G| + |G - B| of its pixels.
int chromaOf(const Picture &picture)
{
    int most = 0;
    const auto *p = reinterpret_cast<const uchar *>(picture.bgra.constData());
    for (int i = 0; i + 4 <= picture.bgra.size(); i += 4)
        most = std::max(most, std::abs(int(p[i + 2]) - int(p[i + 1])) + std::abs(int(p[i + 1]) - int(p[i])));
    return most;
}

/// Whether every pixel of the picture is alike and near `colour` (0xAARRGGBB).
bool isFlat(const Picture &picture, quint32 colour, QString *mismatch)
{
    if (picture.bgra.isEmpty() || picture.bgra.size() != picture.width * picture.height * 4) {
        *mismatch = QStringLiteral("no picture");
        return false;
    }
    const quint32 first = picture.at(0, 0);
    if (!closeColour(first, colour, 6)) {
        *mismatch = QStringLiteral("%1 instead of %2").arg(first, 8, 16).arg(colour, 8, 16);
        return false;
    }
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.at(x, y) != first) {
                *mismatch = QStringLiteral("(%1, %2): %3").arg(x).arg(y).arg(picture.at(x, y), 8, 16);
                return false;
            }
        }
    }
    return true;
}

/// Whether the picture shows the test pattern of `input` (checked at the
/// centres of an 8 × 4 grid over the picture area, above the caption strip).
bool showsPattern(const Picture &picture, CaptureInputKind input, QString *mismatch, int tolerance = 12)
{
    if (picture.bgra.size() != picture.width * picture.height * 4) {
        *mismatch = QStringLiteral("no picture");
        return false;
    }
    for (int gx = 0; gx < 8; ++gx) {
        for (int gy = 0; gy < 4; ++gy) {
            const int x = (2 * gx + 1) * picture.width / 16;
            const int y = (2 * gy + 1) * (picture.height * 7 / 8) / 8;
            const quint32 expected = VirtualDevice::patternColour(input, x, y, picture.width, picture.height);
            const quint32 actual = picture.at(x, y);
            if (!closeColour(actual, expected, tolerance)) {
                *mismatch =
                    QStringLiteral("(%1, %2): %3 instead of %4").arg(x).arg(y).arg(actual, 8, 16).arg(expected, 8, 16);
                return false;
            }
        }
    }
    return true;
}

/// Stops a device's stream when the test function leaves, before a waiting
/// thread declared earlier is joined.
struct StopOnExit
{
    VirtualDevice &device;
    ~StopOnExit() { device.stop(); }
};

/// Sets an environment variable for one test function; restores it after.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const QByteArray &value, bool set)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

Q_DECLARE_METATYPE(CaptureInputKind)
Q_DECLARE_METATYPE(std::vector<CaptureInput>)
Q_DECLARE_METATYPE(CaptureMode)
Q_DECLARE_METATYPE(CaptureField)
Q_DECLARE_METATYPE(std::error_code)
Q_DECLARE_METATYPE(capture::ColourSystem)
Q_DECLARE_METATYPE(VirtualDecoder)

class TestVirtualGrabber : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The device
    void defaultDevice();
    void setMode_data();
    void setMode();
    void inputsAndStandards();
    void controls();
    void picturePerInput_data();
    void picturePerInput();
    void pixelFormats_data();
    void pixelFormats();
    void pictureControlsChangePixels();
    void liveCaption();
    void frameDetails();
    void fieldsTakenAFieldApart_data();
    void fieldsTakenAFieldApart();
    void pushedAndTimedFrames();
    void interruptAndStop();
    void changeModeMidStream();
    void truncatedFrame();
    void unpluggedDevice();

    // The source at each input
    void pictureFollowsTheSource_data();
    void pictureFollowsTheSource();
    void monochromeSource();
    void flashesAtEachWholeSecond();
    void signalPerDecoder_data();
    void signalPerDecoder();
    void rateFollowsTheSourceLines_data();
    void rateFollowsTheSourceLines();
    void signalOffAndOnWhileStreaming_data();
    void signalOffAndOnWhileStreaming();
    void stallEndsAfterRestarts_data();
    void stallEndsAfterRestarts();
    void stalledWaitWithoutTimeout();

    // The driver
    void sourcesFollowPlugging();
    void listenersNotified();
    void requestedByEnvironment_data();
    void requestedByEnvironment();
    void repluggerFromEnvironment_data();
    void repluggerFromEnvironment();
    void repluggerTakesTurns();
};

void TestVirtualGrabber::init()
{
    VirtualGrabber::instance().reset();
    VirtualGrabber::instance().enable(false);
}

void TestVirtualGrabber::cleanup()
{
    VirtualGrabber::instance().reset();
}

void TestVirtualGrabber::defaultDevice()
{
    auto device = VirtualGrabber::instance().plug();
    QCOMPARE(device->name(), QStringLiteral("USB 2861 Video"));
    QCOMPARE(device->description(), QStringLiteral("Virtual grabber"));
    QVERIFY(device->isPresent());

    CaptureDescription description;
    QCOMPARE(device->describe(&description), ok);

    QCOMPARE(description.inputs.size(), std::size_t(2));
    QCOMPARE(description.inputs[0].name, QStringLiteral("Composite"));
    QCOMPARE(description.inputs[0].kind, CaptureInputKind::Composite);
    QCOMPARE(description.inputs[1].name, QStringLiteral("S-Video"));
    QCOMPARE(description.inputs[1].kind, CaptureInputKind::SVideo);

    // One standard per colour system, as the settings list them.
    const struct
    {
        std::uint64_t id;
        const char *name;
        int lines;
    } standards[] = {
        {V4L2_STD_PAL, "PAL", 625},       {V4L2_STD_PAL_N | V4L2_STD_PAL_Nc, "PAL-N", 625},
        {V4L2_STD_SECAM, "SECAM", 625},   {V4L2_STD_NTSC, "NTSC", 525},
        {V4L2_STD_PAL_M, "PAL-M", 525},   {V4L2_STD_NTSC_443, "NTSC-443", 525},
        {V4L2_STD_PAL_60, "PAL-60", 525},
    };
    QCOMPARE(description.standards.size(), std::size(standards));
    for (std::size_t i = 0; i < std::size(standards); ++i) {
        QCOMPARE(description.standards[i].id, standards[i].id);
        QCOMPARE(description.standards[i].name, QLatin1String(standards[i].name));
        QCOMPARE(description.standards[i].lines, standards[i].lines);
    }

    const std::vector<CaptureMode> modes = {
        mode(V4L2_PIX_FMT_YUYV, 720, 576, 1, 25), mode(V4L2_PIX_FMT_YUYV, 720, 480, 1001, 30000),
        mode(V4L2_PIX_FMT_YUYV, 640, 480, 1, 30), mode(V4L2_PIX_FMT_YUYV, 352, 288, 1, 25),
        mode(V4L2_PIX_FMT_YUYV, 320, 240, 1, 30),
    };
    QVERIFY(description.modes == modes);
    QCOMPARE(description.modes[1].interval.numerator, 1001u); // NTSC's rate exactly, not 1/30

    struct Range
    {
        CaptureControl control;
        int minimum, maximum, defaultValue;
    };
    const Range ranges[] = {{CaptureControl::Brightness, -128, 127, 0},
                            {CaptureControl::Contrast, 0, 200, 100},
                            {CaptureControl::Saturation, 0, 200, 100},
                            {CaptureControl::Hue, -180, 180, 0},
                            {CaptureControl::Sharpness, 0, 15, 0}};
    QCOMPARE(description.controls.size(), std::size(ranges));
    for (const Range &expected : ranges) {
        const auto found = std::find_if(description.controls.begin(), description.controls.end(),
                                        [&](const CaptureControlRange &r) { return r.control == expected.control; });
        QVERIFY(found != description.controls.end());
        QCOMPARE(found->minimum, expected.minimum);
        QCOMPARE(found->maximum, expected.maximum);
        QCOMPARE(found->step, 1);
        QCOMPARE(found->defaultValue, expected.defaultValue);
        int value = -1000;
        QCOMPARE(device->control(expected.control, &value), ok);
        QCOMPARE(value, expected.defaultValue);
    }

    // What it delivers when it arrives.
    CaptureMode current;
    QCOMPARE(device->currentMode(&current), ok);
    QVERIFY(current == modes.front());
    int input = -1;
    QCOMPARE(device->currentInput(&input), ok);
    QCOMPARE(input, 0);
    std::uint64_t standard = 0;
    QCOMPARE(device->currentStandard(&standard), ok);
    QCOMPARE(standard, std::uint64_t(V4L2_STD_PAL));
}

void TestVirtualGrabber::setMode_data()
{
    QTest::addColumn<CaptureMode>("wanted");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<std::error_code>("expected");
    QTest::addColumn<CaptureMode>("current");

    const CaptureMode initial = mode(V4L2_PIX_FMT_YUYV, 720, 576, 1, 25);
    const CaptureMode vga = mode(V4L2_PIX_FMT_YUYV, 640, 480, 1, 30);
    QTest::newRow("offered mode") << vga << false << ok << vga;
    QTest::newRow("same rate written otherwise")
        << mode(V4L2_PIX_FMT_YUYV, 720, 480, 2002, 60000) << false << ok
        << mode(V4L2_PIX_FMT_YUYV, 720, 480, 1001, 30000); // reads back as offered
    QTest::newRow("unknown size") << mode(V4L2_PIX_FMT_YUYV, 800, 600, 1, 30) << false << notSupported << initial;
    QTest::newRow("other pixel format") << mode(V4L2_PIX_FMT_UYVY, 640, 480, 1, 30) << false << notSupported << initial;
    QTest::newRow("other rate") << mode(V4L2_PIX_FMT_YUYV, 640, 480, 1, 25) << false << notSupported << initial;
    QTest::newRow("while streaming") << vga << true << busy << initial;
}

void TestVirtualGrabber::setMode()
{
    QFETCH(CaptureMode, wanted);
    QFETCH(bool, streaming);
    QFETCH(std::error_code, expected);
    QFETCH(CaptureMode, current);

    auto device = VirtualGrabber::instance().plug(pushedConfig());
    if (streaming)
        QCOMPARE(device->start(), ok);
    QCOMPARE(device->setMode(wanted), expected);
    CaptureMode now;
    QCOMPARE(device->currentMode(&now), ok);
    QCOMPARE(now.width, current.width);
    QCOMPARE(now.height, current.height);
    QCOMPARE(now.interval.numerator, current.interval.numerator);
    QCOMPARE(now.interval.denominator, current.interval.denominator);
    device->stop();
}

void TestVirtualGrabber::inputsAndStandards()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    int input = -1;
    QCOMPARE(device->setInput(1), ok);
    QCOMPARE(device->currentInput(&input), ok);
    QCOMPARE(input, 1);
    QCOMPARE(device->currentInputIndex(), 1);
    QCOMPARE(device->setInput(2), notSupported);
    QCOMPARE(device->setInput(-1), notSupported);
    QCOMPARE(device->currentInputIndex(), 1);

    std::uint64_t standard = 0;
    QCOMPARE(device->setStandard(V4L2_STD_NTSC), ok);
    QCOMPARE(device->currentStandard(&standard), ok);
    QCOMPARE(standard, std::uint64_t(V4L2_STD_NTSC));
    QCOMPARE(device->setStandard(V4L2_STD_SECAM_L), notSupported);
    QCOMPARE(device->currentStandard(&standard), ok);
    QCOMPARE(standard, std::uint64_t(V4L2_STD_NTSC));

    // While streaming only the standard decoded now, as em28xx answers.
    QCOMPARE(device->start(), ok);
    QCOMPARE(device->setStandard(V4L2_STD_NTSC), ok);
    QCOMPARE(device->setStandard(V4L2_STD_PAL), busy);
    device->stop();
    QCOMPARE(device->currentStandard(&standard), ok);
    QCOMPARE(standard, std::uint64_t(V4L2_STD_NTSC));

    // A source with neither, as a webcam is.
    VirtualDeviceConfig bare = pushedConfig();
    bare.inputs.clear();
    bare.standards.clear();
    auto webcam = VirtualGrabber::instance().plug(bare);
    QCOMPARE(webcam->currentInput(&input), notSupported);
    QCOMPARE(webcam->setInput(0), notSupported);
    QCOMPARE(webcam->currentInputIndex(), -1);
    QCOMPARE(webcam->currentStandard(&standard), notSupported);
    QCOMPARE(webcam->setStandard(V4L2_STD_PAL), notSupported);
}

void TestVirtualGrabber::controls()
{
    VirtualDeviceConfig config = pushedConfig();
    config.controls = {{CaptureControl::Contrast, 0, 200, 1, 100}, {CaptureControl::Hue, 5, 5, 1, 5}};
    auto device = VirtualGrabber::instance().plug(config);

    int value = 0;
    QCOMPARE(device->setControl(CaptureControl::Contrast, 150), ok);
    QCOMPARE(device->control(CaptureControl::Contrast, &value), ok);
    QCOMPARE(value, 150);
    QCOMPARE(device->setControl(CaptureControl::Contrast, 201), invalid);
    QCOMPARE(device->setControl(CaptureControl::Contrast, -1), invalid);
    QCOMPARE(device->control(CaptureControl::Contrast, &value), ok);
    QCOMPARE(value, 150);

    // A range of one value.
    QCOMPARE(device->setControl(CaptureControl::Hue, 5), ok);
    QCOMPARE(device->setControl(CaptureControl::Hue, 6), invalid);

    // Controls the device lacks.
    QCOMPARE(device->control(CaptureControl::Sharpness, &value), notSupported);
    QCOMPARE(device->setControl(CaptureControl::Brightness, 0), notSupported);

    // Its picture is the plain pattern: the missing controls change nothing.
    QCOMPARE(device->setControl(CaptureControl::Contrast, 100), ok);
    QCOMPARE(device->start(), ok);
    Picture picture;
    QCOMPARE(nextPicture(*device, &picture), ok);
    QString mismatch;
    QVERIFY2(showsPattern(picture, CaptureInputKind::Composite, &mismatch), qPrintable(mismatch));
    device->stop();
}

void TestVirtualGrabber::picturePerInput_data()
{
    QTest::addColumn<std::vector<CaptureInput>>("inputs");
    QTest::addColumn<int>("select");
    QTest::addColumn<CaptureInputKind>("shown");
    QTest::addColumn<CaptureInputKind>("notShown");

    const std::vector<CaptureInput> inputs = VirtualDeviceConfig::defaultInputs();
    QTest::newRow("composite: colour bars") << inputs << 0 << CaptureInputKind::Composite << CaptureInputKind::SVideo;
    QTest::newRow("s-video: bands") << inputs << 1 << CaptureInputKind::SVideo << CaptureInputKind::Composite;
    QTest::newRow("tuner: chequerboard") << std::vector<CaptureInput>{{QStringLiteral("Television"),
                                                                       CaptureInputKind::Tuner}}
                                         << 0 << CaptureInputKind::Tuner << CaptureInputKind::Composite;
    QTest::newRow("no inputs: colour bars")
        << std::vector<CaptureInput>() << -1 << CaptureInputKind::Composite << CaptureInputKind::SVideo;
}

void TestVirtualGrabber::picturePerInput()
{
    QFETCH(std::vector<CaptureInput>, inputs);
    QFETCH(int, select);
    QFETCH(CaptureInputKind, shown);
    QFETCH(CaptureInputKind, notShown);

    VirtualDeviceConfig config = pushedConfig();
    config.inputs = inputs;
    auto device = VirtualGrabber::instance().plug(config);
    QCOMPARE(device->start(), ok);
    if (select >= 0) // while streaming: the next frame shows the new input
        QCOMPARE(device->setInput(select), ok);

    Picture picture;
    QCOMPARE(nextPicture(*device, &picture), ok);
    QCOMPARE(picture.width, 720);
    QCOMPARE(picture.height, 576);
    QString mismatch;
    QVERIFY2(showsPattern(picture, shown, &mismatch), qPrintable(mismatch));
    QVERIFY(!showsPattern(picture, notShown, &mismatch));
    device->stop();
}

void TestVirtualGrabber::pixelFormats_data()
{
    QTest::addColumn<std::uint32_t>("pixelFormat");
    QTest::addColumn<int>("tolerance");

    QTest::newRow("YUYV") << std::uint32_t(V4L2_PIX_FMT_YUYV) << 12;
    QTest::newRow("UYVY") << std::uint32_t(V4L2_PIX_FMT_UYVY) << 12;
    QTest::newRow("YU12") << std::uint32_t(V4L2_PIX_FMT_YUV420) << 12;
    QTest::newRow("YV12") << std::uint32_t(V4L2_PIX_FMT_YVU420) << 12;
    QTest::newRow("NV12") << std::uint32_t(V4L2_PIX_FMT_NV12) << 12;
    QTest::newRow("BGR24") << std::uint32_t(V4L2_PIX_FMT_BGR24) << 0;
    QTest::newRow("RGB24") << std::uint32_t(V4L2_PIX_FMT_RGB24) << 0;
    QTest::newRow("BGR32") << std::uint32_t(V4L2_PIX_FMT_BGR32) << 0;
    QTest::newRow("XRGB32") << std::uint32_t(V4L2_PIX_FMT_XRGB32) << 0;
    QTest::newRow("RGB565") << std::uint32_t(V4L2_PIX_FMT_RGB565) << 8;
    QTest::newRow("RGB555") << std::uint32_t(V4L2_PIX_FMT_RGB555) << 8;
}

void TestVirtualGrabber::pixelFormats()
{
    QFETCH(std::uint32_t, pixelFormat);
    QFETCH(int, tolerance);

    const int width = 66, height = 48;
    VirtualDeviceConfig config = pushedConfig();
    config.modes = {mode(pixelFormat, width, height, 1, 25)};
    auto device = VirtualGrabber::instance().plug(config);
    QCOMPARE(device->start(), ok);

    // Composite shows columns, S-Video rows: together they pin the picture's
    // orientation in the native frame.
    for (int input : {0, 1}) {
        QCOMPARE(device->setInput(input), ok);
        QVERIFY(device->pushFrames(1));
        CaptureFrame frame;
        QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
        QCOMPARE(frame.pixelFormat, pixelFormat);
        QCOMPARE(frame.width, width);
        QCOMPARE(frame.height, height);
        QCOMPARE(frame.stride, capture::minimumStride(pixelFormat, width));
        QCOMPARE(frame.length, capture::frameLength(pixelFormat, width, height, frame.stride));
        const CaptureInputKind kind = input == 0 ? CaptureInputKind::Composite : CaptureInputKind::SVideo;
        QString mismatch;
        QVERIFY2(showsPattern(toPicture(frame), kind, &mismatch, tolerance), qPrintable(mismatch));
    }
    device->stop();
}

void TestVirtualGrabber::pictureControlsChangePixels()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    QCOMPARE(device->start(), ok);

    // Probes on the composite colour bars (720 wide: 90 pixels a bar).
    const int y = 100;
    const auto barCentre = [](int bar) { return bar * 90 + 45; };
    const auto spread = [](quint32 c) {
        const int r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
        return std::max({r, g, b}) - std::min({r, g, b});
    };
    struct Case
    {
        const char *name;
        CaptureControl control;
        int value;
        int defaultValue;
        std::function<bool(const Picture &)> changed;
    };
    const Case cases[] = {
        {"brightness lightens the black bar", CaptureControl::Brightness, 120, 0,
         [&](const Picture &p) { return luma(p.at(barCentre(7), y)) > 50; }},
        {"no contrast leaves white and black alike", CaptureControl::Contrast, 0, 100,
         [&](const Picture &p) { return std::abs(luma(p.at(barCentre(0), y)) - luma(p.at(barCentre(7), y))) < 10; }},
        {"no saturation greys the red bar", CaptureControl::Saturation, 0, 100,
         [&](const Picture &p) { return spread(p.at(barCentre(5), y)) < 10; }},
        {"a quarter turn of hue makes red greenish", CaptureControl::Hue, 90, 0,
         [&](const Picture &p) {
             const quint32 c = p.at(barCentre(5), y);
             return ((c >> 8) & 0xff) > ((c >> 16) & 0xff);
         }},
        // Green (bar 3) meets the darker magenta at x = 360: sharpening
        // lightens green's last column above the rest of the bar.
        {"sharpness overshoots at an edge", CaptureControl::Sharpness, 15, 0,
         [&](const Picture &p) { return luma(p.at(359, y)) > luma(p.at(barCentre(3), y)) + 20; }},
    };

    Picture picture;
    QString mismatch;
    for (const Case &c : cases) {
        QCOMPARE(device->setControl(c.control, c.value), ok);
        QCOMPARE(nextPicture(*device, &picture), ok);
        QVERIFY2(c.changed(picture), c.name);

        QCOMPARE(device->setControl(c.control, c.defaultValue), ok);
        QCOMPARE(nextPicture(*device, &picture), ok);
        QVERIFY2(!c.changed(picture), c.name); // the check fails on the plain picture
        QVERIFY2(showsPattern(picture, CaptureInputKind::Composite, &mismatch), qPrintable(mismatch));
    }
    device->stop();
}

void TestVirtualGrabber::liveCaption()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    QCOMPARE(device->setInput(1), ok);
    QCOMPARE(device->start(), ok);
    Picture first, second;
    QCOMPARE(nextPicture(*device, &first), ok);
    QCOMPARE(nextPicture(*device, &second), ok);

    // The pattern stays; the moving bar's rows and the caption strip (the
    // bottom eighth) move on.
    const int strip = 576 - 576 / 8;
    const TestPatternPainter::Band bar = TestPatternPainter::movingBarRows(576);
    QCOMPARE(first.rows(0, bar.top), second.rows(0, bar.top));
    QCOMPARE(first.rows(bar.bottom, strip), second.rows(bar.bottom, strip));
    QVERIFY(first.rows(bar.top, bar.bottom) != second.rows(bar.top, bar.bottom));
    QVERIFY(first.rows(strip, 576) != second.rows(strip, 576));
    QString mismatch;
    QVERIFY2(showsPattern(second, CaptureInputKind::SVideo, &mismatch), qPrintable(mismatch));
    device->stop();
}

void TestVirtualGrabber::frameDetails()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());

    // The standard-definition heights are interlaced, the smaller ones progressive.
    const CaptureField fields[] = {CaptureField::Interlaced, CaptureField::Interlaced, CaptureField::Interlaced,
                                   CaptureField::Progressive, CaptureField::Progressive};
    const std::vector<CaptureMode> modes = VirtualDeviceConfig::defaultModes();
    QCOMPARE(modes.size(), std::size(fields));

    std::uint64_t produced = 0;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        QCOMPARE(device->setMode(modes[i]), ok);
        const auto beforeStart = monotonicClock();
        QCOMPARE(device->start(), ok);
        const auto afterStart = monotonicClock();
        QVERIFY(device->pushFrames(3));
        const std::chrono::nanoseconds period(std::int64_t(modes[i].interval.numerator) * 1000000000
                                              / modes[i].interval.denominator);
        std::chrono::nanoseconds first{0};
        for (std::uint32_t n = 0; n < 3; ++n) {
            CaptureFrame frame;
            QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
            QCOMPARE(frame.sequence, n); // counted from the stream's start
            QCOMPARE(frame.field, fields[i]);
            QCOMPARE(frame.height, modes[i].height);
            // The signal starts with the stream; each pushed frame is the next one of it.
            // Stamped when whole: a period after the frame begins.
            if (n == 0) {
                first = frame.timestamp;
                QVERIFY(first - period >= beforeStart && first - period <= afterStart);
            }
            QCOMPARE(qint64(frame.timestamp.count()), qint64((first + period * n).count()));
        }
        device->stop();
        produced += 3;
        QCOMPARE(device->framesProduced(), produced); // counted over the device's life
    }
}

void TestVirtualGrabber::fieldsTakenAFieldApart_data()
{
    QTest::addColumn<CaptureMode>("mode");
    QTest::addColumn<CaptureField>("field");
    QTest::addColumn<qint64>("bottomFieldAfterNs"); // how long after the top field the bottom one is taken

    const std::vector<CaptureMode> modes = VirtualDeviceConfig::defaultModes();
    QTest::newRow("625 lines") << modes[0] << CaptureField::Interlaced << qint64(20000000);
    QTest::newRow("525 lines") << modes[1] << CaptureField::Interlaced << qint64(1001000000000 / 60000);
    QTest::newRow("progressive") << modes[4] << CaptureField::Progressive << qint64(0);
}

void TestVirtualGrabber::fieldsTakenAFieldApart()
{
    QFETCH(CaptureMode, mode);
    QFETCH(CaptureField, field);
    QFETCH(qint64, bottomFieldAfterNs);

    auto device = VirtualGrabber::instance().plug(pushedConfig());
    QCOMPARE(device->setMode(mode), ok);
    QCOMPARE(device->start(), ok);
    const int width = mode.width, height = mode.height;
    const int pictureHeight = height - height / 8; // above the caption strip
    const TestPatternPainter::Band band = TestPatternPainter::movingBarRows(height);
    // Whole pairs of lines, clear of the picture's edges.
    QVERIFY(band.top > 0 && band.bottom > band.top + 2 && band.bottom < pictureHeight);
    QVERIFY(band.top % 2 == 0 && band.bottom % 2 == 0);
    const int barWidth = TestPatternPainter::movingBarWidth(width);

    for (int n = 0; n < 3; ++n) {
        QVERIFY(device->pushFrames(1));
        CaptureFrame frame;
        QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
        QCOMPARE(frame.field, field);
        const Picture picture = toPicture(frame);
        QVERIFY(!picture.bgra.isEmpty());

        // Each field shows the bar where its own time puts it (the frame
        // begins a period before its stamp); nothing else is as light as the
        // white bar.
        const std::chrono::nanoseconds period(std::int64_t(mode.interval.numerator) * 1000000000
                                              / mode.interval.denominator);
        const std::chrono::nanoseconds begins = frame.timestamp - period;
        const int lefts[2] = {
            TestPatternPainter::movingBarLeft(begins, width),
            TestPatternPainter::movingBarLeft(begins + std::chrono::nanoseconds(bottomFieldAfterNs), width)};
        for (int y = 0; y < pictureHeight; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool inBar = y >= band.top && y < band.bottom && (x - lefts[y % 2] + width) % width < barWidth;
                const bool light = luma(picture.at(x, y)) >= 223;
                if (light != inBar)
                    QFAIL(qPrintable(
                        QStringLiteral("frame %1 at (%2, %3): %4").arg(n).arg(x).arg(y).arg(picture.at(x, y), 8, 16)));
            }
        }
        // Woven, the two fields comb where the bar moves, several pixels a
        // field, and nowhere else.
        const int shift = (lefts[1] - lefts[0] + width) % width;
        QVERIFY2(field == CaptureField::Progressive ? shift == 0 : shift >= 5, qPrintable(QString::number(shift)));
        for (int y = 0; y + 1 < pictureHeight; y += 2) {
            const bool combs = picture.rows(y, y + 1) != picture.rows(y + 1, y + 2);
            QCOMPARE(combs, shift != 0 && y >= band.top && y + 1 < band.bottom);
        }
    }
    device->stop();
}

void TestVirtualGrabber::pushedAndTimedFrames()
{
    // A fast mode: were the device to follow its rate while it waits for
    // pushes, frames would pile up at once.
    VirtualDeviceConfig fast = pushedConfig();
    fast.modes = {mode(V4L2_PIX_FMT_YUYV, 64, 48, 1, 1000)};
    auto device = VirtualGrabber::instance().plug(fast);
    QVERIFY(!device->pushFrames(1)); // not streaming
    QCOMPARE(device->start(), ok);
    QVERIFY(device->isStreaming());

    // Pushed: exactly the frames asked for, then it waits.
    QVERIFY(device->pushFrames(2));
    CaptureFrame frame;
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    auto waiting = std::async(std::launch::async, [&] {
        CaptureFrame other;
        int frames = 0;
        std::error_code result;
        while (!(result = device->waitFrame(&other, CaptureSource::NoTimeout)))
            ++frames;
        return std::make_pair(result, frames);
    });
    const StopOnExit stopFirst{*device}; // a failed check must not leave the waiter waiting
    QVERIFY(device->pushFrames(1));
    QTRY_COMPARE(device->framesProduced(), std::uint64_t(3)); // the waiter took it, and no more came
    device->interrupt();
    const auto waited = waiting.get();
    QCOMPARE(waited.first, interrupted);
    QCOMPARE(waited.second, 1);
    QCOMPARE(device->framesProduced(), std::uint64_t(3));

    // Timed: frames come at the mode's rate without being pushed.
    device->setTimed(true);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    QCOMPARE(device->framesProduced(), std::uint64_t(6));
    device->stop();

    // A device that is timed from the start, at 100 frames a second: a frame
    // comes once whole, a period after its time, and the frames' times are
    // whole periods apart (more than one when a frame was lost).
    VirtualDeviceConfig config;
    config.modes = {mode(V4L2_PIX_FMT_YUYV, 64, 48, 1, 100)};
    const std::chrono::nanoseconds period = std::chrono::milliseconds(10);
    auto timed = VirtualGrabber::instance().plug(config);
    auto beforeStart = monotonicClock();
    QCOMPARE(timed->start(), ok);
    std::chrono::nanoseconds previous{0};
    for (std::uint32_t n = 0; n < 5; ++n) {
        QCOMPARE(timed->waitFrame(&frame, CaptureSource::NoTimeout), ok);
        QVERIFY(frame.timestamp <= monotonicClock()); // stamped when whole, and it came then
        QCOMPARE(frame.sequence, n);
        QCOMPARE(frame.width, 64);
        if (n == 0) {
            QVERIFY(frame.timestamp - period >= beforeStart);
        } else {
            const std::chrono::nanoseconds since = frame.timestamp - previous;
            QVERIFY(since >= period && since % period == std::chrono::nanoseconds(0));
        }
        previous = frame.timestamp;
    }
    timed->stop();

    // A consumer late by several frames gets the newest whole one, not the
    // ones it missed: after five periods, the fourth or a later one.
    beforeStart = monotonicClock();
    QCOMPARE(timed->start(), ok);
    const auto afterStart = monotonicClock();
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(afterStart + 5 * period)));
    QCOMPARE(timed->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    QCOMPARE(frame.sequence, 0u);
    QVERIFY(frame.timestamp - period >= beforeStart + 4 * period);
    QVERIFY(frame.timestamp <= monotonicClock());
    timed->stop();
}

void TestVirtualGrabber::interruptAndStop()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    QCOMPARE(device->start(), ok);
    QCOMPARE(device->start(), busy);

    // An interruption before the wait ends the next wait only.
    CaptureFrame frame;
    device->interrupt();
    QVERIFY(device->pushFrames(1));
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), interrupted);
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);

    // One during the wait, from another thread.
    auto waiting = std::async(std::launch::async, [&] {
        CaptureFrame other;
        return device->waitFrame(&other, CaptureSource::NoTimeout);
    });
    device->interrupt();
    QCOMPARE(waiting.get(), interrupted);

    // The hook runs on the interrupting thread with no lock of the device held.
    std::thread::id hookThread;
    bool streamingSeen = false;
    device->setInterruptHook([&] {
        hookThread = std::this_thread::get_id();
        streamingSeen = device->isStreaming();
    });
    device->interrupt();
    QCOMPARE(hookThread, std::this_thread::get_id());
    QVERIFY(streamingSeen);
    device->setInterruptHook(nullptr);
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), interrupted);

    // stop() ends a wait in progress; stopped, nothing waits or queues.
    waiting = std::async(std::launch::async, [&] {
        CaptureFrame other;
        return device->waitFrame(&other, CaptureSource::NoTimeout);
    });
    device->stop();
    QCOMPARE(waiting.get(), notStreaming);
    QVERIFY(!device->isStreaming());
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), notStreaming);
    QVERIFY(!device->pushFrames(1));

    // start() again forgets an interruption made while stopped.
    device->interrupt();
    QCOMPARE(device->start(), ok);
    QVERIFY(device->pushFrames(1));
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    device->stop();

    // A mode the device cannot draw does not start.
    VirtualDeviceConfig config = pushedConfig();
    config.modes = {mode(V4L2_PIX_FMT_Y41P, 320, 240, 1, 25)};
    QCOMPARE(VirtualGrabber::instance().plug(config)->start(), notSupported);
}

void TestVirtualGrabber::changeModeMidStream()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    QCOMPARE(device->start(), ok);
    Picture picture;
    QCOMPARE(nextPicture(*device, &picture), ok);
    QCOMPARE(picture.width, 720);

    // Not one of the described modes: changeMode() does not check.
    const CaptureMode smaller = mode(V4L2_PIX_FMT_UYVY, 352, 288, 1, 25);
    device->changeMode(smaller);
    CaptureMode current;
    QCOMPARE(device->currentMode(&current), ok);
    QVERIFY(current == smaller);
    QVERIFY(device->pushFrames(1));
    CaptureFrame frame;
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    QCOMPARE(frame.pixelFormat, std::uint32_t(V4L2_PIX_FMT_UYVY));
    QCOMPARE(frame.width, 352);
    QCOMPARE(frame.height, 288);
    QCOMPARE(frame.stride, 352 * 2);
    QCOMPARE(frame.length, std::size_t(352 * 2 * 288));
    QString mismatch;
    QVERIFY2(showsPattern(toPicture(frame), CaptureInputKind::Composite, &mismatch), qPrintable(mismatch));

    // A pixel format it cannot draw: empty frames, the stream goes on.
    device->changeMode(mode(V4L2_PIX_FMT_Y41P, 352, 288, 1, 25));
    QVERIFY(device->pushFrames(1));
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    QCOMPARE(frame.length, std::size_t(0));
    device->stop();
}

void TestVirtualGrabber::truncatedFrame()
{
    auto device = VirtualGrabber::instance().plug(pushedConfig());
    const std::size_t full = 720 * 2 * 576;
    QCOMPARE(device->start(), ok);
    CaptureFrame frame;

    device->truncateNextFrame(full - 1);
    QVERIFY(device->pushFrames(2));
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    QCOMPARE(frame.length, full - 1);
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok); // only the next one
    QCOMPARE(frame.length, full);

    device->truncateNextFrame(full + 100); // longer than the frame: no cut
    QVERIFY(device->pushFrames(1));
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    QCOMPARE(frame.length, full);

    device->truncateNextFrame(10); // forgotten when the stream stops
    device->stop();
    QCOMPARE(device->start(), ok);
    QVERIFY(device->pushFrames(1));
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    QCOMPARE(frame.length, full);
    device->stop();
}

void TestVirtualGrabber::unpluggedDevice()
{
    VirtualGrabber &grabber = VirtualGrabber::instance();
    auto device = grabber.plug(pushedConfig());
    QCOMPARE(device->start(), ok);
    QVERIFY(device->pushFrames(1));
    CaptureFrame frame;
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);

    // A wait in progress learns of the loss on its own.
    auto waiting = std::async(std::launch::async, [&] {
        CaptureFrame other;
        return device->waitFrame(&other, CaptureSource::NoTimeout);
    });
    grabber.unplug(device);
    QCOMPARE(waiting.get(), gone);
    QVERIFY(!device->isPresent());
    QVERIFY(grabber.sources().empty());
    QCOMPARE(device->name(), QStringLiteral("USB 2861 Video")); // still known by its name

    CaptureDescription description;
    CaptureMode current;
    int value = 0;
    std::uint64_t standard = 0;
    const std::pair<const char *, std::function<std::error_code()>> calls[] = {
        {"describe", [&] { return device->describe(&description); }},
        {"currentMode", [&] { return device->currentMode(&current); }},
        {"setMode", [&] { return device->setMode(VirtualDeviceConfig::defaultModes().back()); }},
        {"currentInput", [&] { return device->currentInput(&value); }},
        {"setInput", [&] { return device->setInput(1); }},
        {"currentStandard", [&] { return device->currentStandard(&standard); }},
        {"setStandard", [&] { return device->setStandard(V4L2_STD_NTSC); }},
        {"querySignal", [&] { return device->querySignal(&standard); }},
        {"control", [&] { return device->control(CaptureControl::Hue, &value); }},
        {"setControl", [&] { return device->setControl(CaptureControl::Hue, 10); }},
        {"waitFrame", [&] { return device->waitFrame(&frame, CaptureSource::NoTimeout); }},
        {"start after stop",
         [&] {
             device->stop();
             return device->start();
         }},
    };
    for (const auto &call : calls) {
        const std::error_code result = call.second();
        QVERIFY2(result == gone,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(call.first),
                                                         QString::fromStdString(result.message()))));
    }
    QVERIFY(!device->pushFrames(1));
}

void TestVirtualGrabber::pictureFollowsTheSource_data()
{
    using capture::ColourSystem;
    QTest::addColumn<ColourSystem>("source");
    QTest::addColumn<ColourSystem>("decoded"); // the standard the device is set to
    QTest::addColumn<bool>("colour");

    QTest::newRow("PAL under PAL") << ColourSystem::Pal << ColourSystem::Pal << true;
    QTest::newRow("SECAM under SECAM") << ColourSystem::Secam << ColourSystem::Secam << true;
    QTest::newRow("NTSC under NTSC") << ColourSystem::NtscM << ColourSystem::NtscM << true;
    QTest::newRow("PAL-60 under PAL-60") << ColourSystem::Pal60 << ColourSystem::Pal60 << true;
    // The same line count, another colour system: no carrier found.
    QTest::newRow("PAL under SECAM") << ColourSystem::Pal << ColourSystem::Secam << false;
    QTest::newRow("PAL under PAL-N") << ColourSystem::Pal << ColourSystem::PalN << false;
    QTest::newRow("NTSC under PAL-M") << ColourSystem::NtscM << ColourSystem::PalM << false;
    QTest::newRow("NTSC-443 under NTSC") << ColourSystem::Ntsc443 << ColourSystem::NtscM << false;
    // The other line count.
    QTest::newRow("PAL under NTSC") << ColourSystem::Pal << ColourSystem::NtscM << false;
    QTest::newRow("PAL-M under PAL") << ColourSystem::PalM << ColourSystem::Pal << false;
}

void TestVirtualGrabber::pictureFollowsTheSource()
{
    QFETCH(capture::ColourSystem, source);
    QFETCH(capture::ColourSystem, decoded);
    QFETCH(bool, colour);

    VirtualDeviceConfig config = pushedConfig();
    config.sourceSystem = source;
    auto device = VirtualGrabber::instance().plug(config);
    QCOMPARE(device->setStandard(capture::standardsOf(decoded)), ok);
    QCOMPARE(device->start(), ok);
    Picture picture;
    QCOMPARE(nextPicture(*device, &picture), ok);
    QString mismatch;
    if (colour) {
        QVERIFY2(showsPattern(picture, CaptureInputKind::Composite, &mismatch), qPrintable(mismatch));
        QVERIFY2(chromaOf(picture) > 150, qPrintable(QString::number(chromaOf(picture))));
    } else {
        // The same picture without any colour: every pixel grey, with the
        // pattern's lightness.
        QCOMPARE(chromaOf(picture), 0);
        for (int bar = 0; bar < 8; ++bar) {
            const int x = bar * 90 + 45, y = 100;
            const quint32 expected = VirtualDevice::patternColour(CaptureInputKind::Composite, x, y, 720, 576);
            QVERIFY2(
                std::abs(luma(picture.at(x, y)) - luma(expected)) <= 4,
                qPrintable(
                    QStringLiteral("bar %1: %2 for %3").arg(bar).arg(picture.at(x, y), 8, 16).arg(expected, 8, 16)));
        }
    }
    device->stop();
}

void TestVirtualGrabber::signalPerDecoder_data()
{
    using capture::ColourSystem;
    QTest::addColumn<VirtualDecoder>("decoder");
    QTest::addColumn<ColourSystem>("source");
    QTest::addColumn<bool>("signal");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<std::error_code>("expected");
    QTest::addColumn<quint64>("standards");

    const VirtualDecoder lines = VirtualDecoder::LinesOnly, exact = VirtualDecoder::Exact, none = VirtualDecoder::None;
    // The device decodes PAL throughout: the answer is the source's, not the standard's.
    QTest::newRow("saa711x, PAL") << lines << ColourSystem::Pal << true << false << ok << quint64(V4L2_STD_625_50);
    QTest::newRow("saa711x, SECAM, streaming")
        << lines << ColourSystem::Secam << true << true << ok << quint64(V4L2_STD_625_50);
    QTest::newRow("saa711x, PAL-M") << lines << ColourSystem::PalM << true << false << ok << quint64(V4L2_STD_525_60);
    QTest::newRow("saa711x, no signal") << lines << ColourSystem::Pal << false << false << ok << quint64(0);
    QTest::newRow("tvp5150, PAL-N") << exact << ColourSystem::PalN << true << false << ok
                                    << quint64(V4L2_STD_PAL_N | V4L2_STD_PAL_Nc);
    QTest::newRow("tvp5150, NTSC-443, streaming")
        << exact << ColourSystem::Ntsc443 << true << true << ok << quint64(V4L2_STD_NTSC_443);
    QTest::newRow("tvp5150, NTSC") << exact << ColourSystem::NtscM << true << false << ok << quint64(V4L2_STD_NTSC);
    QTest::newRow("tvp5150, no signal, streaming") << exact << ColourSystem::NtscM << false << true << ok << quint64(0);
    QTest::newRow("usbtv") << none << ColourSystem::Pal << true << false << notSupported << quint64(0);
    QTest::newRow("usbtv, no signal, streaming")
        << none << ColourSystem::Pal << false << true << notSupported << quint64(0);
}

void TestVirtualGrabber::monochromeSource()
{
    // A black-and-white 525-line source: grey under every standard of its
    // line count, at its rate under the other, and a decoder that tells the
    // colour system tells only the line count.
    VirtualDeviceConfig config = pushedConfig();
    config.decoder = VirtualDecoder::Exact;
    auto device = VirtualGrabber::instance().plug(config);
    QVERIFY(device->setMonochromeSource(0, 525));
    QVERIFY(!device->setMonochromeSource(0, 576));
    std::uint64_t answer = 0;
    QCOMPARE(device->querySignal(&answer), ok);
    QCOMPARE(quint64(answer), quint64(V4L2_STD_525_60));
    for (const capture::ColourSystem system : capture::candidatesFor(525)) {
        QCOMPARE(device->setStandard(capture::standardsOf(system)), ok);
        QCOMPARE(device->start(), ok);
        Picture picture;
        QCOMPARE(nextPicture(*device, &picture), ok);
        QCOMPARE(chromaOf(picture), 0);
        device->stop();
    }
    // A colour source again is in colour under its own system.
    QVERIFY(device->setSource(0, capture::ColourSystem::PalM));
    QCOMPARE(device->setStandard(capture::standardsOf(capture::ColourSystem::PalM)), ok);
    QCOMPARE(device->start(), ok);
    Picture picture;
    QCOMPARE(nextPicture(*device, &picture), ok);
    QVERIFY(chromaOf(picture) > 150);
    device->stop();
}

void TestVirtualGrabber::flashesAtEachWholeSecond()
{
    // With flashes on, exactly the frames nearest each whole second of the
    // monotonic clock are white: one in 25 at PAL's rate.
    VirtualDeviceConfig config = pushedConfig();
    config.flashes = true;
    auto device = VirtualGrabber::instance().plug(config);
    QCOMPARE(device->start(), ok);
    int white = 0;
    for (int n = 0; n < 50; ++n) {
        QVERIFY(device->pushFrames(1));
        CaptureFrame frame;
        QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
        const Picture picture = toPicture(frame);
        // The frame begins a period (40 ms) before its stamp; the flash is on
        // the one that begins within 20 ms of a whole second.
        const auto begins = frame.timestamp - std::chrono::milliseconds(40);
        const bool flash = (begins + std::chrono::milliseconds(20)) % std::chrono::seconds(1) < std::chrono::milliseconds(40);
        const bool allWhite = luma(picture.at(10, 10)) > 250 && luma(picture.at(700, 500)) > 250 && chromaOf(picture) == 0;
        QCOMPARE(allWhite, flash);
        white += allWhite;
    }
    QCOMPARE(white, 2);
    device->stop();
}

void TestVirtualGrabber::signalPerDecoder()
{
    QFETCH(VirtualDecoder, decoder);
    QFETCH(capture::ColourSystem, source);
    QFETCH(bool, signal);
    QFETCH(bool, streaming);
    QFETCH(std::error_code, expected);
    QFETCH(quint64, standards);

    VirtualDeviceConfig config = pushedConfig();
    config.decoder = decoder;
    auto device = VirtualGrabber::instance().plug(config);
    // The source under test is at the second input; the first keeps a PAL signal.
    QVERIFY(device->setSource(1, source));
    QVERIFY(device->setSignal(1, signal));
    QCOMPARE(device->setInput(1), ok);
    if (streaming)
        QCOMPARE(device->start(), ok);
    std::uint64_t answer = 0xdead;
    QCOMPARE(device->querySignal(&answer), expected);
    if (!expected)
        QCOMPARE(quint64(answer), standards);
    device->stop();

    // A device without standards cannot tell, whatever its decoder.
    config.standards.clear();
    QCOMPARE(VirtualGrabber::instance().plug(config)->querySignal(&answer), notSupported);
}

void TestVirtualGrabber::rateFollowsTheSourceLines_data()
{
    using capture::ColourSystem;
    QTest::addColumn<CaptureMode>("mode");
    QTest::addColumn<ColourSystem>("decoded");
    QTest::addColumn<ColourSystem>("source");
    QTest::addColumn<bool>("signal");
    QTest::addColumn<qint64>("periodNs");

    const qint64 pal = 40000000, ntsc = qint64(1001) * 1000000000 / 30000;
    const std::vector<CaptureMode> modes = VirtualDeviceConfig::defaultModes();
    const CaptureMode full625 = modes[0], full525 = modes[1], vga30 = modes[2];
    QTest::newRow("625 mode, PAL source") << full625 << ColourSystem::Pal << ColourSystem::Pal << true << pal;
    QTest::newRow("625 mode, SECAM source") << full625 << ColourSystem::Pal << ColourSystem::Secam << true << pal;
    QTest::newRow("625 mode, NTSC source") << full625 << ColourSystem::Pal << ColourSystem::NtscM << true << ntsc;
    QTest::newRow("525 mode, PAL-60 source") << full525 << ColourSystem::NtscM << ColourSystem::Pal60 << true << ntsc;
    QTest::newRow("525 mode, PAL source") << full525 << ColourSystem::NtscM << ColourSystem::Pal << true << pal;
    // The mode's own rate when the line counts agree; the source's otherwise.
    QTest::newRow("1/30 mode, NTSC source")
        << vga30 << ColourSystem::NtscM << ColourSystem::NtscM << true << qint64(1000000000 / 30);
    QTest::newRow("1/30 mode, SECAM source") << vga30 << ColourSystem::NtscM << ColourSystem::Secam << true << pal;
    // Without a signal the decoder runs at the mode's rate.
    QTest::newRow("625 mode, no signal") << full625 << ColourSystem::Pal << ColourSystem::NtscM << false << pal;
    QTest::newRow("525 mode, no signal") << full525 << ColourSystem::NtscM << ColourSystem::Pal << false << ntsc;
}

void TestVirtualGrabber::rateFollowsTheSourceLines()
{
    QFETCH(CaptureMode, mode);
    QFETCH(capture::ColourSystem, decoded);
    QFETCH(capture::ColourSystem, source);
    QFETCH(bool, signal);
    QFETCH(qint64, periodNs);
    const std::chrono::nanoseconds period(periodNs);

    VirtualDeviceConfig config = pushedConfig();
    config.sourceSystem = source;
    auto device = VirtualGrabber::instance().plug(config);
    QVERIFY(device->setSignal(0, signal));
    QCOMPARE(device->setMode(mode), ok);
    QCOMPARE(device->setStandard(capture::standardsOf(decoded)), ok);
    QCOMPARE(device->start(), ok);

    // Pushed, each frame is the signal's next one: a period after the one before.
    QVERIFY(device->pushFrames(3));
    CaptureFrame frame;
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    const std::chrono::nanoseconds first = frame.timestamp;
    for (int n = 1; n < 3; ++n) {
        QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
        QCOMPARE(qint64(frame.timestamp.count()), qint64((first + period * n).count()));
    }
    QCOMPARE(frame.width, mode.width); // the mode's size whatever the rate
    QCOMPARE(frame.height, mode.height);

    // Timed, a frame comes once whole, at whole periods of that rate.
    device->setTimed(true);
    const std::chrono::nanoseconds last = frame.timestamp;
    QCOMPARE(device->waitFrame(&frame, CaptureSource::NoTimeout), ok);
    QVERIFY(frame.timestamp <= monotonicClock());
    const std::chrono::nanoseconds since = frame.timestamp - last;
    QVERIFY2(since >= period && since % period == std::chrono::nanoseconds(0),
             qPrintable(QString::number(since.count())));
    device->stop();
}

void TestVirtualGrabber::signalOffAndOnWhileStreaming_data()
{
    QTest::addColumn<VirtualDecoder>("decoder");
    QTest::addColumn<quint32>("flat"); // the picture without a signal
    QTest::addColumn<std::error_code>("queried");

    QTest::newRow("saa711x: black") << VirtualDecoder::LinesOnly << 0xff000000u << ok;
    QTest::newRow("tvp5150: black") << VirtualDecoder::Exact << 0xff000000u << ok;
    QTest::newRow("usbtv: flat blue") << VirtualDecoder::None << 0xff0000ffu << notSupported;
}

void TestVirtualGrabber::signalOffAndOnWhileStreaming()
{
    QFETCH(VirtualDecoder, decoder);
    QFETCH(quint32, flat);
    QFETCH(std::error_code, queried);

    VirtualDeviceConfig config = pushedConfig();
    config.decoder = decoder;
    auto device = VirtualGrabber::instance().plug(config);
    QCOMPARE(device->start(), ok);
    const std::chrono::nanoseconds period = std::chrono::milliseconds(40);
    Picture picture;
    QString mismatch;
    CaptureFrame frame;
    std::chrono::nanoseconds previous{0};
    // Each frame is the signal's next one, with or without a source.
    const auto next = [&] {
        if (!device->pushFrames(1) || device->waitFrame(&frame, CaptureSource::NoTimeout))
            return false;
        const bool onTime = previous.count() == 0 || frame.timestamp == previous + period;
        previous = frame.timestamp;
        picture = toPicture(frame);
        return onTime;
    };
    std::uint64_t standards = 0;

    QVERIFY(next());
    QVERIFY2(showsPattern(picture, CaptureInputKind::Composite, &mismatch), qPrintable(mismatch));
    // The other input's source goes: nothing changes here.
    QVERIFY(device->setSignal(1, false));
    QVERIFY(next());
    QVERIFY2(showsPattern(picture, CaptureInputKind::Composite, &mismatch), qPrintable(mismatch));

    QVERIFY(device->setSignal(0, false));
    for (int n = 0; n < 2; ++n) {
        QVERIFY(next());
        QVERIFY2(isFlat(picture, flat, &mismatch), qPrintable(mismatch));
    }
    QCOMPARE(device->querySignal(&standards), queried);
    if (!queried)
        QCOMPARE(quint64(standards), quint64(0));

    QVERIFY(device->setSignal(0, true));
    QVERIFY(next());
    QVERIFY2(showsPattern(picture, CaptureInputKind::Composite, &mismatch), qPrintable(mismatch));
    QCOMPARE(device->querySignal(&standards), queried);
    if (!queried)
        QVERIFY(standards != 0);

    // Switched to the input without a source.
    QCOMPARE(device->setInput(1), ok);
    QVERIFY(next());
    QVERIFY2(isFlat(picture, flat, &mismatch), qPrintable(mismatch));
    device->stop();
}

void TestVirtualGrabber::stallEndsAfterRestarts_data()
{
    QTest::addColumn<int>("restarts");
    QTest::addColumn<int>("stalledStarts"); // start()s that still find it stalled

    QTest::newRow("ended at once") << 0 << 0;
    QTest::newRow("one restart") << 1 << 0;
    QTest::newRow("three restarts") << 3 << 2;
    QTest::newRow("for ever") << -1 << 5;
}

void TestVirtualGrabber::stallEndsAfterRestarts()
{
    QFETCH(int, restarts);
    QFETCH(int, stalledStarts);

    // Timed, at 100 frames a second: a stream that runs gives its frame in a
    // period; a stalled one none, however long it is given.
    VirtualDeviceConfig config;
    config.modes = {mode(V4L2_PIX_FMT_YUYV, 64, 48, 1, 100)};
    auto device = VirtualGrabber::instance().plug(config);
    const std::chrono::milliseconds patience(5000);
    const std::chrono::milliseconds shortWait(30);
    CaptureFrame frame;
    QCOMPARE(device->start(), ok);
    QCOMPARE(device->waitFrame(&frame, patience), ok);

    device->stall(restarts);
    if (restarts != 0) {
        const auto before = std::chrono::steady_clock::now();
        QCOMPARE(device->waitFrame(&frame, shortWait), noFrame);
        QVERIFY(std::chrono::steady_clock::now() - before >= shortWait);
        QVERIFY(device->isStreaming());
        QVERIFY(!device->pushFrames(1)); // nothing would come of it
        device->setTimed(false);
        QCOMPARE(device->waitFrame(&frame, shortWait), noFrame);
        device->setTimed(true);
    }
    for (int n = 0; n < stalledStarts; ++n) {
        device->stop();
        QCOMPARE(device->start(), ok);
        QCOMPARE(device->waitFrame(&frame, shortWait), noFrame);
    }
    if (restarts < 0) {
        device->stall(0); // the stream comes back without a restart
    } else if (restarts > 0) {
        device->stop();
        QCOMPARE(device->start(), ok);
    }
    const std::uint64_t produced = device->framesProduced();
    QCOMPARE(device->waitFrame(&frame, patience), ok);
    QCOMPARE(device->framesProduced(), produced + 1);
    // And it stays over: further restarts stream at once.
    device->stop();
    QCOMPARE(device->start(), ok);
    QCOMPARE(device->waitFrame(&frame, patience), ok);
    QCOMPARE(frame.sequence, 0u);
    device->stop();
}

void TestVirtualGrabber::stalledWaitWithoutTimeout()
{
    auto device = VirtualGrabber::instance().plug();
    QCOMPARE(device->start(), ok);
    device->stall(-1);
    const auto waitInBackground = [&] {
        return std::async(std::launch::async, [&] {
            CaptureFrame frame;
            return device->waitFrame(&frame, CaptureSource::NoTimeout);
        });
    };
    const StopOnExit stopFirst{*device};

    // It waits on, past any frame period, until something ends the wait.
    auto waiting = waitInBackground();
    QCOMPARE(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    device->interrupt();
    QCOMPARE(waiting.get(), interrupted);

    waiting = waitInBackground();
    QCOMPARE(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    device->stall(0); // the stall ends: the wait gets the next frame
    QCOMPARE(waiting.get(), ok);

    device->stall(-1);
    waiting = waitInBackground();
    QCOMPARE(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    device->stop();
    QCOMPARE(waiting.get(), notStreaming);
}

void TestVirtualGrabber::sourcesFollowPlugging()
{
    VirtualGrabber &grabber = VirtualGrabber::instance();
    VirtualDeviceConfig second;
    second.name = QStringLiteral("USB 2861 Device");
    auto a = grabber.plug();
    auto b = grabber.plug(second);

    // The same objects, in the order they came.
    std::vector<CaptureSourcePtr> sources = grabber.sources();
    QCOMPARE(sources.size(), std::size_t(2));
    QCOMPARE(sources[0], CaptureSourcePtr(a));
    QCOMPARE(sources[1], CaptureSourcePtr(b));

    grabber.unplug(a);
    sources = grabber.sources();
    QCOMPARE(sources.size(), std::size_t(1));
    QCOMPARE(sources[0]->name(), QStringLiteral("USB 2861 Device"));

    // Disabled: nothing listed, the devices stay plugged.
    grabber.disable();
    QVERIFY(!grabber.isEnabled());
    QVERIFY(grabber.sources().empty());
    QCOMPARE(grabber.devices().size(), std::size_t(1));

    // Enabling with a default device plugs one only when none is plugged.
    grabber.enable(true);
    QCOMPARE(grabber.devices().size(), std::size_t(1));
    QCOMPARE(grabber.sources()[0], CaptureSourcePtr(b));
    grabber.reset();
    QVERIFY(grabber.devices().empty());
    QVERIFY(!b->isPresent());
    grabber.enable(true);
    sources = grabber.sources();
    QCOMPARE(sources.size(), std::size_t(1));
    QCOMPARE(sources[0]->name(), QStringLiteral("USB 2861 Video"));
}

void TestVirtualGrabber::listenersNotified()
{
    VirtualGrabber &grabber = VirtualGrabber::instance();
    // What each call saw: the listener asks the driver itself, which it could
    // not if a lock of the driver were held around it.
    QList<QStringList> seen;
    const int id = grabber.addChangeListener([&] {
        QStringList names;
        for (const CaptureSourcePtr &source : grabber.sources())
            names.append(source->name());
        seen.append(names);
    });

    VirtualDeviceConfig config;
    config.name = QStringLiteral("A");
    auto a = grabber.plug(config);
    grabber.unplug(a);
    grabber.unplug(a); // already gone: nothing changes
    grabber.disable(); // nothing was listed
    config.name = QStringLiteral("B");
    grabber.plug(config);  // disabled: not listed
    grabber.enable(false); // now it is
    grabber.disable();
    grabber.reset(); // silent by design
    grabber.enable(false);
    grabber.removeChangeListener(id);
    grabber.plug(config);

    const QList<QStringList> expected = {{"A"}, {}, {"B"}, {}};
    QCOMPARE(seen, expected);
}

void TestVirtualGrabber::requestedByEnvironment_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("requested");

    QTest::newRow("unset") << false << QByteArray() << false;
    QTest::newRow("1") << true << QByteArray("1") << true;
    QTest::newRow("0") << true << QByteArray("0") << false;
    QTest::newRow("2") << true << QByteArray("2") << false;
    QTest::newRow("yes") << true << QByteArray("yes") << false;
}

void TestVirtualGrabber::requestedByEnvironment()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(bool, requested);

    const ScopedEnvironment environment("LUMIVANE_VIRTUAL_GRABBER", value, set);
    QCOMPARE(VirtualGrabber::requestedByEnvironment(), requested);
}

void TestVirtualGrabber::repluggerFromEnvironment_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("periodMs"); // 0: no replugger

    QTest::newRow("unset") << false << QByteArray() << 0;
    QTest::newRow("3 s") << true << QByteArray("3") << 3000;
    QTest::newRow("a day") << true << QByteArray("86400") << 86400000;
    QTest::newRow("longer than a day") << true << QByteArray("86401") << 0;
    QTest::newRow("0") << true << QByteArray("0") << 0;
    QTest::newRow("negative") << true << QByteArray("-5") << 0;
    QTest::newRow("not a number") << true << QByteArray("often") << 0;
}

void TestVirtualGrabber::repluggerFromEnvironment()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(int, periodMs);

    const ScopedEnvironment environment("LUMIVANE_VIRTUAL_GRABBER_REPLUG", value, set);
    if (periodMs)
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^VirtualReplugger: Unplugging and plugging"));
    QObject parent;
    VirtualReplugger *replugger = VirtualReplugger::fromEnvironment(&parent);
    QCOMPARE(replugger ? replugger->periodMs() : 0, periodMs);
    if (replugger)
        QCOMPARE(replugger->parent(), &parent);
}

void TestVirtualGrabber::repluggerTakesTurns()
{
    VirtualGrabber &grabber = VirtualGrabber::instance();
    auto first = grabber.plug();
    int arrivalsAndDepartures = 0;
    const int id = grabber.addChangeListener([&] { ++arrivalsAndDepartures; });

    // Its timer runs on this thread: between two checks of the test nothing changes.
    auto *replugger = new VirtualReplugger(1);
    QTRY_VERIFY(replugger->changeCount() >= 3);
    const int changes = replugger->changeCount();
    delete replugger;
    grabber.removeChangeListener(id);

    QCOMPARE(arrivalsAndDepartures, changes);
    QVERIFY(!first->isPresent()); // the first change unplugged it
    // Unplug, plug, unplug, …: an odd number of changes leaves none plugged.
    QCOMPARE(grabber.devices().size(), std::size_t(changes % 2 == 0 ? 1 : 0));
    if (changes % 2 == 0)
        QCOMPARE(grabber.devices().front()->name(), QStringLiteral("USB 2861 Video"));
}

QTEST_GUILESS_MAIN(TestVirtualGrabber)
#include "tst_virtualgrabber.moc"
