// The V4L2 driver over a scripted em28xx-like device set: which nodes are
// listed and under which names, capability records, format selection with the
// TV standard, crossbar, picture controls, and errors from the device.

#include "fakev4l2io.h"

#include "../../dshow/dshowtestsupport.h"
#include "support/logcapture.h"

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/converter.h"
#include "device/directshow/platform/v4l2/v4l2device.h"
#include "device/directshow/platform/v4l2/v4l2driver.h"
#include "device/directshow/platform/v4l2/v4l2systemio.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace platform;
using namespace platform::v4l2;

// Runs V4l2Driver and its capture sources against FakeV4l2Io and checks two sides: what the driver
// answers, and what the device holds or was asked afterwards. A typical test describes a node,
// puts it in a Rig, takes the source from a listing and calls it, then compares the result with
// io->node() or the call counts. Nodes have to be described before they go into the Rig, because
// the fake keeps its own copy; later changes go through its unplug, addNode, setSignal and
// failIoctl. Expected intervals are in units of 100 ns, so 400000 is 1/25 s and 333667 is
// 1001/30000 s. The system listing test is the exception, as it works on real folders with plain
// files in them.
Q_DECLARE_METATYPE(FakeNode)
Q_DECLARE_METATYPE(VideoFormat)

namespace {

// Builds a request by hand rather than from a capability record, so a test can ask for sizes the
// source does not offer. The sizeImage field is left at its default, and the interval stays 0
// where the rate does not matter to the test.
VideoFormat yuy2(LONG width, LONG height, REFERENCE_TIME interval = 0)
{
    VideoFormat format;
    format.subtype = MEDIASUBTYPE_YUY2;
    format.bitCount = 16;
    format.width = width;
    format.height = height;
    format.frameInterval = interval;
    return format;
}

// One driver with its own fake device set, so a test cannot see nodes, call counts or armed
// failures of another. The nodes are added after the driver was built; that works because the
// driver asks for the nodes when sources() is called.
struct Rig
{
    explicit Rig(const std::vector<FakeNode> &nodes)
    {
        for (const FakeNode &node : nodes)
            io->addNode(node);
    }

    // Lists the nodes on each call and gives null unless exactly one source was found. Tests with
    // several nodes therefore call driver.sources() themselves, and a null result means either a
    // skipped node or one too many.
    std::shared_ptr<CaptureSource> only()
    {
        const auto list = driver.sources(DeviceKind::Video);
        return list.size() == 1 ? list.front() : nullptr;
    }

    // Has to stay declared before the driver: members are initialised in declaration order, and
    // the driver is built from this pointer. The test keeps its own share to inspect and change
    // the device behind the driver's back.
    std::shared_ptr<FakeV4l2Io> io = std::make_shared<FakeV4l2Io>();
    V4l2Driver driver{io};
};

} // namespace

// QtTest calls each private slot, and a slot whose name ends in _data fills the table for the slot
// without that ending, which then runs once per row. The pairs must keep matching names, or the
// test would run without its rows.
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

    void capabilityRecords_data();
    void capabilityRecords();
    void pixelFormatMapping_data();
    void pixelFormatMapping();
    void currentFormat();

    void setFormatFollowsTheStandard_data();
    void setFormatFollowsTheStandard();
    void setFormatLeavesTheAnalogueRateAlone();
    void setFormatWithoutStandardsSetsTheRate();
    void setFormatRejectsWhatTheDeviceCannotDo_data();
    void setFormatRejectsWhatTheDeviceCannotDo();
    void defaultModeFollowsTheSignal_data();
    void defaultModeFollowsTheSignal();

    void connectorTypes_data();
    void connectorTypes();
    void crossbarAndRouting();

    void pictureControls();

    void errnoFailures_data();
    void errnoFailures();
    void goneDeviceFailsWithEnodev();
};

// The description is the card followed by the bus in brackets. The name is the card too, except
// for em28xx grabbers that have both TV standards and inputs: those share one fixed name whatever
// card they report. The rows take away one of the two conditions at a time to show that each is
// needed.
void TestV4l2Device::namesAndDescriptions_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("warning"); // logged while listing; empty: none

    QTest::newRow("em28xx grabber") << FakeNode() << QStringLiteral("USB 2861 Device")
                                    << QStringLiteral("EM2860/SAA711X Reference Design (usb-0000:00:14.0-2)")
                                    << QString();
    // A different decoder and card text must not change the name; only the description shows which
    // stick it is.
    FakeNode other = FakeNode::em28xxTvp5150();
    other.card = "EasyCAP DC60";
    QTest::newRow("em28xx with another card") << other << QStringLiteral("USB 2861 Device")
                                              << QStringLiteral("EasyCAP DC60 (usb-0000:00:14.0-2)") << QString();
    // The driver name alone must not decide: this node says em28xx and has an input, but supports
    // no TV standards, so it is named by its card like other cameras.
    FakeNode emWebcam = FakeNode::webcam();
    emWebcam.driver = "em28xx";
    emWebcam.card = "Silvercrest Webcam 1.3mpix";
    emWebcam.inputs = {{"Composite1", V4L2_INPUT_TYPE_CAMERA}};
    QTest::newRow("em28xx webcam: no standards")
        << emWebcam << QStringLiteral("Silvercrest Webcam 1.3mpix")
        << QStringLiteral("Silvercrest Webcam 1.3mpix (usb-0000:00:14.0-3)") << QString();
    // Standards are present here and the inputs are missing, the reverse of the row before. The
    // node is still listed, under its card name, and a warning tells why it did not get the
    // grabber name.
    FakeNode unknown;
    unknown.card = "Unknown EM2750/28xx video grabber";
    unknown.inputs.clear();
    // The card field of v4l2_capability has 32 bytes, one of them for the terminator. The text has
    // 33 characters, so the last two are lost and the name ends in "grabb".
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
    // The bus text follows the card field directly in v4l2_capability, so a reader that looks for
    // a terminator would run on into it. Expecting 31 characters pins down that the driver limits
    // the length itself.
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
    // The expectation has to be set before the listing, which is what logs the warning; QtTest
    // fails the row if the message does not come. The text is escaped because it is used as a
    // pattern, and it is anchored at the start only, so the message may go on after it.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(warning)));
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    QCOMPARE(source->friendlyName(), name);
    QCOMPARE(source->description(), description);
    QCOMPARE(source->kind(), DeviceKind::Video);
    QVERIFY(source->hasPin(PIN_CATEGORY_PREVIEW));
    QVERIFY(source->hasPin(PIN_CATEGORY_CAPTURE));
    QVERIFY(rig.driver.sources(DeviceKind::Audio).empty());
}

// The open count tells probing from recognising: a node the driver knows already is matched by its
// kernel entry without opening it. The count goes from 3 after the first listing to 4 after the
// second and 6 after the third.
void TestV4l2Device::listingOpensOnlyNewNodes()
{
    FakeNode unnamed = FakeNode::webcam();
    unnamed.path = QStringLiteral("/dev/video4");
    unnamed.sysfsName.clear(); // the system tells nothing about it
    Rig rig({FakeNode(), FakeNode::webcam(), unnamed});
    QCOMPARE(int(rig.driver.sources(DeviceKind::Video).size()), 3);
    const int opened = rig.io->opens();
    QCOMPARE(opened, 3);

    // Listing again leaves the known nodes closed, so that a grabber in use
    // by another program is not switched; only the node without a kernel
    // entry is probed again.
    const auto again = rig.driver.sources(DeviceKind::Video);
    QCOMPARE(int(again.size()), 3);
    QCOMPARE(rig.io->opens(), opened + 1);
    QCOMPARE(again[0]->friendlyName(), QStringLiteral("USB 2861 Device"));

    // A different device on a known node is probed.
    rig.io->unplug(QStringLiteral("/dev/video2"));
    // No listing runs between unplugging and adding, so the driver never sees the path missing. It
    // has to notice the swap from the kernel entry, which is why the replacement gets a new
    // sysfsName and not just a new card.
    FakeNode replacement = FakeNode::webcam();
    replacement.card = "Another Webcam";
    replacement.sysfsName = replacement.card;
    rig.io->addNode(replacement);
    const auto replaced = rig.driver.sources(DeviceKind::Video);
    // Three more opens than after the first listing: one for the unnamed node in the second
    // listing, then one for the unnamed node and one for the replacement in the third. The em28xx
    // node was not opened again.
    QCOMPARE(rig.io->opens(), opened + 3);
    QCOMPARE(int(replaced.size()), 3);
    QVERIFY(std::any_of(replaced.begin(), replaced.end(), [](const CaptureSourcePtr &s) {
        return s->friendlyName() == QLatin1String("Another Webcam");
    }));
}

// Each bad node fails one condition: no video capture, no answer to QUERYCAP, no permission to
// open, no streaming, or output instead of capture. The two good nodes stand first and last, so a
// listing that stopped at a bad node would lose the webcam.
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
    // Captures video, but can only be read with read(). The driver takes frames from mapped
    // buffers, so the streaming capability is required as well.
    FakeNode readOnly;
    readOnly.path = QStringLiteral("/dev/video6");
    readOnly.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
    FakeNode output;
    output.path = QStringLiteral("/dev/video7");
    output.deviceCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;

    Rig rig({FakeNode(), metadata, notV4l2, locked, readOnly, output, FakeNode::webcam()});
    const auto sources = rig.driver.sources(DeviceKind::Video);
    QCOMPARE(int(sources.size()), 2);
    QCOMPARE(sources[0]->friendlyName(), QStringLiteral("USB 2861 Device"));
    QCOMPARE(sources[1]->friendlyName(), QStringLiteral("HD Webcam C270"));
    // Listing only probes: no node stays open.
    QCOMPARE(rig.io->openDescriptors(), 0);
}

// A source object stands for one device, not for a path. It stays the same across listings while
// the device stays, and once it is gone it remains invalid even when something else appears at the
// same path.
void TestV4l2Device::sourcesFollowTheNodes()
{
    Rig rig({FakeNode()});
    const auto first = rig.only();
    QVERIFY(first);
    QCOMPARE(rig.only(), first); // the same object while the node stays

    // The listing in between is what lets the driver see the empty path. The replacement below
    // keeps the default kernel entry name, so without this listing it would not differ by that
    // name.
    rig.io->unplug(QStringLiteral("/dev/video0"));
    QVERIFY(rig.driver.sources(DeviceKind::Video).empty());
    QVERIFY(!first->isPresent());
    VideoFormat format;
    QCOMPARE(first->currentFormat(&format), resultFromErrno(ENODEV));

    // Another grabber on the same node: a new source.
    FakeNode replacement;
    replacement.card = "EasyCAP DC60";
    rig.io->addNode(replacement);
    // The test still holds the first source, so its address cannot be reused and comparing the
    // pointers is a valid proof that a new object was made.
    const auto second = rig.only();
    QVERIFY(second);
    QVERIFY(second != first);
    QVERIFY(second->isPresent());
    QCOMPARE(second->description(), QStringLiteral("EasyCAP DC60 (usb-0000:00:14.0-2)"));
}

// Uses V4l2SystemIo itself on temporary folders. It covers the choice and order of names, a
// missing folder, and the path from the environment variable to the system driver.
void TestV4l2Device::systemListingTakesNumberedVideoNodes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Created out of order on purpose. Sorting as text would give video0, video10, video2, whereas
    // the expected list is sorted by number. The name "videox" has the prefix but no number, and
    // the last two belong to other kinds of nodes.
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
    auto shared = std::make_shared<V4l2SystemIo>(dir.path());
    // These files can be opened, but an ioctl on a regular file fails, so the driver gets as far
    // as QUERYCAP and then drops them. A folder that does not exist gives an empty list rather
    // than an error.
    V4l2Driver driver(shared);
    QVERIFY(driver.sources(DeviceKind::Video).empty());
    QVERIFY(V4l2SystemIo(dir.filePath(QStringLiteral("missing"))).listDevices().empty());

    // The system driver lists the folder the environment names; the test
    // runner names an empty one of its own, so the machine's cameras stay out.
    const QString configured = qEnvironmentVariable("LUMIVANE_DEV_DIR");
    // Stops before anything is written to the folder: the next step creates a file there, which
    // must not happen in the real device folder.
    QVERIFY2(!configured.isEmpty() && configured != QLatin1String("/dev"), "run through scripts/run-isolated.sh");
    QCOMPARE(V4l2Driver::nodeDirectory(), configured);
    // The comparison below expects this file and nothing else, so it also shows that the folder
    // was empty before. It is removed at the end to leave the folder as it was found.
    QFile planted(configured + QStringLiteral("/video7"));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.close();
    QCOMPARE(V4l2SystemIo(V4l2Driver::nodeDirectory()).listDevices(), std::vector<QString>{planted.fileName()});
    const QString skipped = QStringLiteral("V4l2Driver: %1 is no V4L2 device").arg(planted.fileName());
    // The debug message is required, not merely tolerated. It shows that the system driver really
    // looked at the planted file, since an empty result alone would also come from listing the
    // wrong folder.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(skipped)));
    QVERIFY(V4l2Driver::system().sources(DeviceKind::Video).empty());
    QVERIFY(planted.remove());
}

// One expected entry of capabilities(), flattened so that a table row can spell it out. The height
// of the format carries the row direction and is negative for top-down rows, while the minimum and
// maximum sizes are plain positive sizes. The format's own interval is expected to equal
// minInterval, the fastest rate.
struct ExpectedRecord
{
    GUID subtype;
    LONG width, height; // of the record's format
    LONG minW, minH, maxW, maxH, stepX, stepY;
    REFERENCE_TIME minInterval, maxInterval;
};
// Lets the vector be a column of a test table. It needs the complete struct, so it cannot move up
// to the other two declarations.
Q_DECLARE_METATYPE(std::vector<ExpectedRecord>)

/// Discrete records of `sizes`, all at `interval`.
std::vector<ExpectedRecord> discrete(const GUID &subtype, const std::vector<std::pair<LONG, LONG>> &sizes,
                                     REFERENCE_TIME interval, REFERENCE_TIME slowest = 0, int heightSign = 1)
{
    // Minimum and maximum size are equal and the steps are 1, which is how a single size is
    // written as a range. With `slowest` left at 0 the interval is fixed too; with 333333 and
    // 2000000 the record spans 30 to 5 frames per second. A `heightSign` of -1 turns 576 into -576
    // in the format only.
    std::vector<ExpectedRecord> records;
    for (const auto &size : sizes)
        records.push_back({subtype, size.first, heightSign * size.second, size.first, size.second, size.first,
                           size.second, 1, 1, interval, slowest ? slowest : interval});
    return records;
}

// The sizes tried for 625-line standards, largest first. The order counts, because records are
// compared by position.
const std::vector<std::pair<LONG, LONG>> Sizes625 = {{720, 576}, {704, 576}, {352, 288}, {176, 144}};
// The same for 525-line standards. No size appears in both lists, so a size alone tells which line
// count it needs.
const std::vector<std::pair<LONG, LONG>> Sizes525 = {{720, 480}, {704, 480}, {640, 480},
                                                     {352, 240}, {320, 240}, {160, 120}};

/// The modes of an analogue grabber that can scale freely: each line count's
/// sizes at its own rate.
std::vector<ExpectedRecord> analogueModes(const GUID &subtype, int heightSign = 1)
{
    // The 625-line modes come first at 25 frames per second, then the 525-line modes at
    // 30000/1001. That makes 4 + 6 = 10 records per pixel format.
    std::vector<ExpectedRecord> records = discrete(subtype, Sizes625, 400000, 0, heightSign);
    const std::vector<ExpectedRecord> ntsc = discrete(subtype, Sizes525, 333667, 0, heightSign);
    records.insert(records.end(), ntsc.begin(), ntsc.end());
    return records;
}

// Appends the second list to the first and keeps both orders. The left side is taken by value, so
// the caller's list is unchanged and the copy becomes the result, which lets several lists be
// chained.
std::vector<ExpectedRecord> operator+(std::vector<ExpectedRecord> a, const std::vector<ExpectedRecord> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row pairs a node with the full list it must give, in order. Modes come from the common
// sizes of a line count that the device delivers exactly, with the rate fixed by the standard.
// Without standards, the rates come from the listed intervals or the current parameters. Periods
// are rounded to the nearest 100 ns: 1/30 s gives 333333 and 1/15 s gives 666667.
void TestV4l2Device::capabilityRecords_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<std::vector<ExpectedRecord>>("expected");

    // em28xx: one range that ends at the current standard's full frame. The
    // list is the same whichever standard the stick was left in; RGB565 rows
    // are top-down, the Bayer and YUV411P formats are left out.
    const std::vector<ExpectedRecord> em28xx =
        analogueModes(MEDIASUBTYPE_YUY2) + analogueModes(MEDIASUBTYPE_RGB565, -1);
    // The four rows share one list of 20 records, 10 sizes in each of two formats. The node's own
    // size range shrinks in a 525-line standard, so a driver that read the range only once would
    // lose the 576-line modes in the NTSC and PAL-M rows.
    QTest::newRow("em28xx saa7113, PAL") << FakeNode::em28xxSaa7113(V4L2_STD_PAL) << em28xx;
    QTest::newRow("em28xx saa7113, NTSC") << FakeNode::em28xxSaa7113(V4L2_STD_NTSC) << em28xx;
    QTest::newRow("em28xx saa7113, SECAM") << FakeNode::em28xxSaa7113(V4L2_STD_SECAM) << em28xx;
    QTest::newRow("em28xx tvp5150, PAL-M") << FakeNode::em28xxTvp5150(V4L2_STD_PAL_M) << em28xx;

    // stk1160 lists no sizes and drops columns in whole steps: only the sizes
    // it delivers as asked (352 columns would come out as 360).
    const std::vector<ExpectedRecord> stk = discrete(MEDIASUBTYPE_UYVY, {{720, 576}, {704, 576}}, 400000)
        + discrete(MEDIASUBTYPE_UYVY, {{720, 480}, {704, 480}, {640, 480}}, 333667);
    // Started from either standard, the result is the same five modes, although the device offers
    // no size list to read them from.
    QTest::newRow("stk1160, NTSC") << FakeNode::stk1160(V4L2_STD_NTSC) << stk;
    QTest::newRow("stk1160, PAL") << FakeNode::stk1160(V4L2_STD_PAL) << stk;

    // usbtv gives the full frame only.
    const std::vector<ExpectedRecord> usbtv =
        discrete(MEDIASUBTYPE_YUY2, {{720, 576}}, 400000) + discrete(MEDIASUBTYPE_YUY2, {{720, 480}}, 333667);
    // The same 720 columns give two modes, one per line count. The 576-line mode comes first even
    // when the device starts in the 525-line standard.
    QTest::newRow("usbtv, NTSC") << FakeNode::usbtv(V4L2_STD_525_60) << usbtv;
    QTest::newRow("usbtv, PAL") << FakeNode::usbtv(V4L2_STD_PAL) << usbtv;

    // The node supports no 525-line standard, so those modes are absent even where the range would
    // hold them. The sizes also have to lie on the steps counted from the minimum: 352 = 16 + 21 x
    // 16 and 288 = 16 + 34 x 8.
    FakeNode palOnly;
    palOnly.scaler = FakeScaler::Listed;
    palOnly.pixelFormats = {V4L2_PIX_FMT_YUYV};
    palOnly.tvnorms = V4L2_STD_PAL_BG;
    palOnly.standard = V4L2_STD_PAL_BG;
    palOnly.stepwise = v4l2_frmsize_stepwise{16, 720, 16, 16, 576, 8};
    QTest::newRow("stepwise with steps, PAL only") << palOnly << discrete(MEDIASUBTYPE_YUY2, Sizes625, 400000);

    // 720 and 704 columns exceed the maximum of 640, so two of the 625-line sizes drop out. The
    // range's own largest size, 640 x 576, is added after them, so that the biggest picture the
    // device can give is still offered.
    FakeNode narrow = palOnly;
    narrow.tvnorms = V4L2_STD_ALL;
    narrow.stepwise = v4l2_frmsize_stepwise{160, 640, 16, 144, 576, 4}; // narrower than a full frame
    QTest::newRow("range below the full frame, plus its maximum")
        << narrow
        << discrete(MEDIASUBTYPE_YUY2, {{352, 288}, {176, 144}, {640, 576}}, 400000)
            + discrete(MEDIASUBTYPE_YUY2, {{640, 480}, {352, 240}, {320, 240}, {160, 120}}, 333667);

    // A capture card without standards and with a rate range: the common
    // sizes of both line counts that fit, at the rates it lists.
    FakeNode continuous = FakeNode::webcam();
    // Discrete sizes take precedence in the fake, so they have to go before the range counts; the
    // same holds for the intervals below.
    continuous.discreteSizes.clear();
    continuous.pixelFormats = {V4L2_PIX_FMT_YUYV};
    continuous.continuousSizes = true;
    // Both steps are 0 here, so checking a size against the steps must not divide by them.
    continuous.stepwise = v4l2_frmsize_stepwise{2, 720, 0, 2, 576, 0};
    continuous.intervals.clear();
    // The fields are shortest period, longest period and step. 1/30 s and 1/5 s become 333333 and
    // 2000000, and as no standard ties a rate to a line count, both size lists get this same span.
    continuous.intervalRange = v4l2_frmival_stepwise{{1, 30}, {1, 5}, {1, 30}};
    QTest::newRow("continuous sizes, interval range, no standards")
        << continuous
        << discrete(MEDIASUBTYPE_YUY2, Sizes625, 333333, 2000000)
            + discrete(MEDIASUBTYPE_YUY2, Sizes525, 333333, 2000000);

    // A camera: discrete sizes and intervals; a format the converter cannot take is left out.
    QTest::newRow("discrete sizes and intervals")
        << FakeNode::webcam()
        << std::vector<ExpectedRecord>{{MEDIASUBTYPE_YUY2, 640, 480, 640, 480, 640, 480, 1, 1, 333333, 666667},
                                       {MEDIASUBTYPE_YUY2, 320, 240, 320, 240, 320, 240, 1, 1, 333333, 666667}};

    FakeNode rgb = FakeNode::webcam();
    rgb.pixelFormats = {V4L2_PIX_FMT_RGB24};
    // One size and one format, so a single record is left to compare.
    rgb.discreteSizes = {{320, 240}};
    rgb.intervals.clear();
    rgb.pixelFormat = V4L2_PIX_FMT_RGB24;
    // 1/10 s is 1000000 units. It serves as both the fastest and the slowest interval, since
    // nothing else is known about the rate.
    rgb.timePerFrameValue = {1, 10};
    // RGB rows come top-down: negative height. Without intervals: the current rate.
    QTest::newRow("rgb, rate from the current parameters")
        << rgb
        << std::vector<ExpectedRecord>{{MEDIASUBTYPE_RGB24, 320, -240, 320, 240, 320, 240, 1, 1, 1000000, 1000000}};

    FakeNode noSizes = FakeNode::webcam();
    noSizes.discreteSizes.clear();
    noSizes.pixelFormats = {V4L2_PIX_FMT_UYVY};
    noSizes.pixelFormat = V4L2_PIX_FMT_UYVY;
    // Differs from the sizes the webcam profile lists, so the expected record can only come from
    // the node's current format. The period of 1/25 s set below becomes 400000.
    noSizes.width = 352;
    noSizes.height = 288;
    noSizes.timePerFrameValue = {1, 25};
    QTest::newRow("no size list, no standards: the current size")
        << noSizes
        << std::vector<ExpectedRecord>{{MEDIASUBTYPE_UYVY, 352, 288, 352, 288, 352, 288, 1, 1, 400000, 400000}};

    // A range with no size in it gives no modes at all. The node is still listed as a source,
    // which capabilityRecords() checks before it compares the empty lists.
    FakeNode broken = palOnly;
    broken.stepwise = v4l2_frmsize_stepwise{720, 48, 1, 576, 32, 1}; // minimum above maximum
    QTest::newRow("nonsense range") << broken << std::vector<ExpectedRecord>{};
}

// Compares the whole list by position, so a missing, additional, doubled or reordered mode fails,
// not just a wrong value.
void TestV4l2Device::capabilityRecords()
{
    QFETCH(FakeNode, node);
    QFETCH(std::vector<ExpectedRecord>, expected);
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    const std::vector<FormatCapability> records = source->capabilities();
    // Comparing the counts first keeps expected[i] within bounds in the loop, because QCOMPARE
    // leaves the function when they differ.
    QCOMPARE(records.size(), expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FormatCapability &r = records[i];
        const ExpectedRecord &e = expected[i];
        QVERIFY(r.format.subtype == e.subtype);
        QCOMPARE(r.format.width, e.width);
        QCOMPARE(r.format.height, e.height);
        QCOMPARE(r.format.frameInterval, e.minInterval);
        // The signed height is passed on, so a top-down format must still come out with a positive
        // length.
        QCOMPARE(r.format.sizeImage, DWORD(nativeFrameLength(e.subtype, e.width, e.height)));
        QVERIFY(r.caps.guid == FORMAT_VideoInfo);
        QCOMPARE(r.caps.MinOutputSize.cx, e.minW);
        QCOMPARE(r.caps.MinOutputSize.cy, e.minH);
        QCOMPARE(r.caps.MaxOutputSize.cx, e.maxW);
        QCOMPARE(r.caps.MaxOutputSize.cy, e.maxH);
        QCOMPARE(r.caps.OutputGranularityX, e.stepX);
        QCOMPARE(r.caps.OutputGranularityY, e.stepY);
        QCOMPARE(r.caps.MinFrameInterval, e.minInterval);
        QCOMPARE(r.caps.MaxFrameInterval, e.maxInterval);
        // The exact bit rates are not fixed here; they only have to be positive and in order, as a
        // caller may use them as a range.
        QVERIFY(r.caps.MaxBitsPerSecond >= r.caps.MinBitsPerSecond);
        QVERIFY(r.caps.MinBitsPerSecond > 0);
    }
}

// Several kernel formats share one subtype: BGR24 and RGB24 both become "RGB3", and the three
// 32-bit formats become "RGB4". The subtype therefore does not tell the byte order. The bit count
// is the average per pixel, which gives 12 for the planar formats with quarter-size colour.
void TestV4l2Device::pixelFormatMapping_data()
{
    QTest::addColumn<quint32>("fourcc");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QByteArray>("subtype"); // four-character tag of the layer's subtype
    QTest::addColumn<int>("bitCount");
    QTest::addColumn<bool>("topDownRgb");

    QTest::newRow("YUYV") << quint32(V4L2_PIX_FMT_YUYV) << true << QByteArray("YUY2") << 16 << false;
    QTest::newRow("UYVY") << quint32(V4L2_PIX_FMT_UYVY) << true << QByteArray("UYVY") << 16 << false;
    QTest::newRow("NV12") << quint32(V4L2_PIX_FMT_NV12) << true << QByteArray("NV12") << 12 << false;
    QTest::newRow("YUV420") << quint32(V4L2_PIX_FMT_YUV420) << true << QByteArray("I420") << 12 << false;
    QTest::newRow("YVU420") << quint32(V4L2_PIX_FMT_YVU420) << true << QByteArray("YV12") << 12 << false;
    QTest::newRow("BGR24") << quint32(V4L2_PIX_FMT_BGR24) << true << QByteArray("RGB3") << 24 << true;
    QTest::newRow("RGB24") << quint32(V4L2_PIX_FMT_RGB24) << true << QByteArray("RGB3") << 24 << true;
    QTest::newRow("BGR32") << quint32(V4L2_PIX_FMT_BGR32) << true << QByteArray("RGB4") << 32 << true;
    QTest::newRow("RGB32") << quint32(V4L2_PIX_FMT_RGB32) << true << QByteArray("RGB4") << 32 << true;
    QTest::newRow("XRGB32") << quint32(V4L2_PIX_FMT_XRGB32) << true << QByteArray("RGB4") << 32 << true;
    QTest::newRow("RGB565") << quint32(V4L2_PIX_FMT_RGB565) << true << QByteArray("RGB6") << 16 << true;
    // For formats that are not taken, only the first two columns are read; the others are fillers.
    QTest::newRow("MJPEG") << quint32(V4L2_PIX_FMT_MJPEG) << false << QByteArray() << 0 << false;
    QTest::newRow("GREY") << quint32(V4L2_PIX_FMT_GREY) << false << QByteArray() << 0 << false;
}

void TestV4l2Device::pixelFormatMapping()
{
    QFETCH(quint32, fourcc);
    QFETCH(bool, known);
    QFETCH(QByteArray, subtype);
    QFETCH(int, bitCount);
    QFETCH(bool, topDownRgb);
    V4l2PixelFormat format;
    QCOMPARE(V4l2PixelFormat::find(fourcc, &format), known);
    // Needed before the next step, which reads four characters of `subtype`: the rows of unknown
    // formats hold an empty array. The format is not looked at either, since nothing was found to
    // fill it.
    if (!known)
        return;
    const GUID expected = subtypeFromFourcc(makeFourcc(subtype[0], subtype[1], subtype[2], subtype[3]));
    QVERIFY(format.subtype == expected);
    // Ties the table to the converter: a format that could be found but not converted would be
    // offered to callers and then fail.
    QVERIFY(isConvertible(format.subtype));
    QCOMPARE(format.bitCount, bitCount);
    // layerHeight() adds the row direction. A height of 100 becomes -100 for the RGB formats,
    // which arrive top-down, and stays 100 for the YUV formats.
    QCOMPARE(format.layerHeight(100), topDownRgb ? -100 : 100);
}

// Reads the format before anything was set, so it reports the state the device was left in. The
// first node has no signal and stays in PAL: 720 x 576 at 2 bytes per pixel gives 829440 bytes.
// The second takes its rate from its parameters, as it has no standard.
void TestV4l2Device::currentFormat()
{
    Rig rig({FakeNode(), FakeNode::webcam()});
    const auto sources = rig.driver.sources(DeviceKind::Video);
    QCOMPARE(int(sources.size()), 2);
    VideoFormat format;
    QCOMPARE(sources[0]->currentFormat(&format), S_OK);
    QVERIFY(format.subtype == MEDIASUBTYPE_YUY2);
    QCOMPARE(format.width, 720);
    QCOMPARE(format.height, 576);
    QCOMPARE(format.bitCount, 16);
    QCOMPARE(format.frameInterval, REFERENCE_TIME(400000));
    QCOMPARE(format.sizeImage, DWORD(720 * 576 * 2));

    QCOMPARE(sources[1]->currentFormat(&format), S_OK);
    QCOMPARE(format.width, 640);
    QCOMPARE(format.frameInterval, REFERENCE_TIME(333333));
}

// The size asked for decides the line count, and the line count decides whether the standard has
// to change. The interval column follows from the resulting standard, not from the starting one.
void TestV4l2Device::setFormatFollowsTheStandard_data()
{
    QTest::addColumn<quint64>("startStandard");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<quint64>("standard");
    QTest::addColumn<int>("changes");
    QTest::addColumn<qint64>("interval");

    // Any bit shared with the 525-line group selects 333667, otherwise 400000. PAL-M and NTSC-443
    // belong to that group, although their names suggest other colour systems. The standards are
    // widened to quint64 because they are 64-bit masks.
    const auto row = [](const char *name, v4l2_std_id start, int width, int height, v4l2_std_id standard, int changes) {
        QTest::newRow(name) << quint64(start) << width << height << quint64(standard) << changes
                            << qint64((standard & V4L2_STD_525_60) ? 333667 : 400000);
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
    // Switching to plain PAL would keep the line count but lose the colour, so the standard must
    // be left alone and the device must count no change.
    row("SECAM kept for 720x576", V4L2_STD_SECAM, 720, 576, V4L2_STD_SECAM, 0);
    row("PAL-N kept for 352x288", V4L2_STD_PAL_N, 352, 288, V4L2_STD_PAL_N, 0);
    row("PAL-M kept for 720x480", V4L2_STD_PAL_M, 720, 480, V4L2_STD_PAL_M, 0);
    row("NTSC-443 kept for 640x480", V4L2_STD_NTSC_443, 640, 480, V4L2_STD_NTSC_443, 0);
}

// Checks the result twice: in the fake device, where standard, size and the number of changes can
// be seen, and through currentFormat(), which is what a caller would see.
void TestV4l2Device::setFormatFollowsTheStandard()
{
    QFETCH(quint64, startStandard);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(quint64, standard);
    QFETCH(int, changes);
    QFETCH(qint64, interval);
    const FakeNode node = FakeNode::em28xxSaa7113(startStandard);
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);

    // The mode is offered, and it is set as offered.
    const std::vector<FormatCapability> records = source->capabilities();
    // The subtype is part of the search because the same sizes are offered in RGB565 as well. The
    // record found is passed to setFormat() unchanged, so what the source offers is exactly what
    // it must accept.
    const auto offered = std::find_if(records.begin(), records.end(), [&](const FormatCapability &r) {
        return r.format.subtype == MEDIASUBTYPE_YUY2 && r.format.width == width && r.format.height == height;
    });
    QVERIFY(offered != records.end());
    QCOMPARE(offered->format.frameInterval, REFERENCE_TIME(interval));
    QCOMPARE(source->setFormat(offered->format), S_OK);
    const FakeNode after = rig.io->node(node.path);
    QCOMPARE(quint64(after.standard), standard);
    // Tells a standard that was kept from one that was set again to the same value or switched
    // there and back.
    QCOMPARE(after.standardChanges, changes);
    QCOMPARE(int(after.width), width);
    QCOMPARE(int(after.height), height);

    VideoFormat current;
    QCOMPARE(source->currentFormat(&current), S_OK);
    QCOMPARE(current.width, width);
    QCOMPARE(current.height, height);
    QCOMPARE(current.frameInterval, REFERENCE_TIME(interval));
}

// The first request forces a change to NTSC and the second one back to PAL, so the rate changes
// twice without the driver asking for it.
void TestV4l2Device::setFormatLeavesTheAnalogueRateAlone()
{
    // Created before the Rig, so messages from listing and from the first use are captured too.
    LogCapture log(LogCapture::PassOn);
    Rig rig({FakeNode::em28xxSaa7113(V4L2_STD_PAL)});
    const auto source = rig.only();
    QVERIFY(source);
    // em28xx reports a settable period but refuses to set it: the standard sets the rate.
    QCOMPARE(source->setFormat(yuy2(720, 480, 333667)), S_OK);
    QCOMPARE(source->setFormat(yuy2(352, 288, 400000)), S_OK);
    // Counts requests that reached the device, including failing ones. A driver that tried S_PARM
    // and ignored the error would pass the format checks but fail here.
    QCOMPARE(rig.io->calls(VIDIOC_S_PARM), 0);
    const QStringList aboutTheRate = log.messages().filter(QStringLiteral("PARM"));
    QVERIFY2(aboutTheRate.isEmpty(), qPrintable(aboutTheRate.join(QLatin1Char('\n'))));
    VideoFormat current;
    QCOMPARE(source->currentFormat(&current), S_OK);
    QCOMPARE(current.frameInterval, REFERENCE_TIME(400000));
}

// Without standards the rate is a setting of its own and must be sent to the device along with the
// size.
void TestV4l2Device::setFormatWithoutStandardsSetsTheRate()
{
    Rig rig({FakeNode::webcam()});
    const auto source = rig.only();
    QVERIFY(source);
    // The second record; at() throws if the list is shorter than expected.
    VideoFormat wanted = source->capabilities().at(1).format; // 320x240
    wanted.frameInterval = 666666;
    QCOMPARE(source->setFormat(wanted), S_OK);
    const FakeNode after = rig.io->node(QStringLiteral("/dev/video2"));
    QCOMPARE(after.width, 320u);
    QCOMPARE(after.standardChanges, 0);
    // The interval is sent as an exact fraction of a second: 666666 / 10000000, reduced by 2 to
    // 333333 / 5000000. Read back, it gives 666666 again, so nothing is lost on the way.
    QCOMPARE(after.timePerFrameValue.numerator, 333333u);
    QCOMPARE(after.timePerFrameValue.denominator, 5000000u);
    VideoFormat current;
    QCOMPARE(source->currentFormat(&current), S_OK);
    QCOMPARE(current.frameInterval, REFERENCE_TIME(666666));
}

// Two kinds of refusal. With `tried` false the request matches no offered mode; with `tried` true
// it does, but the device's answer to it differs.
void TestV4l2Device::setFormatRejectsWhatTheDeviceCannotDo_data()
{
    QTest::addColumn<FakeNode>("node");
    QTest::addColumn<VideoFormat>("wanted");
    QTest::addColumn<bool>("tried"); // refused by the device's answer, not by the list

    QTest::newRow("beyond the range") << FakeNode() << yuy2(800, 600) << false;
    // The size is a valid mode, so only the pixel format can be the reason for the refusal.
    VideoFormat nv12 = yuy2(720, 576);
    nv12.subtype = MEDIASUBTYPE_NV12; // not offered
    nv12.bitCount = 12;
    QTest::newRow("format not offered") << FakeNode() << nv12 << false;
    QTest::newRow("size within the range, not a mode") << FakeNode() << yuy2(640, 360) << false;
    QTest::newRow("smallest size of the range") << FakeNode() << yuy2(144, 115) << false;
    QTest::newRow("size stk1160 cannot deliver") << FakeNode::stk1160() << yuy2(352, 240) << false;
    // A camera that lists a size it then will not take.
    FakeNode liar = FakeNode::webcam();
    // The fake turns the refused 160 x 120 into the first listed size, 640 x 480. The current size
    // is set to 320 x 240, different from both, so a format set by mistake would show.
    liar.discreteSizes = {{640, 480}, {320, 240}, {160, 120}};
    liar.refusedSizes = {{160, 120}};
    liar.width = 320;
    liar.height = 240;
    QTest::newRow("listed size the device adjusts") << liar << yuy2(160, 120) << true;
}

// A refused request must have no side effects: neither the standard nor the size may change, not
// even for a moment.
void TestV4l2Device::setFormatRejectsWhatTheDeviceCannotDo()
{
    QFETCH(FakeNode, node);
    QFETCH(VideoFormat, wanted);
    QFETCH(bool, tried);
    // yuy2() builds YUY2 requests, which a UYVY node would refuse for their format. Switching the
    // subtype leaves the size as the only reason.
    if (node.pixelFormat == V4L2_PIX_FMT_UYVY)
        wanted.subtype = MEDIASUBTYPE_UYVY;
    // The warning must name the size the device would have given, which shows that the refusal
    // came from its answer.
    if (tried)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^V4l2Device: .* would take 640 x 480")));
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    const HRESULT hr = source->setFormat(wanted);
    QCOMPARE(hr, VFW_E_INVALID_MEDIA_TYPE);
    // Nothing on the device changed.
    const FakeNode after = rig.io->node(node.path);
    QCOMPARE(after.standardChanges, 0);
    QCOMPARE(after.width, node.width);
    QCOMPARE(after.height, node.height);
    // Stronger than comparing the state: the format was not set and then restored, it was not set
    // at all. A trial request is allowed, as it leaves the device unchanged.
    QCOMPARE(rig.io->calls(VIDIOC_S_FMT), 0);
}

// A decoder that sees only the line count leads to the generic standard of that count, and only
// when the count differs from the current one. One that recognises the colour system leads to that
// exact standard. With no signal, or no way to ask, the standard stays.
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
    // Both standards have 625 lines, so this decoder cannot show that SECAM is wrong, and the
    // setting is kept.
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

// The first currentFormat() call is what makes the source look at the signal; listing the node or
// reading its state does not stand in for it.
void TestV4l2Device::defaultModeFollowsTheSignal()
{
    QFETCH(FakeNode, node);
    QFETCH(quint64, signal);
    QFETCH(quint64, standard);
    QFETCH(int, height);
    // Set on the local node before the Rig copies it. Afterwards the signal can only be changed
    // with setSignal(), as below.
    node.signal = signal;
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    VideoFormat current;
    QCOMPARE(source->currentFormat(&current), S_OK);
    QCOMPARE(quint64(rig.io->node(node.path).standard), standard);
    QCOMPARE(current.height, height);
    // The rate follows the detected line count: 480 lines go with 333667, 576 with 400000.
    QCOMPARE(current.frameInterval, REFERENCE_TIME(height == 480 ? 333667 : 400000));

    // Only on first use: a later change of source is left to the mode.
    rig.io->setSignal(node.path, (signal & V4L2_STD_525_60) ? V4L2_STD_PAL_BG : V4L2_STD_NTSC_M);
    QCOMPARE(source->currentFormat(&current), S_OK);
    QCOMPARE(current.height, height);
    // Asking again on later calls could switch the standard under a mode the caller has already
    // chosen.
    QVERIFY(rig.io->calls(VIDIOC_QUERYSTD) <= 1);
}

// The input type comes first: a tuner is a tuner even if it is called "Composite". Other inputs
// are told apart by name, ignoring case, the hyphen and a number at the end. A name that fits
// neither kind counts as a USB camera.
void TestV4l2Device::connectorTypes_data()
{
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("connector");

    QTest::newRow("tuner") << quint32(V4L2_INPUT_TYPE_TUNER) << QStringLiteral("Television")
                           << int(PhysConn_Video_Tuner);
    QTest::newRow("tuner named composite")
        << quint32(V4L2_INPUT_TYPE_TUNER) << QStringLiteral("Composite") << int(PhysConn_Video_Tuner);
    QTest::newRow("Composite1") << quint32(V4L2_INPUT_TYPE_CAMERA) << QStringLiteral("Composite1")
                                << int(PhysConn_Video_Composite);
    QTest::newRow("composite lower case")
        << quint32(V4L2_INPUT_TYPE_CAMERA) << QStringLiteral("composite") << int(PhysConn_Video_Composite);
    QTest::newRow("S-Video") << quint32(V4L2_INPUT_TYPE_CAMERA) << QStringLiteral("S-Video")
                             << int(PhysConn_Video_SVideo);
    QTest::newRow("SVideo") << quint32(V4L2_INPUT_TYPE_CAMERA) << QStringLiteral("SVideo")
                            << int(PhysConn_Video_SVideo);
    QTest::newRow("s-video 2") << quint32(V4L2_INPUT_TYPE_CAMERA) << QStringLiteral("s-video 2")
                               << int(PhysConn_Video_SVideo);
    QTest::newRow("camera") << quint32(V4L2_INPUT_TYPE_CAMERA) << QStringLiteral("Camera 1") << int(PhysConn_Video_USB);
}

// connectorType() is static and needs only the type and the name, so there is no Rig and no
// device.
void TestV4l2Device::connectorTypes()
{
    QFETCH(quint32, type);
    QFETCH(QString, name);
    QFETCH(int, connector);
    QCOMPARE(int(V4l2Device::connectorType(type, name)), connector);
}

// The crossbar has a single output pin, the decoder, and one input pin per input of the node. The
// pins keep the node's order, so an input pin number is also the V4L2 input number: routing pin 2
// selects input 2, S-Video.
void TestV4l2Device::crossbarAndRouting()
{
    FakeNode node;
    node.inputs = {{"Television", V4L2_INPUT_TYPE_TUNER},
                   {"Composite1", V4L2_INPUT_TYPE_CAMERA},
                   {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
    // Neither the default 0 nor the -1 that `routed` starts with, so the answer 1 has to come from
    // the device.
    node.input = 1;
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    QVERIFY(source->hasCrossbar(nullptr));
    QVERIFY(source->hasCrossbar(&MEDIATYPE_Video));
    QVERIFY(!source->hasCrossbar(&MEDIATYPE_Interleaved));

    std::vector<LONG> outputs, inputs;
    QCOMPARE(source->crossbarPins(&outputs, &inputs), S_OK);
    QCOMPARE(outputs, std::vector<LONG>{PhysConn_Video_VideoDecoder});
    QCOMPARE(inputs, (std::vector<LONG>{PhysConn_Video_Tuner, PhysConn_Video_Composite, PhysConn_Video_SVideo}));

    LONG routed = -1;
    QCOMPARE(source->routedInput(0, &routed), S_OK);
    QCOMPARE(routed, 1);
    QCOMPARE(source->route(0, 2), S_OK);
    QCOMPARE(rig.io->node(node.path).input, 2);
    QCOMPARE(source->routedInput(0, &routed), S_OK);
    QCOMPARE(routed, 2);

    // With three inputs, 3 is the first number past the end. Output 1 does not exist, and it is
    // refused both for routing and for asking. The check after these calls shows that the device
    // kept input 2.
    QCOMPARE(source->route(0, 3), E_INVALIDARG);
    QCOMPARE(source->route(0, -1), E_INVALIDARG);
    QCOMPARE(source->route(1, 0), E_INVALIDARG);
    QCOMPARE(source->routedInput(1, &routed), E_INVALIDARG);
    QCOMPARE(rig.io->node(node.path).input, 2);

    // Without inputs there is nothing to switch, so the source must report no crossbar rather than
    // one with no input pins.
    FakeNode single = FakeNode::webcam();
    single.inputs.clear();
    Rig camera({single});
    QVERIFY(!camera.only()->hasCrossbar(nullptr));
}

// Maps picture properties to V4L2 controls: the range and value are read from the device, and a
// value is checked against the range before it is set. The fake's stored values show whether a
// request got through.
void TestV4l2Device::pictureControls()
{
    FakeNode node = FakeNode::em28xxTvp5150();
    Rig rig({node});
    const auto source = rig.only();
    QVERIFY(source);
    QVERIFY(source->hasPictureControl());

    struct Expected
    {
        LONG property;
        LONG minimum, maximum, step, defaultValue;
    };
    // The decoder's ranges and the bridge's sharpness.
    const Expected ranges[] = {{VideoProcAmp_Brightness, 0, 255, 1, 128},
                               {VideoProcAmp_Contrast, 0, 255, 1, 128},
                               {VideoProcAmp_Saturation, 0, 255, 1, 128},
                               {VideoProcAmp_Hue, -128, 127, 1, 0},
                               {VideoProcAmp_Sharpness, 0, 15, 1, 0}};
    for (const Expected &e : ranges) {
        PropertyRange range;
        QCOMPARE(source->propertyRange(e.property, &range), S_OK);
        QVERIFY(range.supported);
        QCOMPARE(range.minimum, e.minimum);
        QCOMPARE(range.maximum, e.maximum);
        QCOMPARE(range.step, e.step);
        QCOMPARE(range.defaultValue, e.defaultValue);
        // Manual is the only mode offered. This is why asking for Auto further down is an error
        // even though the value itself fits.
        QCOMPARE(range.flags, LONG(VideoProcAmp_Flags_Manual));
        LONG value = -1, flags = 0;
        QCOMPARE(source->property(e.property, &value, &flags), S_OK);
        QCOMPARE(value, e.defaultValue);
        QCOMPARE(flags, LONG(VideoProcAmp_Flags_Manual));
    }
    PropertyRange range;
    // An id with no control behind it has its own error code, so a caller can tell it from a bad
    // value, which gives E_INVALIDARG.
    QCOMPARE(source->propertyRange(17, &range), VFW_E_PROP_ID_UNSUPPORTED);

    // A negative value has to arrive with its sign, both in the device and when read back, as hue
    // runs from -128 to 127.
    QCOMPARE(source->setProperty(VideoProcAmp_Hue, -20, VideoProcAmp_Flags_Manual), S_OK);
    QCOMPARE(rig.io->node(node.path).values.at(V4L2_CID_HUE), -20);
    LONG value = 0, flags = 0;
    QCOMPARE(source->property(VideoProcAmp_Hue, &value, &flags), S_OK);
    QCOMPARE(value, -20);
    // One step beyond the limits: 128 is above the hue maximum of 127, -1 below the contrast
    // minimum of 0, and 16 above the sharpness maximum of 15. Contrast still being 128 afterwards
    // shows that neither contrast request was passed on.
    QCOMPARE(source->setProperty(VideoProcAmp_Hue, 128, VideoProcAmp_Flags_Manual), E_INVALIDARG);
    QCOMPARE(source->setProperty(VideoProcAmp_Contrast, -1, VideoProcAmp_Flags_Manual), E_INVALIDARG);
    QCOMPARE(source->setProperty(VideoProcAmp_Contrast, 10, VideoProcAmp_Flags_Auto), E_INVALIDARG);
    QCOMPARE(source->setProperty(VideoProcAmp_Sharpness, 16, VideoProcAmp_Flags_Manual), E_INVALIDARG);
    QCOMPARE(rig.io->node(node.path).values.at(V4L2_CID_CONTRAST), 128);

    // A disabled control is not offered; stk1160 has no sharpness.
    FakeNode disabled = FakeNode::em28xxSaa7113();
    // Relies on sharpness being the last entry of the profile's control list. If a control were
    // added after it, this would disable the wrong one.
    disabled.controls.back().flags = V4L2_CTRL_FLAG_DISABLED;
    Rig withDisabled({disabled});
    QCOMPARE(withDisabled.only()->propertyRange(VideoProcAmp_Sharpness, &range), VFW_E_PROP_ID_UNSUPPORTED);
    QCOMPARE(withDisabled.only()->setProperty(VideoProcAmp_Sharpness, 3, VideoProcAmp_Flags_Manual),
             VFW_E_PROP_ID_UNSUPPORTED);
    Rig stk({FakeNode::stk1160()});
    QCOMPARE(stk.only()->propertyRange(VideoProcAmp_Sharpness, &range), VFW_E_PROP_ID_UNSUPPORTED);
    // Shows that the ranges are read from each device: contrast ends at 127 here, at 255 on the
    // tvp5150 above.
    QCOMPARE(stk.only()->propertyRange(VideoProcAmp_Contrast, &range), S_OK);
    QCOMPARE(range.maximum, 127);

    // A camera with its own sharpness range.
    Rig camera({FakeNode::webcam()});
    QCOMPARE(camera.only()->propertyRange(VideoProcAmp_Sharpness, &range), S_OK);
    QCOMPARE(range.maximum, 7);
    QCOMPARE(range.defaultValue, 3);

    // With no controls the source must deny picture control as a whole, not just fail for single
    // properties.
    FakeNode bare;
    bare.controls.clear();
    Rig none({bare});
    QVERIFY(!none.only()->hasPictureControl());
}

// The number in `operation` selects the call in the switch of errnoFailures(); it must fit the
// request, or the failure would stay armed and the call would succeed. REQBUFS and STREAMON share
// number 7 because both are steps of starting the stream.
void TestV4l2Device::errnoFailures_data()
{
    QTest::addColumn<quint64>("request");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("operation");

    QTest::newRow("G_FMT EIO") << quint64(VIDIOC_G_FMT) << EIO << 0;
    QTest::newRow("S_FMT EBUSY") << quint64(VIDIOC_S_FMT) << EBUSY << 1;
    QTest::newRow("S_STD EBUSY") << quint64(VIDIOC_S_STD) << EBUSY << 2;
    QTest::newRow("S_INPUT EBUSY") << quint64(VIDIOC_S_INPUT) << EBUSY << 3;
    QTest::newRow("G_INPUT EIO") << quint64(VIDIOC_G_INPUT) << EIO << 4;
    QTest::newRow("G_CTRL EIO") << quint64(VIDIOC_G_CTRL) << EIO << 5;
    QTest::newRow("S_CTRL ERANGE") << quint64(VIDIOC_S_CTRL) << ERANGE << 6;
    QTest::newRow("REQBUFS ENOMEM") << quint64(VIDIOC_REQBUFS) << ENOMEM << 7;
    QTest::newRow("STREAMON EIO") << quint64(VIDIOC_STREAMON) << EIO << 7;
}

// Whatever the device reports has to reach the caller unchanged, as a result code that can be
// turned back into the system's text. An ordinary error must not mark the device as gone.
void TestV4l2Device::errnoFailures()
{
    QFETCH(quint64, request);
    QFETCH(int, error);
    QFETCH(int, operation);
    Rig rig({FakeNode()});
    const auto source = rig.only();
    QVERIFY(source);
    // The armed failure hits the next matching request once. Reading the modes later would send
    // requests of its own and could use it up before the tested call.
    source->capabilities(); // loaded before the failure is armed
    rig.io->failIoctl(static_cast<unsigned long>(request), error);

    VideoFormat format;
    LONG value = 0, flags = 0;
    VideoFormat ntsc;
    ntsc.subtype = MEDIASUBTYPE_YUY2;
    ntsc.bitCount = 16;
    ntsc.width = 720;
    // S_STD is sent only when the line count changes. The node is in PAL, so 480 lines force the
    // change for operation 2, while 576 lines keep the standard and go on to S_FMT for operation
    // 1.
    ntsc.height = operation == 2 ? 480 : 576;
    HRESULT hr = S_OK;
    switch (operation) {
    case 0: hr = source->currentFormat(&format); break;
    case 1:
    case 2: hr = source->setFormat(ntsc); break;
    case 3: hr = source->route(0, 1); break;
    case 4: hr = source->routedInput(0, &value); break;
    case 5: hr = source->property(VideoProcAmp_Brightness, &value, &flags); break;
    case 6: hr = source->setProperty(VideoProcAmp_Brightness, 10, VideoProcAmp_Flags_Manual); break;
    case 7: hr = source->startStreaming(); break;
    }
    QCOMPARE(hr, resultFromErrno(error));
    QCOMPARE(systemMessage(hr), QString::fromLocal8Bit(std::strerror(error)));
    // Only ENODEV means that the device went away; after the other errors the source stays usable.
    QVERIFY(source->isPresent());
    // A failed start leaves nothing mapped and the device usable.
    QCOMPARE(rig.io->mappedBuffers(), 0);
    // The failure was armed for one request and is used up, so the same source must work again
    // without being listed anew.
    QCOMPARE(source->currentFormat(&format), S_OK);
}

// Covers the calls one by one after unplugging: each must report ENODEV, whether or not the source
// had noticed the loss before. No listing runs here, so the source has to find out by itself from
// a failed request.
void TestV4l2Device::goneDeviceFailsWithEnodev()
{
    Rig rig({FakeNode()});
    const auto source = rig.only();
    QVERIFY(source);
    LONG routed = 0;
    QCOMPARE(source->routedInput(0, &routed), S_OK); // opens the node

    // Makes the later count of 0 meaningful: there was a descriptor to close.
    QCOMPARE(rig.io->openDescriptors(), 1);

    rig.io->unplug(QStringLiteral("/dev/video0"));
    const HRESULT gone = resultFromErrno(ENODEV);
    VideoFormat format;
    // This is the call that meets the loss. The checks for presence and descriptors have to come
    // after it.
    QCOMPARE(source->currentFormat(&format), gone);
    QVERIFY(!source->isPresent());
    QCOMPARE(rig.io->openDescriptors(), 0); // closed at once, not when the source goes
    QCOMPARE(source->routedInput(0, &routed), gone);
    QCOMPARE(source->route(0, 1), gone);
    std::vector<LONG> outputs, inputs;
    QCOMPARE(source->crossbarPins(&outputs, &inputs), gone);
    PropertyRange range;
    QCOMPARE(source->propertyRange(VideoProcAmp_Brightness, &range), gone);
    LONG value = 0, flags = 0;
    QCOMPARE(source->property(VideoProcAmp_Brightness, &value, &flags), gone);
    // No call has filled `format` successfully, so it matches no mode. The missing device still
    // takes precedence over VFW_E_INVALID_MEDIA_TYPE.
    QCOMPARE(source->setFormat(format), gone);
    QCOMPARE(source->startStreaming(), gone);
    NativeFrame frame;
    // No stream was ever started, yet the wait must return with the same error instead of blocking
    // for a frame that cannot come.
    QCOMPARE(source->waitFrame(&frame), gone);
    // This call has no result code, so an empty list is the way it reports the loss.
    QVERIFY(source->capabilities().empty());
    QCOMPARE(systemMessage(gone), QString::fromLocal8Bit(std::strerror(ENODEV)));
}

// Runs with a plain QCoreApplication, so no display is needed. The .moc file has to be included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestV4l2Device)
#include "tst_v4l2device.moc"
