// The V4L2 driver over a scripted em28xx-like device set: which nodes are
// listed and under which names, the modes, inputs, standards and controls a
// node describes, mode selection with the TV standard, and errors from the
// device.

#include "fakev4l2io.h"

#include "../capturetestsupport.h"

#include "support/logcapture.h"

#include "capture/v4l2/v4l2device.h"
#include "capture/v4l2/v4l2driver.h"
#include "capture/v4l2/v4l2systemio.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>

Q_DECLARE_METATYPE(FakeNode)
Q_DECLARE_METATYPE(CaptureMode)
Q_DECLARE_METATYPE(std::error_code)

namespace {

CaptureMode yuyv(int width, int height, CaptureInterval interval = {})
{
    return {V4L2_PIX_FMT_YUYV, width, height, interval};
}

QString fourccName(std::uint32_t fourcc)
{
    QString name;
    for (int shift = 0; shift < 32; shift += 8)
        name += QLatin1Char(char((fourcc >> shift) & 0xff));
    return name;
}

/// The modes as text, one a line ("YUYV 720x576 1/25"), so a difference reads at a glance.
QString describeModes(const std::vector<CaptureMode> &modes)
{
    QStringList lines;
    for (const CaptureMode &mode : modes)
        lines << QStringLiteral("%1 %2x%3 %4/%5")
                     .arg(fourccName(mode.pixelFormat))
                     .arg(mode.width)
                     .arg(mode.height)
                     .arg(mode.interval.numerator)
                     .arg(mode.interval.denominator);
    return lines.join(QLatin1Char('\n'));
}

std::error_code gone()
{
    return CaptureError::DeviceGone;
}

struct Rig
{
    explicit Rig(const std::vector<FakeNode> &nodes)
    {
        for (const FakeNode &node : nodes)
            io->addNode(node);
    }

    CaptureSourcePtr only()
    {
        const auto list = driver.sources();
        return list.size() == 1 ? list.front() : nullptr;
    }

    std::shared_ptr<FakeV4l2Io> io = std::make_shared<FakeV4l2Io>();
    V4l2Driver driver{io};
};

CaptureDescription described(const CaptureSourcePtr &source)
{
    CaptureDescription description;
    if (source->describe(&description))
        return {};
    return description;
}

} // namespace

class TestV4l2Device : public QObject
{
    Q_OBJECT

private slots:
    void namesAndDescriptions_data();
    void namesAndDescriptions();
    void listingOpensOnlyNewNodes();
    void nodesThatAreNotCaptureDevicesAreSkipped();
    void sourcesFollowTheNodes();
    void systemListingTakesNumberedVideoNodes();

    void describedModes_data();
    void describedModes();
    void currentMode();

    void setModeFollowsTheStandard_data();
    void setModeFollowsTheStandard();
    void setModeLeavesTheAnalogueRateAlone();
    void setModeWithoutStandardsSetsTheRate();
    void setModeRejectsWhatTheDeviceCannotDo_data();
    void setModeRejectsWhatTheDeviceCannotDo();
    void defaultModeFollowsTheSignal_data();
    void defaultModeFollowsTheSignal();
    void querySignalByDecoder_data();
    void querySignalByDecoder();

    void inputKinds_data();
    void inputKinds();
    void inputsDescribedAndSwitched();
    void standardsDescribedAndSet_data();
    void standardsDescribedAndSet();

    void pictureControls();

    void errnoFailures_data();
    void errnoFailures();
    void goneDeviceFailsWithDeviceGone();
};

void TestV4l2Device::namesAndDescriptions_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("warning"); // logged while listing; empty: none

    QTest::newRow("em28xx grabber") << FakeNode() << QStringLiteral("USB 2861 Device")
                                    << QStringLiteral("EM2860/SAA711X Reference Design (usb-0000:00:14.0-2)")
                                    << QString();
    FakeNode other = FakeNode::em28xxTvp5150();
    other.card = "EasyCAP DC60";
    QTest::newRow("em28xx with another card") << other << QStringLiteral("USB 2861 Device")
                                              << QStringLiteral("EasyCAP DC60 (usb-0000:00:14.0-2)") << QString();
    FakeNode emWebcam = FakeNode::webcam();
    emWebcam.driver = "em28xx";
    emWebcam.card = "Silvercrest Webcam 1.3mpix";
    emWebcam.inputs = {{"Composite1", V4L2_INPUT_TYPE_CAMERA}};
    QTest::newRow("em28xx webcam: no standards")
        << emWebcam << QStringLiteral("Silvercrest Webcam 1.3mpix")
        << QStringLiteral("Silvercrest Webcam 1.3mpix (usb-0000:00:14.0-3)") << QString();
    FakeNode unknown;
    unknown.card = "Unknown EM2750/28xx video grabber";
    unknown.inputs.clear();
    const QString unknownCard =
        QStringLiteral("Unknown EM2750/28xx video grabber").left(31); // as the card field holds it
    QTest::newRow("undetected em28xx stick")
        << unknown << unknownCard << unknownCard + QStringLiteral(" (usb-0000:00:14.0-2)")
        << QStringLiteral("V4l2Driver: /dev/video0 is an em28xx grabber without inputs");
    QTest::newRow("stk1160") << FakeNode::stk1160() << QStringLiteral("stk1160")
                             << QStringLiteral("stk1160 (usb-0000:00:14.0-2)") << QString();
    QTest::newRow("usbtv") << FakeNode::usbtv() << QStringLiteral("usbtv")
                           << QStringLiteral("usbtv (usb-0000:00:14.0-2)") << QString();
    QTest::newRow("other driver") << FakeNode::webcam() << QStringLiteral("HD Webcam C270")
                                  << QStringLiteral("HD Webcam C270 (usb-0000:00:14.0-3)") << QString();
    FakeNode unterminated = FakeNode::webcam();
    unterminated.card = std::string(40, 'x'); // fills the whole field, no terminator
    QTest::newRow("card field without terminator")
        << unterminated << QString(31, QLatin1Char('x'))
        << QString(31, QLatin1Char('x')) + QStringLiteral(" (usb-0000:00:14.0-3)") << QString();
}

void TestV4l2Device::namesAndDescriptions()
{
    QFETCH(FakeNode, node);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, warning);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(warning)));
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    QCOMPARE(source->name(), name);
    QCOMPARE(source->description(), description);
    QVERIFY(source->isPresent());
}

void TestV4l2Device::listingOpensOnlyNewNodes()
{
    FakeNode unnamed = FakeNode::webcam();
    unnamed.path = QStringLiteral("/dev/video4");
    unnamed.sysfsName.clear(); // the system tells nothing about it
    Rig rig({FakeNode(), FakeNode::webcam(), unnamed});
    QCOMPARE(int(rig.driver.sources().size()), 3);
    const int opened = rig.io->opens();
    QCOMPARE(opened, 3);

    // Listing again leaves the known nodes closed, so that a grabber in use
    // by another program is not switched; only the node without a kernel
    // entry is probed again.
    const auto again = rig.driver.sources();
    QCOMPARE(int(again.size()), 3);
    QCOMPARE(rig.io->opens(), opened + 1);
    QCOMPARE(again[0]->name(), QStringLiteral("USB 2861 Device"));

    // A different device on a known node is probed.
    rig.io->unplug(QStringLiteral("/dev/video2"));
    FakeNode replacement = FakeNode::webcam();
    replacement.card = "Another Webcam";
    replacement.sysfsName = replacement.card;
    rig.io->addNode(replacement);
    const auto replaced = rig.driver.sources();
    QCOMPARE(rig.io->opens(), opened + 3);
    QCOMPARE(int(replaced.size()), 3);
    QVERIFY(std::any_of(replaced.begin(), replaced.end(),
                        [](const CaptureSourcePtr &s) { return s->name() == QLatin1String("Another Webcam"); }));
}

void TestV4l2Device::nodesThatAreNotCaptureDevicesAreSkipped()
{
    FakeNode metadata = FakeNode::webcam();
    metadata.path = QStringLiteral("/dev/video3");
    metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    FakeNode notV4l2;
    notV4l2.path = QStringLiteral("/dev/video4");
    notV4l2.v4l2 = false;
    FakeNode locked;
    locked.path = QStringLiteral("/dev/video5");
    locked.openError = EACCES;
    FakeNode readOnly;
    readOnly.path = QStringLiteral("/dev/video6");
    readOnly.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
    FakeNode output;
    output.path = QStringLiteral("/dev/video7");
    output.deviceCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;

    Rig rig({FakeNode(), metadata, notV4l2, locked, readOnly, output, FakeNode::webcam()});
    const auto sources = rig.driver.sources();
    QCOMPARE(int(sources.size()), 2);
    QCOMPARE(sources[0]->name(), QStringLiteral("USB 2861 Device"));
    QCOMPARE(sources[1]->name(), QStringLiteral("HD Webcam C270"));
    // Listing only probes: no node stays open.
    QCOMPARE(rig.io->openDescriptors(), 0);
}

void TestV4l2Device::sourcesFollowTheNodes()
{
    Rig rig({FakeNode()});
    const auto first = rig.only();
    QVERIFY(first);
    QCOMPARE(rig.only(), first); // the same object while the node stays

    rig.io->unplug(QStringLiteral("/dev/video0"));
    QVERIFY(rig.driver.sources().empty());
    QVERIFY(!first->isPresent());
    CaptureMode mode;
    QCOMPARE(first->currentMode(&mode), gone());

    // Another grabber on the same node: a new source.
    FakeNode replacement;
    replacement.card = "EasyCAP DC60";
    rig.io->addNode(replacement);
    const auto second = rig.only();
    QVERIFY(second);
    QVERIFY(second != first);
    QVERIFY(second->isPresent());
    QCOMPARE(second->description(), QStringLiteral("EasyCAP DC60 (usb-0000:00:14.0-2)"));
}

void TestV4l2Device::systemListingTakesNumberedVideoNodes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char *name : {"video10", "video2", "video0", "videox", "vbi0", "radio0"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    V4l2SystemIo io(dir.path());
    const std::vector<QString> expected = {dir.filePath(QStringLiteral("video0")),
                                           dir.filePath(QStringLiteral("video2")),
                                           dir.filePath(QStringLiteral("video10"))};
    QCOMPARE(io.listDevices(), expected);

    // A plain file is no V4L2 device: the driver skips it.
    V4l2Driver driver(std::make_shared<V4l2SystemIo>(dir.path()));
    QVERIFY(driver.sources().empty());
    QVERIFY(V4l2SystemIo(dir.filePath(QStringLiteral("missing"))).listDevices().empty());

    // The system's driver lists the folder the environment names; the test
    // runner names an empty one of its own, so the machine's cameras stay out.
    const QString configured = qEnvironmentVariable("LUMIVANE_DEV_DIR");
    QVERIFY2(!configured.isEmpty() && configured != QLatin1String("/dev"), "run through scripts/run-isolated.sh");
    QCOMPARE(V4l2Driver::nodeDirectory(), configured);
    QFile planted(configured + QStringLiteral("/video7"));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.close();
    auto system = std::make_shared<V4l2SystemIo>();
    QCOMPARE(system->listDevices(), std::vector<QString>{planted.fileName()});
    const QString skipped = QStringLiteral("V4l2Driver: %1 is no V4L2 device").arg(planted.fileName());
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(skipped)));
    QVERIFY(V4l2Driver(system).sources().empty());
    QVERIFY(planted.remove());
}

Q_DECLARE_METATYPE(std::vector<CaptureMode>)

namespace {

constexpr CaptureInterval Pal = {1, 25};
constexpr CaptureInterval Ntsc = {1001, 30000};

/// A mode of each size at each interval, sizes first.
std::vector<CaptureMode> modes(std::uint32_t fourcc, const std::vector<std::pair<int, int>> &sizes,
                               const std::vector<CaptureInterval> &intervals)
{
    std::vector<CaptureMode> list;
    for (const auto &size : sizes) {
        for (const CaptureInterval &interval : intervals)
            list.push_back({fourcc, size.first, size.second, interval});
    }
    return list;
}

const std::vector<std::pair<int, int>> Sizes625 = {{720, 576}, {704, 576}, {352, 288}, {176, 144}};
const std::vector<std::pair<int, int>> Sizes525 = {{720, 480}, {704, 480}, {640, 480},
                                                   {352, 240}, {320, 240}, {160, 120}};

/// The modes of an analogue grabber that can scale freely: each line count's
/// sizes at its own rate.
std::vector<CaptureMode> analogueModes(std::uint32_t fourcc)
{
    std::vector<CaptureMode> list = modes(fourcc, Sizes625, {Pal});
    const std::vector<CaptureMode> ntsc = modes(fourcc, Sizes525, {Ntsc});
    list.insert(list.end(), ntsc.begin(), ntsc.end());
    return list;
}

std::vector<CaptureMode> operator+(std::vector<CaptureMode> a, const std::vector<CaptureMode> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

void TestV4l2Device::describedModes_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<std::vector<CaptureMode>>("expected");

    // em28xx: one range that ends at the current standard's full frame. The
    // list is the same whichever standard the stick was left in; the Bayer
    // and YUV411P formats are left out.
    const std::vector<CaptureMode> em28xx = analogueModes(V4L2_PIX_FMT_YUYV) + analogueModes(V4L2_PIX_FMT_RGB565);
    QTest::newRow("em28xx saa7113, PAL") << FakeNode::em28xxSaa7113(V4L2_STD_PAL) << em28xx;
    QTest::newRow("em28xx saa7113, NTSC") << FakeNode::em28xxSaa7113(V4L2_STD_NTSC) << em28xx;
    QTest::newRow("em28xx saa7113, SECAM") << FakeNode::em28xxSaa7113(V4L2_STD_SECAM) << em28xx;
    QTest::newRow("em28xx tvp5150, PAL-M") << FakeNode::em28xxTvp5150(V4L2_STD_PAL_M) << em28xx;

    // stk1160 lists no sizes and drops columns in whole steps: only the sizes
    // it delivers as asked (352 columns would come out as 360).
    const std::vector<CaptureMode> stk = modes(V4L2_PIX_FMT_UYVY, {{720, 576}, {704, 576}}, {Pal})
        + modes(V4L2_PIX_FMT_UYVY, {{720, 480}, {704, 480}, {640, 480}}, {Ntsc});
    QTest::newRow("stk1160, NTSC") << FakeNode::stk1160(V4L2_STD_NTSC) << stk;
    QTest::newRow("stk1160, PAL") << FakeNode::stk1160(V4L2_STD_PAL) << stk;

    // usbtv gives the full frame only.
    const std::vector<CaptureMode> usbtv =
        modes(V4L2_PIX_FMT_YUYV, {{720, 576}}, {Pal}) + modes(V4L2_PIX_FMT_YUYV, {{720, 480}}, {Ntsc});
    QTest::newRow("usbtv, NTSC") << FakeNode::usbtv(V4L2_STD_525_60) << usbtv;
    QTest::newRow("usbtv, PAL") << FakeNode::usbtv(V4L2_STD_PAL) << usbtv;

    FakeNode palOnly;
    palOnly.scaler = FakeScaler::Listed;
    palOnly.pixelFormats = {V4L2_PIX_FMT_YUYV};
    palOnly.tvnorms = V4L2_STD_PAL_BG;
    palOnly.standard = V4L2_STD_PAL_BG;
    palOnly.stepwise = v4l2_frmsize_stepwise{16, 720, 16, 16, 576, 8};
    QTest::newRow("stepwise with steps, PAL only") << palOnly << modes(V4L2_PIX_FMT_YUYV, Sizes625, {Pal});

    FakeNode narrow = palOnly;
    narrow.tvnorms = V4L2_STD_ALL;
    narrow.stepwise = v4l2_frmsize_stepwise{160, 640, 16, 144, 576, 4}; // narrower than a full frame
    QTest::newRow("range below the full frame, plus its maximum")
        << narrow
        << modes(V4L2_PIX_FMT_YUYV, {{352, 288}, {176, 144}, {640, 576}}, {Pal})
            + modes(V4L2_PIX_FMT_YUYV, {{640, 480}, {352, 240}, {320, 240}, {160, 120}}, {Ntsc});

    // A capture card without standards and with a rate range: the common
    // sizes of both line counts that fit, at both ends of the range.
    FakeNode continuous = FakeNode::webcam();
    continuous.discreteSizes.clear();
    continuous.pixelFormats = {V4L2_PIX_FMT_YUYV};
    continuous.continuousSizes = true;
    continuous.stepwise = v4l2_frmsize_stepwise{2, 720, 0, 2, 576, 0};
    continuous.intervals.clear();
    continuous.intervalRange = v4l2_frmival_stepwise{{1, 30}, {1, 5}, {1, 30}};
    QTest::newRow("continuous sizes, interval range, no standards")
        << continuous
        << modes(V4L2_PIX_FMT_YUYV, Sizes625, {{1, 30}, {1, 5}})
            + modes(V4L2_PIX_FMT_YUYV, Sizes525, {{1, 30}, {1, 5}});

    // A camera: discrete sizes and intervals, one mode for each pair; a
    // format that cannot be converted (MJPEG) is left out.
    QTest::newRow("discrete sizes and intervals")
        << FakeNode::webcam() << modes(V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, {{1, 30}, {1, 15}});
    FakeNode twice = FakeNode::webcam();
    twice.intervals = {{1, 25}, {2, 50}, {1, 15}};
    QTest::newRow("an interval listed twice in other terms")
        << twice << modes(V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, {{1, 25}, {1, 15}});

    FakeNode rgb = FakeNode::webcam();
    rgb.pixelFormats = {V4L2_PIX_FMT_RGB24};
    rgb.discreteSizes = {{320, 240}};
    rgb.intervals.clear();
    rgb.pixelFormat = V4L2_PIX_FMT_RGB24;
    rgb.timePerFrameValue = {1, 10};
    // Without intervals: the current rate.
    QTest::newRow("rate from the current parameters") << rgb << modes(V4L2_PIX_FMT_RGB24, {{320, 240}}, {{1, 10}});

    FakeNode noSizes = FakeNode::webcam();
    noSizes.discreteSizes.clear();
    noSizes.pixelFormats = {V4L2_PIX_FMT_UYVY};
    noSizes.pixelFormat = V4L2_PIX_FMT_UYVY;
    noSizes.width = 352;
    noSizes.height = 288;
    noSizes.timePerFrameValue = {1, 25};
    QTest::newRow("no size list, no standards: the current size")
        << noSizes << modes(V4L2_PIX_FMT_UYVY, {{352, 288}}, {Pal});

    FakeNode broken = palOnly;
    broken.stepwise = v4l2_frmsize_stepwise{720, 48, 1, 576, 32, 1}; // minimum above maximum
    QTest::newRow("nonsense range") << broken << std::vector<CaptureMode>{};
}

void TestV4l2Device::describedModes()
{
    QFETCH(FakeNode, node);
    QFETCH(std::vector<CaptureMode>, expected);
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    CaptureDescription description;
    QCOMPARE(source->describe(&description), std::error_code());
    QCOMPARE(describeModes(description.modes), describeModes(expected));
}

void TestV4l2Device::currentMode()
{
    Rig rig({FakeNode(), FakeNode::webcam()});
    const auto sources = rig.driver.sources();
    QCOMPARE(int(sources.size()), 2);
    CaptureMode mode;
    QCOMPARE(sources[0]->currentMode(&mode), std::error_code());
    QCOMPARE(describeModes({mode}), QStringLiteral("YUYV 720x576 1/25"));
    QCOMPARE(sources[1]->currentMode(&mode), std::error_code());
    QCOMPARE(describeModes({mode}), QStringLiteral("YUYV 640x480 1/30"));

    // A format that cannot be converted is no mode.
    FakeNode mjpeg = FakeNode::webcam();
    mjpeg.pixelFormat = V4L2_PIX_FMT_MJPEG;
    Rig camera({mjpeg});
    QCOMPARE(camera.only()->currentMode(&mode), make_error_code(CaptureError::NotSupported));
}

void TestV4l2Device::setModeFollowsTheStandard_data()
{
    QTest::addColumn<quint64>("startStandard");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<quint64>("standard");
    QTest::addColumn<int>("changes");

    const auto row = [](const char *name, v4l2_std_id start, int width, int height, v4l2_std_id standard, int changes) {
        QTest::newRow(name) << quint64(start) << width << height << quint64(standard) << changes;
    };
    // A change of line count takes the generic standard of the other one.
    row("PAL to 720x480", V4L2_STD_PAL, 720, 480, V4L2_STD_NTSC, 1);
    row("PAL to 320x240", V4L2_STD_PAL, 320, 240, V4L2_STD_NTSC, 1);
    row("NTSC to 720x576", V4L2_STD_NTSC, 720, 576, V4L2_STD_PAL, 1);
    row("NTSC to 176x144", V4L2_STD_NTSC, 176, 144, V4L2_STD_PAL, 1);
    row("PAL-M to 720x576", V4L2_STD_PAL_M, 720, 576, V4L2_STD_PAL, 1);
    row("SECAM to 720x480", V4L2_STD_SECAM, 720, 480, V4L2_STD_NTSC, 1);
    // The same line count keeps the source's colour system.
    row("PAL stays for 352x288", V4L2_STD_PAL, 352, 288, V4L2_STD_PAL, 0);
    row("SECAM kept for 720x576", V4L2_STD_SECAM, 720, 576, V4L2_STD_SECAM, 0);
    row("PAL-N kept for 352x288", V4L2_STD_PAL_N, 352, 288, V4L2_STD_PAL_N, 0);
    row("PAL-M kept for 720x480", V4L2_STD_PAL_M, 720, 480, V4L2_STD_PAL_M, 0);
    row("NTSC-443 kept for 640x480", V4L2_STD_NTSC_443, 640, 480, V4L2_STD_NTSC_443, 0);
}

void TestV4l2Device::setModeFollowsTheStandard()
{
    QFETCH(quint64, startStandard);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(quint64, standard);
    QFETCH(int, changes);
    const CaptureInterval interval = (standard & V4L2_STD_525_60) ? Ntsc : Pal;
    const FakeNode node = FakeNode::em28xxSaa7113(startStandard);
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);

    // The mode is offered, and it is set as offered.
    const CaptureMode wanted = yuyv(width, height, interval);
    const std::vector<CaptureMode> offered = described(source).modes;
    QVERIFY(std::find(offered.begin(), offered.end(), wanted) != offered.end());
    QCOMPARE(source->setMode(wanted), std::error_code());
    const FakeNode after = rig.io->node(node.path);
    QCOMPARE(quint64(after.standard), standard);
    QCOMPARE(after.standardChanges, changes);
    QCOMPARE(int(after.width), width);
    QCOMPARE(int(after.height), height);

    CaptureMode current;
    QCOMPARE(source->currentMode(&current), std::error_code());
    QCOMPARE(describeModes({current}), describeModes({wanted}));
}

void TestV4l2Device::setModeLeavesTheAnalogueRateAlone()
{
    LogCapture log(LogCapture::PassOn);
    Rig rig({FakeNode::em28xxSaa7113(V4L2_STD_PAL)});
    const auto source = rig.only();
    QVERIFY(source);
    // em28xx reports a settable period but refuses to set it: the standard sets the rate.
    QCOMPARE(source->setMode(yuyv(720, 480, Ntsc)), std::error_code());
    QCOMPARE(source->setMode(yuyv(352, 288, Pal)), std::error_code());
    QCOMPARE(rig.io->calls(VIDIOC_S_PARM), 0);
    const QStringList aboutTheRate = log.messages().filter(QStringLiteral("PARM"));
    QVERIFY2(aboutTheRate.isEmpty(), qPrintable(aboutTheRate.join(QLatin1Char('\n'))));
    CaptureMode current;
    QCOMPARE(source->currentMode(&current), std::error_code());
    QCOMPARE(describeModes({current}), QStringLiteral("YUYV 352x288 1/25"));
}

void TestV4l2Device::setModeWithoutStandardsSetsTheRate()
{
    Rig rig({FakeNode::webcam()});
    const auto source = rig.only();
    QVERIFY(source);
    QCOMPARE(source->setMode(yuyv(320, 240, {1, 15})), std::error_code());
    FakeNode after = rig.io->node(QStringLiteral("/dev/video2"));
    QCOMPARE(after.width, 320u);
    QCOMPARE(after.standardChanges, 0);
    QCOMPARE(after.timePerFrameValue.numerator, 1u);
    QCOMPARE(after.timePerFrameValue.denominator, 15u);
    CaptureMode current;
    QCOMPARE(source->currentMode(&current), std::error_code());
    QCOMPARE(describeModes({current}), QStringLiteral("YUYV 320x240 1/15"));

    // No interval: the size is set, the rate left as it is.
    const int rateChanges = rig.io->calls(VIDIOC_S_PARM);
    QCOMPARE(source->setMode(yuyv(640, 480)), std::error_code());
    QCOMPARE(rig.io->calls(VIDIOC_S_PARM), rateChanges);
    after = rig.io->node(QStringLiteral("/dev/video2"));
    QCOMPARE(after.width, 640u);
    QCOMPARE(after.timePerFrameValue.denominator, 15u);
}

void TestV4l2Device::setModeRejectsWhatTheDeviceCannotDo_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<CaptureMode>("wanted");
    QTest::addColumn<bool>("tried"); // refused by the device's answer, not by the list

    QTest::newRow("beyond the range") << FakeNode() << yuyv(800, 600, Pal) << false;
    QTest::newRow("format not offered") << FakeNode() << CaptureMode{V4L2_PIX_FMT_NV12, 720, 576, Pal} << false;
    QTest::newRow("Bayer format the device has")
        << FakeNode() << CaptureMode{V4L2_PIX_FMT_SBGGR8, 720, 576, Pal} << false;
    QTest::newRow("size within the range, not a mode") << FakeNode() << yuyv(640, 360, Pal) << false;
    QTest::newRow("smallest size of the range") << FakeNode() << yuyv(144, 115, Pal) << false;
    QTest::newRow("rate of the other line count") << FakeNode() << yuyv(720, 576, Ntsc) << false;
    QTest::newRow("size stk1160 cannot deliver")
        << FakeNode::stk1160() << CaptureMode{V4L2_PIX_FMT_UYVY, 352, 240, Ntsc} << false;
    QTest::newRow("rate the camera does not list") << FakeNode::webcam() << yuyv(640, 480, {1, 60}) << false;
    // A camera that lists a size it then will not take.
    FakeNode liar = FakeNode::webcam();
    liar.discreteSizes = {{640, 480}, {320, 240}, {160, 120}};
    liar.refusedSizes = {{160, 120}};
    liar.width = 320;
    liar.height = 240;
    QTest::newRow("listed size the device adjusts") << liar << yuyv(160, 120, {1, 30}) << true;
}

void TestV4l2Device::setModeRejectsWhatTheDeviceCannotDo()
{
    QFETCH(FakeNode, node);
    QFETCH(CaptureMode, wanted);
    QFETCH(bool, tried);
    if (tried)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^V4l2Device: .* would take 640 x 480")));
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    QCOMPARE(source->setMode(wanted), make_error_code(CaptureError::NotSupported));
    // Nothing on the device changed.
    const FakeNode after = rig.io->node(node.path);
    QCOMPARE(after.standardChanges, 0);
    QCOMPARE(after.width, node.width);
    QCOMPARE(after.height, node.height);
    QCOMPARE(rig.io->calls(VIDIOC_S_FMT), 0);
}

void TestV4l2Device::defaultModeFollowsTheSignal_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<quint64>("signal");
    QTest::addColumn<quint64>("standard");
    QTest::addColumn<int>("height");

    QTest::newRow("saa7113 in PAL, NTSC source")
        << FakeNode::em28xxSaa7113(V4L2_STD_PAL) << quint64(V4L2_STD_NTSC_M) << quint64(V4L2_STD_NTSC) << 480;
    QTest::newRow("saa7113 in NTSC, PAL source")
        << FakeNode::em28xxSaa7113(V4L2_STD_NTSC) << quint64(V4L2_STD_PAL_BG) << quint64(V4L2_STD_PAL) << 576;
    QTest::newRow("saa7113 in PAL, no signal")
        << FakeNode::em28xxSaa7113(V4L2_STD_PAL) << quint64(0) << quint64(V4L2_STD_PAL) << 576;
    QTest::newRow("saa7113 in SECAM, PAL source")
        << FakeNode::em28xxSaa7113(V4L2_STD_SECAM) << quint64(V4L2_STD_PAL_BG) << quint64(V4L2_STD_SECAM) << 576;
    // tvp5150 names the colour system too.
    QTest::newRow("tvp5150 in PAL, PAL-M source")
        << FakeNode::em28xxTvp5150(V4L2_STD_PAL) << quint64(V4L2_STD_PAL_M) << quint64(V4L2_STD_PAL_M) << 480;
    QTest::newRow("tvp5150 in NTSC, SECAM source")
        << FakeNode::em28xxTvp5150(V4L2_STD_NTSC) << quint64(V4L2_STD_SECAM) << quint64(V4L2_STD_SECAM) << 576;
    QTest::newRow("stk1160 in NTSC, PAL source")
        << FakeNode::stk1160(V4L2_STD_NTSC) << quint64(V4L2_STD_PAL_BG) << quint64(V4L2_STD_PAL) << 576;
    // usbtv cannot tell.
    QTest::newRow("usbtv in NTSC, PAL source")
        << FakeNode::usbtv(V4L2_STD_525_60) << quint64(V4L2_STD_PAL_BG) << quint64(V4L2_STD_525_60) << 480;
}

void TestV4l2Device::defaultModeFollowsTheSignal()
{
    QFETCH(FakeNode, node);
    QFETCH(quint64, signal);
    QFETCH(quint64, standard);
    QFETCH(int, height);
    node.signal = signal;
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    CaptureMode current;
    QCOMPARE(source->currentMode(&current), std::error_code());
    QCOMPARE(quint64(rig.io->node(node.path).standard), standard);
    QCOMPARE(current.height, height);
    QVERIFY(current.interval == (height == 480 ? Ntsc : Pal));

    // Only on first use: a later change of source is left to the mode.
    rig.io->setSignal(node.path, (signal & V4L2_STD_525_60) ? V4L2_STD_PAL_BG : V4L2_STD_NTSC_M);
    QCOMPARE(source->currentMode(&current), std::error_code());
    QCOMPARE(current.height, height);
    QVERIFY(rig.io->calls(VIDIOC_QUERYSTD) <= 1);
}

void TestV4l2Device::querySignalByDecoder_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<int>("refusal"); // errno QUERYSTD fails with; 0: it answers
    QTest::addColumn<bool>("unplugged");
    QTest::addColumn<std::error_code>("expected");
    QTest::addColumn<quint64>("standards");

    const auto withSignal = [](FakeNode node, v4l2_std_id signal) {
        node.signal = signal;
        return node;
    };
    const std::error_code ok, notSupported = CaptureError::NotSupported;
    const FakeNode saa7113 = FakeNode::em28xxSaa7113(V4L2_STD_PAL);
    const FakeNode tvp5150 = FakeNode::em28xxTvp5150(V4L2_STD_PAL);
    const quint64 lines625 = V4L2_STD_625_50, lines525 = V4L2_STD_525_60;

    // saa711x: the line count of a locked signal, whatever the standard set.
    QTest::newRow("saa7113, PAL source") << withSignal(saa7113, V4L2_STD_PAL_BG) << false << 0 << false << ok
                                         << lines625;
    QTest::newRow("saa7113, SECAM source, streaming")
        << withSignal(saa7113, V4L2_STD_SECAM_L) << true << 0 << false << ok << lines625;
    QTest::newRow("saa7113 in PAL, NTSC source")
        << withSignal(saa7113, V4L2_STD_NTSC_M) << false << 0 << false << ok << lines525;
    QTest::newRow("saa7113, no source") << saa7113 << false << 0 << false << ok << quint64(0);
    QTest::newRow("stk1160, PAL-M source, streaming")
        << withSignal(FakeNode::stk1160(), V4L2_STD_PAL_M) << true << 0 << false << ok << lines525;
    FakeNode narrow = withSignal(saa7113, V4L2_STD_PAL_I);
    narrow.tvnorms = V4L2_STD_PAL_BG | V4L2_STD_PAL_I | V4L2_STD_NTSC_M;
    QTest::newRow("saa7113, within the node's standards")
        << narrow << false << 0 << false << ok << quint64(V4L2_STD_PAL_BG | V4L2_STD_PAL_I);
    // The decoder sees the selected input only.
    FakeNode otherInput = saa7113;
    otherInput.inputSignals[1] = V4L2_STD_PAL_BG;
    QTest::newRow("saa7113, a source at the other input") << otherInput << false << 0 << false << ok << quint64(0);
    otherInput.input = 1;
    QTest::newRow("saa7113, a source at this input") << otherInput << false << 0 << false << ok << lines625;

    // tvp5150: the colour system's standards, as its status register names them.
    QTest::newRow("tvp5150, PAL-BG source")
        << withSignal(tvp5150, V4L2_STD_PAL_BG) << false << 0 << false << ok << quint64(V4L2_STD_PAL);
    QTest::newRow("tvp5150, PAL-Nc source") << withSignal(tvp5150, V4L2_STD_PAL_Nc) << false << 0 << false << ok
                                            << quint64(V4L2_STD_PAL_N | V4L2_STD_PAL_Nc);
    QTest::newRow("tvp5150, NTSC-443 source, streaming")
        << withSignal(tvp5150, V4L2_STD_NTSC_443) << true << 0 << false << ok << quint64(V4L2_STD_NTSC_443);
    QTest::newRow("tvp5150, SECAM-L source")
        << withSignal(tvp5150, V4L2_STD_SECAM_L) << false << 0 << false << ok << quint64(V4L2_STD_SECAM);
    QTest::newRow("tvp5150, PAL-60 source: no code for it")
        << withSignal(tvp5150, V4L2_STD_PAL_60) << false << 0 << false << ok << quint64(0);
    QTest::newRow("tvp5150, no source, streaming") << tvp5150 << true << 0 << false << ok << quint64(0);

    // Nothing to tell.
    QTest::newRow("usbtv: no QUERYSTD") << withSignal(FakeNode::usbtv(), V4L2_STD_NTSC_M) << false << 0 << false
                                        << notSupported << quint64(0);
    QTest::newRow("webcam: no standards") << FakeNode::webcam() << false << 0 << false << notSupported << quint64(0);
    QTest::newRow("decoder cannot tell (ENODATA)")
        << withSignal(saa7113, V4L2_STD_PAL_BG) << false << ENODATA << false << notSupported << quint64(0);
    QTest::newRow("gone") << withSignal(saa7113, V4L2_STD_PAL_BG) << false << 0 << true << gone() << quint64(0);
    QTest::newRow("gone while streaming")
        << withSignal(saa7113, V4L2_STD_PAL_BG) << true << 0 << true << gone() << quint64(0);
}

void TestV4l2Device::querySignalByDecoder()
{
    QFETCH(FakeNode, node);
    QFETCH(bool, streaming);
    QFETCH(int, refusal);
    QFETCH(bool, unplugged);
    QFETCH(std::error_code, expected);
    QFETCH(quint64, standards);

    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    CaptureMode mode;
    QCOMPARE(source->currentMode(&mode), std::error_code()); // first use done: its own QUERYSTD is behind
    if (streaming)
        QCOMPARE(source->start(), std::error_code());
    if (refusal)
        rig.io->failIoctl(VIDIOC_QUERYSTD, refusal);
    if (unplugged)
        rig.io->unplug(node.path);
    std::uint64_t answer = 0xdead;
    QCOMPARE(source->querySignal(&answer), expected);
    if (!expected)
        QCOMPARE(quint64(answer), standards);
    if (streaming && !unplugged)
        QVERIFY(rig.io->isStreaming(node.path)); // asked without stopping the stream
    source->stop();
}

Q_DECLARE_METATYPE(CaptureInputKind)

void TestV4l2Device::inputKinds_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<CaptureInputKind>("kind");

    const quint32 camera = V4L2_INPUT_TYPE_CAMERA;
    QTest::newRow("tuner") << quint32(V4L2_INPUT_TYPE_TUNER) << QStringLiteral("Television") << CaptureInputKind::Tuner;
    QTest::newRow("tuner named composite")
        << quint32(V4L2_INPUT_TYPE_TUNER) << QStringLiteral("Composite") << CaptureInputKind::Tuner;
    QTest::newRow("Composite1") << camera << QStringLiteral("Composite1") << CaptureInputKind::Composite;
    QTest::newRow("composite lower case") << camera << QStringLiteral("composite") << CaptureInputKind::Composite;
    QTest::newRow("CVBS") << camera << QStringLiteral("CVBS") << CaptureInputKind::Composite;
    QTest::newRow("S-Video") << camera << QStringLiteral("S-Video") << CaptureInputKind::SVideo;
    QTest::newRow("SVideo") << camera << QStringLiteral("SVideo") << CaptureInputKind::SVideo;
    QTest::newRow("s-video 2") << camera << QStringLiteral("s-video 2") << CaptureInputKind::SVideo;
    QTest::newRow("S_VHS") << camera << QStringLiteral("S_VHS") << CaptureInputKind::SVideo;
    QTest::newRow("camera") << camera << QStringLiteral("Camera 1") << CaptureInputKind::Other;
}

void TestV4l2Device::inputKinds()
{
    QFETCH(quint32, type);
    QFETCH(QString, name);
    QFETCH(CaptureInputKind, kind);
    QCOMPARE(V4l2Device::inputKind(type, name), kind);
}

void TestV4l2Device::inputsDescribedAndSwitched()
{
    FakeNode node;
    node.inputs = {{"Television", V4L2_INPUT_TYPE_TUNER},
                   {"Composite1", V4L2_INPUT_TYPE_CAMERA},
                   {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
    node.input = 1;
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);

    const std::vector<CaptureInput> inputs = described(source).inputs;
    QCOMPARE(int(inputs.size()), 3);
    const std::pair<QString, CaptureInputKind> expected[] = {
        {QStringLiteral("Television"), CaptureInputKind::Tuner},
        {QStringLiteral("Composite1"), CaptureInputKind::Composite},
        {QStringLiteral("S-Video"), CaptureInputKind::SVideo}};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        QCOMPARE(inputs[i].name, expected[i].first);
        QCOMPARE(inputs[i].kind, expected[i].second);
    }

    int current = -1;
    QCOMPARE(source->currentInput(&current), std::error_code());
    QCOMPARE(current, 1);
    QCOMPARE(source->setInput(2), std::error_code());
    QCOMPARE(rig.io->node(node.path).input, 2);
    QCOMPARE(source->currentInput(&current), std::error_code());
    QCOMPARE(current, 2);

    const std::error_code noSuchInput = CaptureError::NotSupported;
    QCOMPARE(source->setInput(3), noSuchInput);
    QCOMPARE(source->setInput(-1), noSuchInput);
    QCOMPARE(rig.io->node(node.path).input, 2);

    // A node without inputs describes none and has none to choose.
    FakeNode single = FakeNode::webcam();
    single.inputs.clear();
    Rig camera({single});
    QVERIFY(described(camera.only()).inputs.empty());
    QCOMPARE(camera.only()->setInput(0), noSuchInput);
    QCOMPARE(camera.only()->currentInput(&current), noSuchInput);
}

struct ExpectedStandard
{
    quint64 id;
    const char *name;
    int lines;
};
Q_DECLARE_METATYPE(std::vector<ExpectedStandard>)

void TestV4l2Device::standardsDescribedAndSet_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<std::vector<ExpectedStandard>>("standards"); // the first few described
    QTest::addColumn<quint64>("current");                         // as the source names what the device reports

    QTest::newRow("em28xx in PAL") << FakeNode::em28xxSaa7113(
        V4L2_STD_PAL) << std::vector<ExpectedStandard>{{V4L2_STD_NTSC, "NTSC", 525}, {V4L2_STD_NTSC_M, "NTSC-M", 525}}
                                   << quint64(V4L2_STD_PAL);
    // usbtv reports all 525-line standards at once: the listed NTSC stands for them.
    QTest::newRow("usbtv in 525 lines") << FakeNode::usbtv(V4L2_STD_525_60)
                                        << std::vector<ExpectedStandard>{{V4L2_STD_NTSC, "NTSC", 525},
                                                                         {V4L2_STD_NTSC_M, "NTSC-M", 525}}
                                        << quint64(V4L2_STD_NTSC);
    // PAL-B is not listed on its own: the smallest listed one that holds it.
    QTest::newRow("em28xx in PAL-B") << FakeNode::em28xxSaa7113(V4L2_STD_PAL_B) << std::vector<ExpectedStandard>{}
                                     << quint64(V4L2_STD_PAL_BG);
    FakeNode secamOnly = FakeNode::em28xxSaa7113(V4L2_STD_SECAM_L);
    secamOnly.tvnorms = V4L2_STD_SECAM_L | V4L2_STD_SECAM_LC;
    QTest::newRow("SECAM-L only") << secamOnly
                                  << std::vector<ExpectedStandard>{{V4L2_STD_SECAM_L, "SECAM-L", 625},
                                                                   {V4L2_STD_SECAM_LC, "SECAM-Lc", 625}}
                                  << quint64(V4L2_STD_SECAM_L);
}

void TestV4l2Device::standardsDescribedAndSet()
{
    QFETCH(FakeNode, node);
    QFETCH(std::vector<ExpectedStandard>, standards);
    QFETCH(quint64, current);
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);

    const std::vector<CaptureStandard> listed = described(source).standards;
    QCOMPARE(int(listed.size()), int(FakeNode::enumerateStandards(node.tvnorms).size()));
    for (std::size_t i = 0; i < standards.size(); ++i) {
        QCOMPARE(quint64(listed[i].id), standards[i].id);
        QCOMPARE(listed[i].name, QString::fromLatin1(standards[i].name));
        QCOMPARE(listed[i].lines, standards[i].lines);
    }
    for (const CaptureStandard &standard : listed)
        QVERIFY2(standard.lines == 525 || standard.lines == 625, qPrintable(standard.name));
    std::uint64_t id = 0;
    QCOMPARE(source->currentStandard(&id), std::error_code());
    QCOMPARE(quint64(id), current);
    QVERIFY(std::any_of(listed.begin(), listed.end(), [id](const CaptureStandard &s) { return s.id == id; }));

    // Another standard of the list, of the other line count where there is
    // one: the picture becomes that standard's full frame.
    const int currentLines = (current & V4L2_STD_525_60) ? 525 : 625;
    auto other =
        std::find_if(listed.begin(), listed.end(), [&](const CaptureStandard &s) { return s.lines != currentLines; });
    if (other == listed.end())
        other = std::find_if(listed.begin(), listed.end(), [&](const CaptureStandard &s) { return s.id != current; });
    QVERIFY(other != listed.end());
    QCOMPARE(source->setStandard(other->id), std::error_code());
    QCOMPARE(source->currentStandard(&id), std::error_code());
    QCOMPARE(quint64(id), quint64(other->id));
    CaptureMode mode;
    QCOMPARE(source->currentMode(&mode), std::error_code());
    QCOMPARE(mode.height, other->lines == 525 ? 480 : 576);
    QVERIFY(mode.interval == (other->lines == 525 ? Ntsc : Pal));

    // One it does not list is refused, and so is a change while streaming.
    const std::error_code notListed = CaptureError::NotSupported;
    QCOMPARE(source->setStandard(V4L2_STD_ATSC_8_VSB), notListed);
    QCOMPARE(source->setStandard(0), notListed);
    QCOMPARE(source->start(), std::error_code());
    QCOMPARE(source->setStandard(listed.front().id), std::make_error_code(std::errc::device_or_resource_busy));
    source->stop();
    QCOMPARE(quint64(rig.io->node(node.path).standard), quint64(other->id & node.tvnorms));
}

void TestV4l2Device::pictureControls()
{
    FakeNode node = FakeNode::em28xxTvp5150();
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);

    struct Expected
    {
        CaptureControl control;
        int minimum, maximum, step, defaultValue;
    };
    // The decoder's ranges and the bridge's sharpness.
    const Expected ranges[] = {{CaptureControl::Brightness, 0, 255, 1, 128},
                               {CaptureControl::Contrast, 0, 255, 1, 128},
                               {CaptureControl::Saturation, 0, 255, 1, 128},
                               {CaptureControl::Hue, -128, 127, 1, 0},
                               {CaptureControl::Sharpness, 0, 15, 1, 0}};
    const std::vector<CaptureControlRange> controls = described(source).controls;
    QCOMPARE(int(controls.size()), 5);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Expected &e = ranges[i];
        QCOMPARE(controls[i].control, e.control);
        QCOMPARE(controls[i].minimum, e.minimum);
        QCOMPARE(controls[i].maximum, e.maximum);
        QCOMPARE(controls[i].step, e.step);
        QCOMPARE(controls[i].defaultValue, e.defaultValue);
        int value = -1;
        QCOMPARE(source->control(e.control, &value), std::error_code());
        QCOMPARE(value, e.defaultValue);
    }

    QCOMPARE(source->setControl(CaptureControl::Hue, -20), std::error_code());
    QCOMPARE(rig.io->node(node.path).values.at(V4L2_CID_HUE), -20);
    int value = 0;
    QCOMPARE(source->control(CaptureControl::Hue, &value), std::error_code());
    QCOMPARE(value, -20);
    const std::error_code outOfRange = std::make_error_code(std::errc::invalid_argument);
    QCOMPARE(source->setControl(CaptureControl::Hue, 128), outOfRange);
    QCOMPARE(source->setControl(CaptureControl::Contrast, -1), outOfRange);
    QCOMPARE(source->setControl(CaptureControl::Sharpness, 16), outOfRange);
    QCOMPARE(rig.io->node(node.path).values.at(V4L2_CID_CONTRAST), 128);
    QCOMPARE(rig.io->calls(VIDIOC_S_CTRL), 1);

    // A disabled control is not offered; stk1160 has no sharpness.
    const std::error_code unsupported = CaptureError::NotSupported;
    FakeNode disabled = FakeNode::em28xxSaa7113();
    disabled.controls.back().flags = V4L2_CTRL_FLAG_DISABLED;
    Rig withDisabled({disabled});
    QCOMPARE(int(described(withDisabled.only()).controls.size()), 4);
    QCOMPARE(withDisabled.only()->control(CaptureControl::Sharpness, &value), unsupported);
    QCOMPARE(withDisabled.only()->setControl(CaptureControl::Sharpness, 3), unsupported);
    Rig stk({FakeNode::stk1160()});
    const std::vector<CaptureControlRange> stkControls = described(stk.only()).controls;
    QVERIFY(std::none_of(stkControls.begin(), stkControls.end(),
                         [](const CaptureControlRange &r) { return r.control == CaptureControl::Sharpness; }));
    QCOMPARE(stkControls.at(1).control, CaptureControl::Contrast);
    QCOMPARE(stkControls.at(1).maximum, 127);

    // A camera with its own sharpness range and no hue.
    Rig camera({FakeNode::webcam()});
    const std::vector<CaptureControlRange> cameraControls = described(camera.only()).controls;
    QCOMPARE(int(cameraControls.size()), 2);
    QCOMPARE(cameraControls[1].control, CaptureControl::Sharpness);
    QCOMPARE(cameraControls[1].maximum, 7);
    QCOMPARE(cameraControls[1].defaultValue, 3);
    QCOMPARE(camera.only()->setControl(CaptureControl::Hue, 0), unsupported);

    FakeNode bare;
    bare.controls.clear();
    Rig none({bare});
    QVERIFY(described(none.only()).controls.empty());
}

using Operation = std::function<std::error_code(CaptureSource &)>;
Q_DECLARE_METATYPE(Operation)

void TestV4l2Device::errnoFailures_data()
{
    QTest::addColumn<quint64>("request");
    QTest::addColumn<int>("error");
    QTest::addColumn<Operation>("operation");

    const Operation currentMode = [](CaptureSource &s) {
        CaptureMode mode;
        return s.currentMode(&mode);
    };
    QTest::newRow("G_FMT EIO") << quint64(VIDIOC_G_FMT) << EIO << currentMode;
    QTest::newRow("S_FMT EBUSY") << quint64(VIDIOC_S_FMT) << EBUSY
                                 << Operation([](CaptureSource &s) { return s.setMode(yuyv(720, 576, Pal)); });
    QTest::newRow("S_STD for a mode, EBUSY")
        << quint64(VIDIOC_S_STD) << EBUSY
        << Operation([](CaptureSource &s) { return s.setMode(yuyv(720, 480, Ntsc)); });
    QTest::newRow("S_STD EIO") << quint64(VIDIOC_S_STD) << EIO
                               << Operation([](CaptureSource &s) { return s.setStandard(V4L2_STD_NTSC); });
    QTest::newRow("G_STD EIO") << quint64(VIDIOC_G_STD) << EIO << Operation([](CaptureSource &s) {
        std::uint64_t id = 0;
        return s.currentStandard(&id);
    });
    QTest::newRow("S_INPUT EBUSY") << quint64(VIDIOC_S_INPUT) << EBUSY
                                   << Operation([](CaptureSource &s) { return s.setInput(1); });
    QTest::newRow("G_INPUT EIO") << quint64(VIDIOC_G_INPUT) << EIO << Operation([](CaptureSource &s) {
        int index = 0;
        return s.currentInput(&index);
    });
    QTest::newRow("G_CTRL EIO") << quint64(VIDIOC_G_CTRL) << EIO << Operation([](CaptureSource &s) {
        int value = 0;
        return s.control(CaptureControl::Brightness, &value);
    });
    QTest::newRow("S_CTRL ERANGE") << quint64(VIDIOC_S_CTRL) << ERANGE << Operation([](CaptureSource &s) {
        return s.setControl(CaptureControl::Brightness, 10);
    });
    const Operation start = [](CaptureSource &s) { return s.start(); };
    QTest::newRow("REQBUFS ENOMEM") << quint64(VIDIOC_REQBUFS) << ENOMEM << start;
    QTest::newRow("QUERYBUF EINVAL") << quint64(VIDIOC_QUERYBUF) << EINVAL << start;
    QTest::newRow("QBUF EIO") << quint64(VIDIOC_QBUF) << EIO << start;
    QTest::newRow("STREAMON EIO") << quint64(VIDIOC_STREAMON) << EIO << start;
}

void TestV4l2Device::errnoFailures()
{
    QFETCH(quint64, request);
    QFETCH(int, error);
    QFETCH(Operation, operation);
    LogCapture log(LogCapture::Quiet); // the failure is logged
    Rig rig({FakeNode()});
    const auto source = rig.only();
    QVERIFY(source);
    described(source); // loaded before the failure is armed
    rig.io->failIoctl(static_cast<unsigned long>(request), error);

    const std::error_code result = operation(*source);
    QCOMPARE(result, std::error_code(error, std::generic_category()));
    QCOMPARE(QString::fromStdString(result.message()), QString::fromLocal8Bit(std::strerror(error)));
    QVERIFY(log.contains(QString::fromLocal8Bit(std::strerror(error))));
    QVERIFY(source->isPresent());
    // A failed start leaves nothing mapped and the device usable.
    QCOMPARE(rig.io->mappedBuffers(), 0);
    QVERIFY(!rig.io->isStreaming(QStringLiteral("/dev/video0")));
    CaptureMode mode;
    QCOMPARE(source->currentMode(&mode), std::error_code());
    QCOMPARE(source->start(), std::error_code());
    source->stop();
}

void TestV4l2Device::goneDeviceFailsWithDeviceGone()
{
    Rig rig({FakeNode()});
    const auto source = rig.only();
    QVERIFY(source);
    int input = 0;
    QCOMPARE(source->currentInput(&input), std::error_code()); // opens the node
    QCOMPARE(rig.io->openDescriptors(), 1);

    rig.io->unplug(QStringLiteral("/dev/video0"));
    CaptureMode mode;
    QCOMPARE(source->currentMode(&mode), gone());
    QVERIFY(!source->isPresent());
    QCOMPARE(rig.io->openDescriptors(), 0); // closed at once, not when the source goes
    QCOMPARE(source->currentInput(&input), gone());
    QCOMPARE(source->setInput(1), gone());
    std::uint64_t id = 0;
    QCOMPARE(source->currentStandard(&id), gone());
    QCOMPARE(source->setStandard(V4L2_STD_PAL), gone());
    int value = 0;
    QCOMPARE(source->control(CaptureControl::Brightness, &value), gone());
    QCOMPARE(source->setControl(CaptureControl::Brightness, 1), gone());
    QCOMPARE(source->setMode(yuyv(720, 576, Pal)), gone());
    QCOMPARE(source->start(), gone());
    CaptureFrame frame;
    QCOMPARE(source->waitFrame(&frame, CaptureSource::NoTimeout), gone());
    CaptureDescription description;
    QCOMPARE(source->describe(&description), gone());
    QVERIFY(description.modes.empty());
}

QTEST_GUILESS_MAIN(TestV4l2Device)
#include "tst_v4l2device.moc"
