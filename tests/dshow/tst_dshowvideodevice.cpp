// The platform's video device on the virtual grabber: output format selection,
// capabilities, input routing, playback, picture properties, failures of the
// initialization, teardown while frames flow, and the waits between the caller's
// thread, the device thread and the streaming thread.

#include "dshowtestsupport.h"
#include "support/logcapture.h"

#include "device/devicemanager.h"
#include "device/directshow/dshowvideodeviceimpl.h"
#include "device/directshow/platform/com.h"
#include "device/directshow/platform/converter.h"
#include "device/directshow/platform/virtual/virtualgrabber.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"
#include "device/videosink.h"

#include <QThread>
#include <QDeadlineTimer>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace platform;
using namespace platform::virt;

using Records = std::vector<FormatCapability>;
// Registers the record list with the meta-type system, so that addColumn() and QFETCH can carry a
// whole list as one cell of a data table.
Q_DECLARE_METATYPE(Records)

namespace {

// Converts a frame rate into the frame duration DirectShow works with, counted in units of 100 ns:
// 25 fps gives 400000, and 30000/1001 fps gives 333667. The rate must not be 0, since it is the
// divisor.
REFERENCE_TIME intervalOf(double fps)
{
    // The cast cuts off the fraction, so the added 0.5 turns it into rounding to nearest:
    // 333666.67 becomes 333667 instead of 333666.
    return REFERENCE_TIME(10000000.0 / fps + 0.5);
}

// Makes a record for one fixed size. A negative height passes through unchanged and stands for
// top-down rows; the subtype and bit count have to be given as a matching pair, because nothing
// here derives one from the other.
FormatCapability record(LONG width, LONG height, double fps, const GUID &subtype = MEDIASUBTYPE_YUY2, int bits = 16)
{
    return makeCapability(subtype, bits, width, height, intervalOf(fps));
}

/// One record offering every size from `minimum` to `maximum` in steps of `granularity`.
FormatCapability rangeRecord(QSize minimum, QSize maximum, QSize granularity, double fps)
{
    // The media type of the record describes the minimum size only; the range exists solely in the
    // caps overwritten below. Code that reads just the media type therefore sees a fixed-size
    // record.
    FormatCapability entry = record(minimum.width(), minimum.height(), fps);
    entry.caps.MinOutputSize = {minimum.width(), minimum.height()};
    entry.caps.MaxOutputSize = {maximum.width(), maximum.height()};
    // The steps are taken over unchecked, so 0 and negative values reach the device as they are;
    // some table rows depend on that. With 320x240 to 640x480 in steps of 320x240, the record
    // offers widths 320 and 640 and heights 240 and 480.
    entry.caps.OutputGranularityX = granularity.width();
    entry.caps.OutputGranularityY = granularity.height();
    return entry;
}

// Builds a request from a mode and an input. A default-constructed mode asks for no particular
// format, and leaving out the input names no connector, in which case the tests expect the one
// already routed to be kept.
VideoDeviceSettings settingsFor(const VideoMode &mode, VideoDevice::Input input = VideoDevice::UnknownInput)
{
    VideoDeviceSettings settings;
    settings.setVideoMode(mode);
    settings.setInput(input);
    return settings;
}

} // namespace

// Tests that need a device call open() to plug a virtual grabber and create its video device, then
// initializeDevice() to run the asynchronous initialization to its end. Faults are injected
// through VirtualGrabber after open(), and results are checked from three sides: the video device,
// the grabber behind it, and the captured log. The two value conversion tests use static functions
// and need no device at all.
class TestDShowVideoDevice : public QObject
{
    Q_OBJECT

private slots:
    // Must exist before the first init(), which clears it; QtTest runs this slot ahead of that
    // one.
    void initTestCase() { m_log = std::make_unique<LogCapture>(LogCapture::PassOn); }
    void cleanupTestCase() { m_log.reset(); }
    void init();
    void cleanup();

    void formatSelection_data();
    void formatSelection();
    void capabilityModes_data();
    void capabilityModes();
    void capabilityInputsAndProperties();
    void capabilitiesGatheredOnce();
    void inputAtInitialization_data();
    void inputAtInitialization();
    void routing_data();
    void routing();
    void playAndStopTwice();
    void playAndStopBeforeInitialization();
    void toDeviceValue_data();
    void toDeviceValue();
    void fromDeviceValue_data();
    void fromDeviceValue();
    void pictureProperties();
    void propertiesWithoutPictureControl();
    void initializationFailure_data();
    void initializationFailure();
    void reinitializeWhilePlaying();
    void teardownWhileFramesFlow();
    void capabilitiesBehindQueuedInitialization();
    void sinkActivityDuringReinitialization();

private:
    // Every message of the process, still printed as usual; from initTestCase to cleanupTestCase.
    std::unique_ptr<LogCapture> m_log;
    /// Plugs a device made from `config` and creates its video device.
    VideoDevice *open(const VirtualDeviceConfig &config);
    /// Initializes the device and waits for the outcome.
    bool initializeDevice(const VideoDeviceSettings *settings);

    // The test's own hold on the plugged device, used to check what really arrived there (format,
    // routing, property values). It stays usable after m_device is gone, which
    // teardownWhileFramesFlow() needs to see that streaming has ended.
    std::shared_ptr<VirtualDevice> m_grabber;
    // Declared ahead of m_device, so the device is destroyed first if the members go with the test
    // object; cleanup() keeps the same order.
    std::unique_ptr<DeviceManager> m_manager;
    // Null until open() succeeds. The raw pointer open() returns is owned here and becomes invalid
    // with the next open() or cleanup().
    std::unique_ptr<VideoDevice> m_device;
};

// Runs before each test function and each row of its data table, so no row sees devices, armed
// faults or messages of the previous one.
void TestDShowVideoDevice::init()
{
    VirtualGrabber::instance().reset();
    // The end-to-end test calls enable() without an argument to get the default grabber plugged;
    // here false is passed, as each test plugs its own configuration through open().
    VirtualGrabber::instance().enable(false);
    m_log->clear();
}

// QtTest calls this even when a check has failed and left the test function early, so tests need
// no teardown of their own. The video device goes before the manager that created it, and the
// virtual grabber is reset only once nothing here uses it. Members that were never filled are
// null, and resetting them does nothing.
void TestDShowVideoDevice::cleanup()
{
    m_device.reset();
    m_manager.reset();
    m_grabber.reset();
    VirtualGrabber::instance().reset();
}

// Returns null if the plug event does not come within 10 seconds or if what the manager creates is
// not a video device, so callers wrap it in QVERIFY. It may be called again within a test, but it
// does not unplug the earlier grabber. The lookup goes by name, so a further device needs a name
// of its own, such as "Bare" or "Round 1".
VideoDevice *TestDShowVideoDevice::open(const VirtualDeviceConfig &config)
{
    m_manager.reset(DeviceManager::create());
    // The manager and the spy have to be in place before plug(), or the change could be reported
    // while nobody listens and the wait below would run into its timeout.
    QSignalSpy changed(m_manager.get(), &DeviceManager::devicesChanged);
    m_grabber = VirtualGrabber::instance().plug(config);
    // The lookup must come after the event: a plug event can renew the device ids, and an id
    // looked up too early might no longer match at creation.
    if (!changed.wait(10000))
        return nullptr;
    m_device.reset(
        qobject_cast<VideoDevice *>(m_manager->createDevice(m_manager->findDevice(config.name, Device::Video))));
    // Drops the messages of plugging, lookup and creation, so that the exact counts in the tests
    // start with the first thing they do to the device.
    m_log->clear();
    return m_device.get();
}

// Turns the asynchronous initialization into a call with a result. False can mean a reported
// failure or no report within 10 seconds. Needs a device from a successful open().
bool TestDShowVideoDevice::initializeDevice(const VideoDeviceSettings *settings)
{
    // Connected before the request, because wait() only notices signals that arrive while it runs
    // and the report comes from work done on another thread.
    QSignalSpy initialized(m_device.get(), &Device::initialized);
    m_device->initialize(settings);
    if (!initialized.wait(10000))
        return false;
    return initialized.at(0).at(0).toBool();
}

// ---------------------------------------------------------------------------
// Output format

void TestDShowVideoDevice::formatSelection_data()
{
    // QtTest insists that a streamed value has exactly the type of its column, which is why the
    // rows spell out LONG(576) and QString() instead of plain literals.
    QTest::addColumn<Records>("records");
    QTest::addColumn<VideoMode>("requested");
    QTest::addColumn<VideoMode>("applied");
    QTest::addColumn<LONG>("nativeHeight"); // with the sign the device reports
    QTest::addColumn<QString>("warning");   // empty: none

    const Records standard = VirtualDeviceConfig::defaultFormats(); // 720×576 at 25 first
    QTest::newRow("no request keeps the default")
        << standard << VideoMode() << VideoMode(QSize(720, 576), 25, 16) << LONG(576) << QString();
    QTest::newRow("exact size offered") << standard << VideoMode(QSize(352, 288)) << VideoMode(QSize(352, 288), 25, 16)
                                        << LONG(288) << QString();
    // Both records are large enough for 640x480; 720x480 exceeds it by less than 720x576 does. Its
    // rate of 29.97 is reported as 29, since the mode holds whole frames per second and the
    // fraction is cut off.
    QTest::newRow("640x480 picks 720x480 over 720x576")
        << Records{record(720, 576, 25), record(720, 480, 30000.0 / 1001.0)} << VideoMode(QSize(640, 480))
        << VideoMode(QSize(720, 480), 29, 16) << LONG(480) << QString();
    // An invalid size of -1x-1 leaves the size open, so the default's 720x576 counts. At that size
    // 25 is too slow for 30, and 30 is nearer than 50; the 640x480 record has the right rate but
    // not the default size.
    QTest::newRow("rate only: closest rate from above at the default size")
        << Records{record(720, 576, 25), record(720, 576, 50), record(720, 576, 30), record(640, 480, 30)}
        << VideoMode(QSize(-1, -1), 30) << VideoMode(QSize(720, 576), 30, 16) << LONG(576) << QString();
    // No record reaches the requested size. The initialization still succeeds: the default format
    // stays and one warning is logged.
    QTest::newRow("too large for every record")
        << standard << VideoMode(QSize(1920, 1080)) << VideoMode(QSize(720, 576), 25, 16) << LONG(576)
        << QStringLiteral("VideoDevice: Couldn't find suitable output format, using default");
    // The request is dropped as a whole if one part cannot be met: 320x240 alone could be served,
    // but 60 fps cannot, so the result is 720x576 and not a smaller size at a lower rate.
    QTest::newRow("faster than every record")
        << standard << VideoMode(QSize(320, 240), 60) << VideoMode(QSize(720, 576), 25, 16) << LONG(576)
        << QStringLiteral("VideoDevice: Couldn't find suitable output format, using default");
    // A rate of 0 asks for no particular rate. The depth of 24 rules out the 16-bit default, which
    // leaves 640x480 as the only candidate.
    QTest::newRow("another bit depth") << Records{record(720, 576, 25), record(640, 480, 25, MEDIASUBTYPE_RGB24, 24)}
                                       << VideoMode(QSize(320, 240), 0, 24) << VideoMode(QSize(640, 480), 25, 24)
                                       << LONG(480) << QString();
    // A negative height marks rows stored from top to bottom. The mode shown to users has the
    // plain size 640x480, while the device must be given -480 again; losing the sign would change
    // the row order of the frames.
    QTest::newRow("top-down rows stay top-down")
        << Records{record(720, -576, 25, MEDIASUBTYPE_RGB24, 24), record(640, -480, 25, MEDIASUBTYPE_RGB24, 24)}
        << VideoMode(QSize(640, 480)) << VideoMode(QSize(640, 480), 25, 24) << LONG(-480) << QString();
    // The range offers widths 320 and 640 and heights 240 and 480. For 600x400 the smallest
    // combination that covers both is 640x480, which is also closer than 720x576.
    QTest::newRow("size within a range record")
        << Records{record(720, 576, 25), rangeRecord({320, 240}, {640, 480}, {320, 240}, 25)}
        << VideoMode(QSize(600, 400)) << VideoMode(QSize(640, 480), 25, 16) << LONG(480) << QString();
    QTest::newRow("granularity 0 offers the minimum")
        << Records{record(720, 576, 25), rangeRecord({320, 240}, {640, 480}, {0, 0}, 25)} << VideoMode(QSize(320, 240))
        << VideoMode(QSize(320, 240), 25, 16) << LONG(240) << QString();
    // The request lies 10 pixels above the minimum in both directions, so the only size the range
    // offers, 320x240, is too small. The first record covers it, and as that is a regular match no
    // warning is expected.
    QTest::newRow("negative granularity offers the minimum")
        << Records{record(720, 576, 25), rangeRecord({320, 240}, {640, 480}, {-8, -8}, 25)}
        << VideoMode(QSize(330, 250)) << VideoMode(QSize(720, 576), 25, 16) << LONG(576) << QString();

    // A record whose media type has no width cannot be scaled; it is passed over.
    FormatCapability sizeless = record(320, 240, 25);
    // Only the media type loses its width; the caps set by record() are left as they were. The
    // request of 320x240 would fit this record exactly, so ending up with 352x288 shows that it
    // was skipped.
    sizeless.format.width = 0;
    QTest::newRow("record without a width is skipped")
        << Records{record(720, 576, 25), sizeless, record(352, 288, 25)} << VideoMode(QSize(320, 240))
        << VideoMode(QSize(352, 288), 25, 16) << LONG(288) << QString();
}

// Checks one selection three ways: the mode in the device's settings, the format the grabber
// really runs with, and the messages logged on the way. A wrong choice that is merely reported
// consistently would still be caught on the grabber's side.
void TestDShowVideoDevice::formatSelection()
{
    QFETCH(Records, records);
    QFETCH(VideoMode, requested);
    QFETCH(VideoMode, applied);
    QFETCH(LONG, nativeHeight);
    QFETCH(QString, warning);

    VirtualDeviceConfig config;
    config.formats = records;
    // Nothing in this test waits for frames. The tests that need a running picture leave this at
    // its default.
    config.timed = false;
    QVERIFY(open(config));
    const VideoDeviceSettings settings = settingsFor(requested);
    QVERIFY(initializeDevice(&settings));

    // settings() hands out the base type, so the cast is needed to reach the mode. After an
    // initialization it holds what was applied, which can differ from what was requested.
    const auto *result = dynamic_cast<const VideoDeviceSettings *>(m_device->settings());
    QVERIFY(result);
    QCOMPARE(result->videoMode(), applied);
    VideoFormat native;
    QCOMPARE(m_grabber->currentFormat(&native), S_OK);
    QCOMPARE(native.width, applied.size().width());
    QCOMPARE(native.height, nativeHeight);
    // The buffer size has to follow the new dimensions. A 640x480 picture in YUY2 takes 2 bytes
    // per pixel, 614400 in all; keeping the 829440 of 720x576 would describe a frame that does not
    // exist.
    QCOMPARE(native.sizeImage, DWORD(nativeFrameLength(native.subtype, native.width, native.height)));

    // Any one of the three parts makes a request, so a mode with only a rate counts although its
    // size is invalid. Without a request the device must not claim that one was made.
    const bool requestMade = requested.size().isValid() || requested.frameRate() > 0 || requested.bitsPerPixel() > 0;
    QCOMPARE(m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Desired output format: ")), requestMade);
    // The first record is the default format. The message gives the height without its sign, hence
    // the absolute value for top-down records.
    QVERIFY(m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Default output format: %1x%2, ")
                                     .arg(records.front().format.width)
                                     .arg(std::abs(records.front().format.height))));
    if (warning.isEmpty()) {
        QVERIFY(!m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Couldn't find suitable")));
        // Without a request nothing is selected, so there is no such message to look for.
        if (requestMade)
            QVERIFY(m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Selected output format: %1x%2, ")
                                             .arg(applied.size().width())
                                             .arg(applied.size().height())));
    } else {
        QCOMPARE(m_log->countStartingWith(warning), 1);
    }
}

// ---------------------------------------------------------------------------
// Capabilities

void TestDShowVideoDevice::capabilityModes_data()
{
    QTest::addColumn<Records>("records");
    QTest::addColumn<QList<VideoMode>>("modes");

    // Two widths and two heights give four modes. Their diagonals are 400, about 577, about 684
    // and 800, so 320x480 comes before 640x240.
    QTest::newRow("granularity 320x240 in one record, sorted by diagonal")
        << Records{rangeRecord({320, 240}, {640, 480}, {320, 240}, 30)}
        << QList<VideoMode>{{QSize(320, 240), 30, 16},
                            {QSize(320, 480), 30, 16},
                            {QSize(640, 240), 30, 16},
                            {QSize(640, 480), 30, 16}};
    // Seven records yield six modes because 640x480 at 30 occurs twice. All 16-bit modes precede
    // the 24-bit one even though that is the smallest picture at the lowest rate, and 720x480 at
    // 29 sorts between the rates 25 and 30.
    QTest::newRow("by depth, then rate, then diagonal; duplicates once")
        << Records{record(720, 576, 25),
                   record(720, 480, 30000.0 / 1001.0),
                   record(640, 480, 30),
                   record(352, 288, 25),
                   record(320, 240, 30),
                   record(640, 480, 30),
                   record(320, 240, 25, MEDIASUBTYPE_RGB24, 24)}
        << QList<VideoMode>{{QSize(352, 288), 25, 16}, {QSize(720, 576), 25, 16}, {QSize(720, 480), 29, 16},
                            {QSize(320, 240), 30, 16}, {QSize(640, 480), 30, 16}, {QSize(320, 240), 25, 24}};
    QTest::newRow("granularity 0: the minimum only")
        << Records{rangeRecord({320, 240}, {640, 480}, {0, 0}, 25)} << QList<VideoMode>{{QSize(320, 240), 25, 16}};
    // A granularity of 0 would normally offer the minimum, but here 640x480 already lies above the
    // maximum. The broken range contributes nothing and does not disturb the record next to it.
    QTest::newRow("minimum above maximum: nothing")
        << Records{record(352, 288, 25), rangeRecord({640, 480}, {320, 240}, {0, 0}, 25)}
        << QList<VideoMode>{{QSize(352, 288), 25, 16}};
    // Stepping from 0x0 gives widths 0, 160 and 320 and heights 0 and 240. Combinations with a
    // zero side are dropped, which leaves two.
    QTest::newRow("zero sizes left out") << Records{rangeRecord({0, 0}, {320, 240}, {160, 240}, 25)}
                                         << QList<VideoMode>{{QSize(160, 240), 25, 16}, {QSize(320, 240), 25, 16}};
}

// Asks for the capabilities without initializing the device first; gathering them does not depend
// on a finished initialization.
void TestDShowVideoDevice::capabilityModes()
{
    QFETCH(Records, records);
    QFETCH(QList<VideoMode>, modes);

    VirtualDeviceConfig config;
    config.formats = records;
    // A current format independent of the records, since some rows begin with a range. It must not
    // leak into the result: the first row, for one, expects no 352x288.
    config.initialFormat = record(352, 288, 25).format;
    QVERIFY(open(config));
    QCOMPARE(m_device->capabilities().videoModes(), modes);
}

void TestDShowVideoDevice::capabilityInputsAndProperties()
{
    VirtualDeviceConfig config;
    // The audio connector sits between two video connectors to show that an input without a
    // counterpart is logged and skipped, and that the ones after it are still found.
    config.crossbarInputs = {PhysConn_Video_Tuner, PhysConn_Audio_Line, PhysConn_Video_SVideo};
    config.ranges[VideoProcAmp_Sharpness].supported = false;
    QVERIFY(open(config));
    const VideoDeviceCapabilities capabilities = m_device->capabilities();
    QCOMPARE(capabilities.inputs(), VideoDevice::Inputs(VideoDevice::Tuner | VideoDevice::SVideo));
    QCOMPARE(capabilities.imageProperties(),
             VideoDevice::ImagePropertyFlags(VideoDevice::Hue | VideoDevice::Saturation | VideoDevice::Brightness
                                             | VideoDevice::Contrast));
    QVERIFY(m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Unknown input connector supported: 4098")));

    // The second device lacks both crossbar and picture control. Inputs and properties come back
    // empty, while the modes are still listed, so a missing part does not spoil the rest.
    VirtualDeviceConfig bare;
    bare.name = QStringLiteral("Bare");
    bare.crossbar = false;
    bare.pictureControl = false;
    QVERIFY(open(bare));
    const VideoDeviceCapabilities none = m_device->capabilities();
    QCOMPARE(none.inputs(), VideoDevice::Inputs());
    QCOMPARE(none.imageProperties(), VideoDevice::ImagePropertyFlags());
    QCOMPARE(none.videoModes().size(), 5);
}

void TestDShowVideoDevice::capabilitiesGatheredOnce()
{
    QVERIFY(open(VirtualDeviceConfig()));

    // A failed first gathering keeps nothing: an empty result, and the next request asks again.
    VirtualGrabber::instance().failOperation(Operation::GetNumberOfCapabilities, E_FAIL, 1);
    QCOMPARE(m_device->capabilities(), VideoDeviceCapabilities());
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Couldn't determine device capabilities")), 1);

    // The failure was armed for a single call, so this request succeeds. Had the empty result been
    // kept, no modes would appear here.
    const VideoDeviceCapabilities first = m_device->capabilities();
    QCOMPARE(first.videoModes().size(), 5);
    QVERIFY(initializeDevice(nullptr)); // kept across initializations
    const VideoDeviceCapabilities second = m_device->capabilities();
    QCOMPARE(second, first);
    // Three requests were made but only two gatherings: the failed one and the first successful
    // one. The third was answered from the stored result, even with an initialization in between.
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Getting capabilities of device \"USB 2861 Video\"")), 2);
}

// ---------------------------------------------------------------------------
// Inputs

void TestDShowVideoDevice::inputAtInitialization_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("input");
    QTest::addColumn<QString>("message");

    // Nothing is requested, so the device has to find out by itself which connector the crossbar
    // has routed.
    QTest::newRow("routed input detected") << "" << 0 << int(VideoDevice::Composite) << "";
    QTest::newRow("requested input routed") << "" << int(VideoDevice::SVideo) << int(VideoDevice::SVideo) << "";
    QTest::newRow("no crossbar, input requested") << "no crossbar" << int(VideoDevice::SVideo) << 0
                                                  << "VideoDevice: Crossbar not found, couldn't set input connector";
    QTest::newRow("routed input of unknown type")
        << "audio routed" << 0 << 0 << "VideoDevice: Default input connector is unknown: 4098";
    QTest::newRow("nothing routed") << "nothing routed" << 0 << 0 << "VideoDevice: Couldn't determine input connector";
    // A connector the grabber does not have leaves the routing alone: the device reports the
    // composite input that was active before, not the requested one.
    QTest::newRow("requested input missing")
        << "" << int(VideoDevice::Tuner) << int(VideoDevice::Composite) << "VideoDevice: Couldn't set input connector";
}

void TestDShowVideoDevice::inputAtInitialization()
{
    QFETCH(QString, variant);
    QFETCH(int, requested);
    QFETCH(int, input);
    QFETCH(QString, message);

    VirtualDeviceConfig config;
    config.timed = false;
    if (variant == QLatin1String("no crossbar")) {
        config.crossbar = false;
    } else if (variant == QLatin1String("audio routed")) {
        config.crossbarInputs = {PhysConn_Video_Composite, PhysConn_Audio_Line};
        // An index into crossbarInputs, so 1 selects the audio connector; the -1 below stands for
        // no connection at all.
        config.routedInput = 1;
    } else if (variant == QLatin1String("nothing routed")) {
        config.routedInput = -1;
    }
    QVERIFY(open(config));
    // Attached before the initialization, so that a change reported at any point during it would
    // be counted by the last check.
    QSignalSpy inputChanged(m_device.get(), &VideoDevice::inputChanged);
    const VideoDeviceSettings settings = settingsFor(VideoMode(), VideoDevice::Input(requested));
    QVERIFY(initializeDevice(&settings)); // routing problems never fail the initialization
    QCOMPARE(int(m_device->input()), input);
    if (!message.isEmpty())
        QCOMPARE(m_log->countStartingWith(message), 1);
    QCOMPARE(inputChanged.count(), 0); // routing during the initialization reports nothing
}

void TestDShowVideoDevice::routing_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("requested");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");

    QTest::newRow("S-Video to the decoder") << "" << int(VideoDevice::SVideo) << true << "";
    QTest::newRow("connector missing") << "" << int(VideoDevice::Tuner) << false << "Couldn't route crossbar";
    QTest::newRow("no decoder output") << "no decoder" << int(VideoDevice::SVideo) << false
                                       << "Couldn't route crossbar";
    QTest::newRow("routing refused") << "refused" << int(VideoDevice::SVideo) << false << "Couldn't route crossbar";
    // Unlike a refused route, an error of the call itself is passed on, so the log names the error
    // code instead of the general routing message.
    QTest::newRow("pin call fails") << "pin info fails" << int(VideoDevice::SVideo) << false << "E_UNEXPECTED";
    QTest::newRow("no crossbar") << "no crossbar" << int(VideoDevice::SVideo) << false
                                 << "No crossbar found for device";
}

// Changes the input of an initialized device. The outcome is reported through inputChanged in
// either case, with false on failure, so a caller waiting for the signal is never left hanging; a
// failed change must leave the previous input in place.
void TestDShowVideoDevice::routing()
{
    QFETCH(QString, variant);
    QFETCH(int, requested);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    VirtualDeviceConfig config;
    config.timed = false;
    if (variant == QLatin1String("no decoder"))
        config.crossbarOutputs = {PhysConn_Audio_Line};
    else if (variant == QLatin1String("no crossbar"))
        config.crossbar = false;
    QVERIFY(open(config));
    QVERIFY(initializeDevice(nullptr));
    const VideoDevice::Input before = m_device->input();
    // Armed only now, because the initialization also deals with the crossbar and could use up the
    // single failure before the call under test.
    if (variant == QLatin1String("refused"))
        VirtualGrabber::instance().failOperation(Operation::Route, E_FAIL, 1);
    else if (variant == QLatin1String("pin info fails"))
        VirtualGrabber::instance().failOperation(Operation::GetCrossbarPinInfo, E_UNEXPECTED, 1);

    QSignalSpy inputChanged(m_device.get(), &VideoDevice::inputChanged);
    m_device->setInput(VideoDevice::Input(requested));
    QVERIFY(inputChanged.wait(10000));
    QCOMPARE(inputChanged.count(), 1);
    QCOMPARE(inputChanged.at(0).at(0).toBool(), ok);
    if (ok) {
        QCOMPARE(int(m_device->input()), requested);
        // The one row that succeeds asks for S-Video, hence the fixed value. This confirms the
        // route in the grabber itself, not just the input the device remembers.
        QCOMPARE(m_grabber->routedInputType(), LONG(PhysConn_Video_SVideo));
    } else {
        QCOMPARE(m_device->input(), before);
        QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Couldn't set input connector")), 1);
        // The cause is logged as a message of its own next to the one counted above, so the whole
        // log is searched.
        QVERIFY2(m_log->messages().join('\n').contains(error), qPrintable(error));
    }
}

// ---------------------------------------------------------------------------
// Playback

void TestDShowVideoDevice::playAndStopTwice()
{
    // A repeated request must be harmless: the second play() or stop() only logs a line, without
    // another signal or a change of state.
    VirtualDeviceConfig config;
    config.timed = false;
    QVERIFY(open(config));
    QVERIFY(initializeDevice(nullptr));
    QVERIFY(m_device->isStopped());

    QSignalSpy playing(m_device.get(), &VideoDevice::playing);
    QSignalSpy stopped(m_device.get(), &VideoDevice::stopped);
    m_device->play();
    m_device->play();
    QVERIFY(playing.wait(10000));
    // The signal belongs to the first request; the second may still be waiting on the device
    // thread, so its message is polled for. Once it is there, both requests are done and the count
    // of signals checked next is meaningful.
    QTRY_COMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Playback is already started")), 1);
    QCOMPARE(playing.count(), 1);
    QVERIFY(m_device->isPlaying());
    QVERIFY(m_grabber->isStreaming());

    m_device->stop();
    m_device->stop();
    QVERIFY(stopped.wait(10000));
    QTRY_COMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Playback is not started")), 1);
    QCOMPARE(stopped.count(), 1);
    QVERIFY(m_device->isStopped());
    QVERIFY(!m_grabber->isStreaming());
}

// Requests made before any initialization must fail with a logged error and must not emit playing
// or stopped.
void TestDShowVideoDevice::playAndStopBeforeInitialization()
{
    QVERIFY(open(VirtualDeviceConfig()));
    QSignalSpy playing(m_device.get(), &VideoDevice::playing);
    QSignalSpy stopped(m_device.get(), &VideoDevice::stopped);
    m_device->stop();
    m_device->play();
    // Each failure's error line follows its own message: wait for the last line.
    QTRY_COMPARE(m_log->countStartingWith(QStringLiteral("\"Error: Device is not initialized\"")), 2);
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Couldn't start playback")), 1);
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Couldn't stop playback")), 1);
    QCOMPARE(m_device->frameFormat(), VideoDevice::UnknownFrameFormat);
    QCOMPARE(playing.count() + stopped.count(), 0);
}

// ---------------------------------------------------------------------------
// Picture properties

void TestDShowVideoDevice::toDeviceValue_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<LONG>("minimum");
    QTest::addColumn<LONG>("maximum");
    QTest::addColumn<LONG>("expected");

    // The value is a share of the range: -10 + 0.5 * 20 = 0.
    QTest::newRow("middle of -10..10") << 0.5 << LONG(-10) << LONG(10) << LONG(0);
    QTest::newRow("above 1 is the maximum") << 1.7 << LONG(-10) << LONG(10) << LONG(10);
    QTest::newRow("below 0 is the minimum") << -0.2 << LONG(-10) << LONG(10) << LONG(-10);
    QTest::newRow("half goes up: 127.5 on 0..255") << 0.5 << LONG(0) << LONG(255) << LONG(128);
    QTest::newRow("rounds down below a half") << 0.3 << LONG(0) << LONG(255) << LONG(77);
    // Not a number compares false with everything and would slip through a plain range check; it
    // is expected to act like 0.0, which here means -10.
    QTest::newRow("not a number is 0.0") << std::numeric_limits<double>::quiet_NaN() << LONG(-10) << LONG(10)
                                         << LONG(-10);
    // With an empty range any share leads to the same result: 7 + 0.8 * 0 = 7.
    QTest::newRow("maximum equals minimum") << 0.8 << LONG(7) << LONG(7) << LONG(7);
    // The span between these limits is 4294967295, too large for a LONG, so the conversion must
    // not compute it in that type.
    QTest::newRow("full 32-bit range") << 1.0 << std::numeric_limits<LONG>::min() << std::numeric_limits<LONG>::max()
                                       << std::numeric_limits<LONG>::max();
}

void TestDShowVideoDevice::toDeviceValue()
{
    QFETCH(double, value);
    QFETCH(LONG, minimum);
    QFETCH(LONG, maximum);
    QFETCH(LONG, expected);
    QCOMPARE(DShowVideoDeviceImpl::toDeviceValue(value, minimum, maximum), expected);
}

void TestDShowVideoDevice::fromDeviceValue_data()
{
    QTest::addColumn<LONG>("value");
    QTest::addColumn<LONG>("minimum");
    QTest::addColumn<LONG>("maximum");
    QTest::addColumn<double>("expected");

    // The reverse of toDeviceValue(): (0 - -10) / 20 = 0.5.
    QTest::newRow("middle") << LONG(0) << LONG(-10) << LONG(10) << 0.5;
    QTest::newRow("minimum") << LONG(-10) << LONG(-10) << LONG(10) << 0.0;
    // The span is 0 and cannot be divided by; 0.0 is the agreed result. pictureProperties() sees
    // the same for its contrast.
    QTest::newRow("maximum equals minimum") << LONG(7) << LONG(7) << LONG(7) << 0.0;
    // A device may report a value outside its own limits; 300 / 255 would exceed 1, and callers
    // rely on 0 to 1.
    QTest::newRow("above the range is limited") << LONG(300) << LONG(0) << LONG(255) << 1.0;
    QTest::newRow("below the range is limited") << LONG(-5) << LONG(0) << LONG(255) << 0.0;
}

void TestDShowVideoDevice::fromDeviceValue()
{
    QFETCH(LONG, value);
    QFETCH(LONG, minimum);
    QFETCH(LONG, maximum);
    QFETCH(double, expected);
    QCOMPARE(DShowVideoDeviceImpl::fromDeviceValue(value, minimum, maximum), expected);
}

// Follows values in both directions. The video device keeps the share that was set and does not
// read it back, so 0.5 stays 0.5 although the grabber holds 128 of 255, which would convert back
// to about 0.502.
void TestDShowVideoDevice::pictureProperties()
{
    VirtualDeviceConfig config;
    config.timed = false;
    //                                  supported min max step default flags
    config.ranges[VideoProcAmp_Brightness] = {true, -10, 10, 1, 3, VideoProcAmp_Flags_Manual};
    // Minimum and maximum are equal, so the grabber can hold nothing but 7, whatever share is set.
    config.ranges[VideoProcAmp_Contrast] = {true, 7, 7, 1, 7, VideoProcAmp_Flags_Manual};
    config.ranges[VideoProcAmp_Saturation] = {true, 0, 255, 1, 51, VideoProcAmp_Flags_Manual};
    config.ranges[VideoProcAmp_Hue].supported = false;
    QVERIFY(open(config));
    QVERIFY(initializeDevice(nullptr));

    // The initialization resets the device to its defaults.
    const VideoDevice::ImageProperties defaults{{VideoDevice::Saturation, 0.2},
                                                {VideoDevice::Brightness, 0.65},
                                                {VideoDevice::Contrast, 0.0},
                                                {VideoDevice::Sharpness, 0.0}};
    // Derived from the ranges above: saturation 51 / 255 = 0.2, brightness (3 + 10) / 20 = 0.65,
    // and contrast 0.0 because its range is empty. Hue is missing because the grabber does not
    // support it.
    QCOMPARE(m_device->defaultImageProperties(), defaults);
    QCOMPARE(m_device->imageProperties(), defaults);
    LONG value = 0, flags = 0;

    m_device->setImageProperties({{VideoDevice::Brightness, 0.5},
                                  {VideoDevice::Contrast, 0.9},
                                  {VideoDevice::Saturation, 0.5},
                                  {VideoDevice::Hue, 0.2}});
    // The change is carried out on the device thread after the call has returned, so the first
    // check has to poll.
    QTRY_COMPARE(m_device->imageProperties().value(VideoDevice::Brightness), 0.5);
    // The requested share is kept although the grabber could not move from 7, as checked below.
    QCOMPARE(m_device->imageProperties().value(VideoDevice::Contrast), 0.9);
    QVERIFY(!m_device->imageProperties().contains(VideoDevice::Hue));
    QCOMPARE(m_grabber->property(VideoProcAmp_Brightness, &value, &flags), S_OK);
    QCOMPARE(value, LONG(0));
    QCOMPARE(m_grabber->property(VideoProcAmp_Contrast, &value, &flags), S_OK);
    QCOMPARE(value, LONG(7));
    QCOMPARE(m_grabber->property(VideoProcAmp_Saturation, &value, &flags), S_OK);
    // 0.5 * 255 is 127.5, and a half is rounded up.
    QCOMPARE(value, LONG(128));
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Image property is not supported: Hue")), 1);

    // Values outside 0…1 are stored limited; a failing write keeps the old value.
    VirtualGrabber::instance().failOperation(Operation::SetProperty, E_FAIL, 1);
    // The single armed failure hits saturation, which shows that it is written before brightness.
    // The failure must not stop the remaining properties: saturation stays at 0.5 while brightness
    // is limited from 1.7 to 1.0, which is 10 on the grabber.
    m_device->setImageProperties({{VideoDevice::Saturation, 0.9}, {VideoDevice::Brightness, 1.7}});
    QTRY_COMPARE(m_device->imageProperties().value(VideoDevice::Brightness), 1.0);
    QCOMPARE(m_device->imageProperties().value(VideoDevice::Saturation), 0.5);
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Couldn't set image property: Saturation")), 1);
    QCOMPARE(m_grabber->property(VideoProcAmp_Brightness, &value, &flags), S_OK);
    QCOMPARE(value, LONG(10));

    m_device->resetImageProperties();
    // The comparison covers the whole set, so contrast also has to return from 0.9 to 0.0 although
    // its value on the grabber never changed.
    QTRY_COMPARE(m_device->imageProperties(), defaults);
    QCOMPARE(m_grabber->property(VideoProcAmp_Brightness, &value, &flags), S_OK);
    QCOMPARE(value, LONG(3));
}

void TestDShowVideoDevice::propertiesWithoutPictureControl()
{
    VirtualDeviceConfig config;
    config.timed = false;
    config.pictureControl = false;
    QVERIFY(open(config));
    QVERIFY(initializeDevice(nullptr));
    QCOMPARE(m_device->defaultImageProperties(), VideoDevice::ImageProperties());

    // Both requests are carried out in the order they are made, so the message about the reset
    // also shows that the change before it has been dealt with.
    m_device->setImageProperties({{VideoDevice::Brightness, 0.5}});
    m_device->resetImageProperties();
    QTRY_VERIFY(m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Couldn't reset image properties")));
    const QString log = m_log->messages().join('\n');
    // The messages are joined by line breaks to check that the cause directly follows the failure
    // it belongs to.
    QVERIFY(log.contains(QStringLiteral("VideoDevice: Couldn't change image properties\n\"Error: Not supported\"")));
    QVERIFY(log.contains(QStringLiteral("VideoDevice: Couldn't reset image properties\n\"Error: Not supported\"")));
    QCOMPARE(m_device->imageProperties(), VideoDevice::ImageProperties());
    QCOMPARE(m_device->defaultImageProperties(), VideoDevice::ImageProperties());
}

// ---------------------------------------------------------------------------
// Initialization failures

void TestDShowVideoDevice::initializationFailure_data()
{
    // Operation has no meta-type declaration here, so the column carries it as an int and the test
    // casts it back.
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");

    const QString failed = QStringLiteral("VideoDevice: Device initialization failed");
    QTest::newRow("capture filter") << int(Operation::BindToObject) << 1 << false << failed;
    QTest::newRow("sync source") << int(Operation::SetSyncSource) << 1 << false << failed;
    // Preview pin first, then the capture pin.
    QTest::newRow("stream configuration on neither pin") << int(Operation::FindInterface) << 2 << false << failed;
    QTest::newRow("default format") << int(Operation::GetFormat) << 1 << false << failed;
    // Fatal during an initialization, whereas capabilities() answers the same failure with an
    // empty result.
    QTest::newRow("capability count") << int(Operation::GetNumberOfCapabilities) << 1 << false << failed;
    QTest::newRow("grabber type") << int(Operation::SetMediaType) << 1 << false << failed;
    QTest::newRow("render") << int(Operation::RenderStream) << 1 << false << failed;
    // One failure is spent on the preview pin; the capture pin then provides the stream
    // configuration, and the requested mode is still applied.
    QTest::newRow("stream configuration on the capture pin only")
        << int(Operation::FindInterface) << 1 << true << "VideoDevice: Selected output format: 640x480, ";
    QTest::newRow("format refused") << int(Operation::SetFormat) << 1 << true
                                    << "VideoDevice: Error setting output format, using default";
}

// Injects one kind of failure per row. A fatal one must leave the device as if never initialized,
// yet able to try again; a tolerated one must still end with a usable device.
void TestDShowVideoDevice::initializationFailure()
{
    QFETCH(int, operation);
    QFETCH(int, times);
    QFETCH(bool, ok);
    QFETCH(QString, message);

    VirtualDeviceConfig config;
    config.timed = false;
    QVERIFY(open(config));
    // Armed after open(), so that finding and creating the device cannot use up the failures meant
    // for the initialization.
    VirtualGrabber::instance().failOperation(Operation(operation), VFW_E_NO_CAPTURE_HARDWARE, times);
    // Mode and input both differ from the defaults, so leftovers of a failed attempt would show in
    // the checks below.
    const VideoDeviceSettings settings = settingsFor(VideoMode(QSize(640, 480)), VideoDevice::SVideo);
    QCOMPARE(initializeDevice(&settings), ok);
    QCOMPARE(m_log->countStartingWith(message), 1);
    QCOMPARE(m_device->isInitialized(), ok);
    const auto *applied = dynamic_cast<const VideoDeviceSettings *>(m_device->settings());
    QVERIFY(applied);
    if (ok) {
        // A refused format is tolerated, so the grabber keeps its default of 720x576; with any
        // other tolerated failure the request is met.
        QCOMPARE(applied->videoMode().size(),
                 operation == int(Operation::SetFormat) ? QSize(720, 576) : QSize(640, 480));
        QCOMPARE(m_device->frameFormat(), VideoDevice::Bgra32FrameFormat);
    } else {
        // Default settings, nothing of the graph left.
        QCOMPARE(*applied, VideoDeviceSettings());
        QCOMPARE(m_device->frameFormat(), VideoDevice::UnknownFrameFormat);
        QCOMPARE(m_device->input(), VideoDevice::UnknownInput);
        // The error, quoted as every logged error is; the line break of its details escaped.
        const QRegularExpression error(QStringLiteral(
            "^\"Error: VFW_E_NO_CAPTURE_HARDWARE \\(0x[0-9a-f]+\\)\\\\n.*dshowvideodeviceimpl\\.cpp, line \\d+\"$"));
        QCOMPARE(m_log->messages().filter(error).size(), 1);
        // The next initialization starts afresh.
        QVERIFY(initializeDevice(&settings));
        // The armed failures have all been used up by the first attempt, so the same settings now
        // succeed, including the input.
        QCOMPARE(m_device->input(), VideoDevice::SVideo);
    }
}

// ---------------------------------------------------------------------------
// Lifecycle and threads

void TestDShowVideoDevice::reinitializeWhilePlaying()
{
    QVERIFY(open(VirtualDeviceConfig())); // frames at 25 per second
    QVERIFY(initializeDevice(nullptr));
    VideoSink sink;
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
    QSignalSpy formatChanged(&sink, &VideoSink::frameFormatChanged);
    sink.setActive(true);
    m_device->addSink(&sink);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 10000);
    QVERIFY(m_device->isPlaying());

    // A new mode: the running graph is stopped and rebuilt, and playback resumes
    // by itself because a sink is active.
    QSignalSpy playing(m_device.get(), &VideoDevice::playing);
    const VideoDeviceSettings settings = settingsFor(VideoMode(QSize(352, 288)));
    QVERIFY(initializeDevice(&settings));
    // The restart may already have been reported while the initialization was awaited.
    QTRY_VERIFY_WITH_TIMEOUT(playing.count() >= 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sink.frameSize(), QSize(352, 288), 10000);
    // One change for the first picture size and one for the new one; the rebuild in between must
    // not report a further format to the sink.
    QCOMPARE(formatChanged.count(), 2);
    QCOMPARE(sink.device(), m_device.get());
    QString mismatch;
    // Neither initialization names an input, so the picture still comes from the composite
    // connector.
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), PhysConn_Video_Composite, &mismatch),
             qPrintable(mismatch));
}

void TestDShowVideoDevice::teardownWhileFramesFlow()
{
    // Repeated because the moment at which the device goes, relative to a frame being delivered,
    // differs from round to round.
    for (int round = 0; round < 5; ++round) {
        VirtualDeviceConfig config;
        config.name = QStringLiteral("Round %1").arg(round);
        QVERIFY(open(config));
        QVERIFY(initializeDevice(nullptr));
        VideoSink sink;
        QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
        sink.setActive(true);
        m_device->addSink(&sink);
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 1, 10000);
        // A request still queued for the device thread when the device goes.
        m_device->initialize(nullptr);

        // Destroys the device with frames arriving and a request pending. The sink is declared
        // inside the loop and outlives this call, so it can be checked for being detached.
        m_device.reset();
        // The graph stopped before the device was gone, not later on the device thread.
        QVERIFY(!m_grabber->isStreaming());
        QCOMPARE(sink.device(), static_cast<VideoDevice *>(nullptr));
        // Asks a stopped grabber for more frames: the counter must stand still, which proves that
        // no part of the old graph is still taking them.
        const quint64 produced = m_grabber->framesProduced();
        m_grabber->pushFrames(3);
        QCOMPARE(m_grabber->framesProduced(), produced);
    }
    QVERIFY(!m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Couldn't")));
}

void TestDShowVideoDevice::capabilitiesBehindQueuedInitialization()
{
    QVERIFY(open(VirtualDeviceConfig()));
    // capabilities() blocks this thread until the device thread has answered, so no timeout based
    // on the event loop could end a deadlock here; the watchdog bounds the wait instead.
    Watchdog watchdog(60, "capabilities() behind a queued initialization");
    QSignalSpy initialized(m_device.get(), &Device::initialized);
    VideoDeviceCapabilities capabilities;
    {
        // Holds the device thread so that the initialization is certain to be still queued when
        // the capabilities are requested. The release must be set up between the two calls: before
        // initialize() its own post would trigger it, and after capabilities() it would be too
        // late, since that call does not return while the thread is held.
        DeviceThreadBlocker blocker;
        m_device->initialize(nullptr);
        blocker.releaseOnNextPost(); // the gathering request, queued behind the initialization
        capabilities = m_device->capabilities();
    }
    QCOMPARE(capabilities.videoModes().size(), 5);
    // wait() counts only signals that arrive while it runs, so this relies on the outcome not
    // having been delivered to this thread during capabilities().
    QVERIFY(initialized.wait(10000));
    QCOMPARE(initialized.at(0).at(0).toBool(), true);
}

void TestDShowVideoDevice::sinkActivityDuringReinitialization()
{
    // The device lock and the worker's lock are taken in both orders by the
    // threads involved: the device thread finishing an initialization, a sink's
    // owner changing its activity, and the streaming thread delivering frames.
    QVERIFY(open(VirtualDeviceConfig()));
    QVERIFY(initializeDevice(nullptr));
    Watchdog watchdog(120, "sink activity during re-initializations");

    VideoSink sink;
    m_device->addSink(&sink);
    // Written here and read by the toggling thread, hence atomic.
    std::atomic<bool> done{false};
    // Taken once so that the other thread works with a plain pointer and does not touch the owning
    // member.
    VideoDevice *const device = m_device.get();
    std::unique_ptr<QThread> toggler(QThread::create([&sink, &done, device] {
        // Flipped before its first use, so the first pass activates the sink.
        bool active = false;
        while (!done) {
            active = !active;
            sink.setActive(active);
            // Every change of activity is a playback request the device thread
            // carries out in turn; the next change waits until the device has
            // followed this one (an initialization in between ends with the
            // device playing exactly when the sink is active), so requests never
            // pile up ahead of the initializations, however slow the machine.
            while (!done && device->isPlaying() != active)
                QThread::yieldCurrentThread();
        }
        // The loop can be left in either state; ending on active gives the check after the join a
        // definite result to expect.
        sink.setActive(true);
    }));
    toggler->start();

    QSignalSpy initialized(m_device.get(), &Device::initialized);
    for (int round = 0; round < 20; ++round) {
        m_device->initialize(nullptr);
        QVERIFY(initialized.wait(10000));
        // The spy collects the outcomes of all rounds. Each round waits for its own before the
        // next request, so the last entry belongs to the current one.
        QCOMPARE(initialized.last().at(0).toBool(), true);
    }
    // Ends the outer loop as well as the inner wait, which might otherwise spin on a state the
    // device no longer reaches.
    done = true;
    // The toggling thread uses the sink, the flag and the device, so it has to be finished before
    // any of them is detached or goes out of scope.
    QVERIFY(toggler->wait(30000));
    QTRY_VERIFY_WITH_TIMEOUT(m_device->isPlaying(), 10000); // the sink ended active
    // The device lives on until cleanup(), longer than this local sink, so the sink is taken off
    // before it is destroyed.
    m_device->removeSink(&sink);
}

// A core application is enough: the spies need an event loop to receive signals from other
// threads, but nothing here opens a window.
QTEST_GUILESS_MAIN(TestDShowVideoDevice)
#include "tst_dshowvideodevice.moc"
