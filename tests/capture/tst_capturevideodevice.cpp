// The capture layer's video device on virtual grabbers, made by the device
// manager: the choice of the mode, capabilities, inputs, playback, picture
// properties, failures of the initialization (sources wrapped by the test),
// teardown while frames flow, and the waits between the caller's thread, the
// capture thread and the streaming thread.

#include "capturetestsupport.h"
#include "faultysource.h"
#include "scripteddriver.h"
#include "sinkpicture.h"
#include "support/logcapture.h"

#include "capture/capturedevicemanager.h"
#include "capture/capturedeviceworker.h"
#include "capture/virtual/virtualgrabber.h"
#include "device/videodevice.h"
#include "device/videodevicecapabilities.h"
#include "device/videodevicesettings.h"
#include "device/videosink.h"

#include <QThread>
#include <QtTest>

#include <linux/videodev2.h>

#include <atomic>
#include <limits>
#include <memory>

using Modes = std::vector<CaptureMode>;
Q_DECLARE_METATYPE(Modes)
Q_DECLARE_METATYPE(CaptureMode)

namespace {

constexpr CaptureInterval pal{1, 25};
constexpr CaptureInterval ntsc{1001, 30000};

CaptureMode yuyv(int width, int height, CaptureInterval interval = pal)
{
    return {V4L2_PIX_FMT_YUYV, width, height, interval};
}

CaptureMode bgr24(int width, int height, CaptureInterval interval = pal)
{
    return {V4L2_PIX_FMT_BGR24, width, height, interval};
}

VideoDeviceSettings settingsFor(const VideoMode &mode, VideoDevice::Input input = VideoDevice::UnknownInput)
{
    VideoDeviceSettings settings;
    settings.setVideoMode(mode);
    settings.setInput(input);
    return settings;
}

VirtualDeviceConfig pushedConfig()
{
    VirtualDeviceConfig config;
    config.timed = false;
    return config;
}

const std::error_code ioError = std::make_error_code(std::errc::io_error);

} // namespace

namespace QTest {

/// "YUYV 720x576 1/25", so a failed comparison shows the modes.
template <> inline char *toString(const CaptureMode &mode)
{
    QByteArray fourcc;
    for (int shift = 0; shift < 32; shift += 8)
        fourcc += char((mode.pixelFormat >> shift) & 0xff);
    return qstrdup(QByteArray(fourcc + ' ' + QByteArray::number(mode.width) + 'x' + QByteArray::number(mode.height)
                              + ' ' + QByteArray::number(mode.interval.numerator) + '/'
                              + QByteArray::number(mode.interval.denominator))
                       .constData());
}

} // namespace QTest

class TestCaptureVideoDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(LogCapture::PassOn); }
    void cleanupTestCase() { m_log.reset(); }
    void init();
    void cleanup();

    void modeSelection_data();
    void modeSelection();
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
    void propertiesWithoutControls();
    void initializationFailure_data();
    void initializationFailure();
    void reinitializeWhilePlaying();
    void teardownWhileFramesFlow();
    void capabilitiesBehindQueuedInitialization();
    void sinkActivityDuringReinitialization();

private:
    /// How open() hands the device to the manager.
    enum class Source {
        Plugged, ///< plugged into the virtual grabber, which the manager lists
        Faulty,  ///< wrapped in a FaultySource (m_faults) that a scripted driver lists
    };
    /// Makes a virtual device from `config`, a manager that lists it, and its video device.
    VideoDevice *open(const VirtualDeviceConfig &config, Source source = Source::Plugged);
    /// Initializes the device and waits for the outcome.
    bool initializeDevice(const VideoDeviceSettings *settings);

    // Every message of the process, still printed as usual; from initTestCase to cleanupTestCase.
    std::unique_ptr<LogCapture> m_log;
    ScriptedDriver m_driver;
    std::shared_ptr<VirtualDevice> m_grabber;
    std::shared_ptr<FaultySource> m_faults; // with Source::Faulty
    std::unique_ptr<CaptureDeviceManager> m_manager;
    std::unique_ptr<VideoDevice> m_device;
};

void TestCaptureVideoDevice::init()
{
    VirtualGrabber::instance().reset();
    VirtualGrabber::instance().enable(false);
    m_log->clear();
}

void TestCaptureVideoDevice::cleanup()
{
    m_device.reset();
    m_manager.reset();
    m_driver.setSources({});
    m_faults.reset();
    m_grabber.reset();
    VirtualGrabber::instance().reset();
}

VideoDevice *TestCaptureVideoDevice::open(const VirtualDeviceConfig &config, Source source)
{
    m_device.reset();
    m_manager.reset();
    if (source == Source::Plugged) {
        m_grabber = VirtualGrabber::instance().plug(config);
        m_manager = std::make_unique<CaptureDeviceManager>(std::vector<CaptureDriver *>{&VirtualGrabber::instance()});
    } else {
        m_grabber = std::make_shared<VirtualDevice>(config);
        m_faults = std::make_shared<FaultySource>(m_grabber);
        m_driver.setSources({m_faults});
        m_manager = std::make_unique<CaptureDeviceManager>(std::vector<CaptureDriver *>{&m_driver});
    }
    m_device.reset(
        qobject_cast<VideoDevice *>(m_manager->createDevice(m_manager->findDevice(config.name, Device::Video))));
    m_log->clear();
    return m_device.get();
}

bool TestCaptureVideoDevice::initializeDevice(const VideoDeviceSettings *settings)
{
    QSignalSpy initialized(m_device.get(), &Device::initialized);
    m_device->initialize(settings);
    if (!initialized.wait(10000))
        return false;
    return initialized.at(0).at(0).toBool();
}

// ---------------------------------------------------------------------------
// Mode

void TestCaptureVideoDevice::modeSelection_data()
{
    QTest::addColumn<Modes>("modes"); // the first is the device's mode before the initialization
    QTest::addColumn<VideoMode>("requested");
    QTest::addColumn<VideoMode>("applied");
    QTest::addColumn<CaptureMode>("deviceMode"); // what the device delivers afterwards
    QTest::addColumn<QString>("warning");        // empty: none

    const Modes standard = VirtualDeviceConfig::defaultModes(); // 720×576 at 25 first
    const QString noneSuitable = QStringLiteral("VideoDevice: Couldn't find suitable output format, using default");
    QTest::newRow("no request keeps the default")
        << standard << VideoMode() << VideoMode(QSize(720, 576), 25, 16) << yuyv(720, 576) << QString();
    QTest::newRow("exact size offered")
        << standard << VideoMode(QSize(352, 288)) << VideoMode(QSize(352, 288), 25, 16) << yuyv(352, 288) << QString();
    QTest::newRow("640x480 picks 720x480 over 720x576")
        << Modes{yuyv(720, 576), yuyv(720, 480, ntsc)} << VideoMode(QSize(640, 480))
        << VideoMode(QSize(720, 480), 29, 16) << yuyv(720, 480, ntsc) << QString();
    QTest::newRow("rate only: closest rate from above at the default size")
        << Modes{yuyv(720, 576), yuyv(720, 576, {1, 50}), yuyv(720, 576, {1, 30}), yuyv(640, 480, {1, 30})}
        << VideoMode(QSize(-1, -1), 30) << VideoMode(QSize(720, 576), 30, 16) << yuyv(720, 576, {1, 30})
        << QString();
    QTest::newRow("too large for every mode")
        << standard << VideoMode(QSize(1920, 1080)) << VideoMode(QSize(720, 576), 25, 16) << yuyv(720, 576)
        << noneSuitable;
    QTest::newRow("faster than every mode")
        << standard << VideoMode(QSize(320, 240), 60) << VideoMode(QSize(720, 576), 25, 16) << yuyv(720, 576)
        << noneSuitable;
    QTest::newRow("another bit depth")
        << Modes{yuyv(720, 576), bgr24(640, 480)} << VideoMode(QSize(320, 240), 0, 24)
        << VideoMode(QSize(640, 480), 25, 24) << bgr24(640, 480) << QString();
    QTest::newRow("mode without a size is skipped")
        << Modes{yuyv(720, 576), yuyv(0, 0), yuyv(352, 288)} << VideoMode(QSize(320, 240))
        << VideoMode(QSize(352, 288), 25, 16) << yuyv(352, 288) << QString();
}

void TestCaptureVideoDevice::modeSelection()
{
    QFETCH(Modes, modes);
    QFETCH(VideoMode, requested);
    QFETCH(VideoMode, applied);
    QFETCH(CaptureMode, deviceMode);
    QFETCH(QString, warning);

    VirtualDeviceConfig config = pushedConfig();
    config.modes = modes;
    QVERIFY(open(config));
    const VideoDeviceSettings settings = settingsFor(requested);
    QVERIFY(initializeDevice(&settings));

    const auto *result = dynamic_cast<const VideoDeviceSettings *>(m_device->settings());
    QVERIFY(result);
    QCOMPARE(result->videoMode(), applied);
    CaptureMode current;
    QCOMPARE(m_grabber->currentMode(&current), std::error_code());
    QCOMPARE(current, deviceMode);

    const bool requestMade = requested.size().isValid() || requested.frameRate() > 0 || requested.bitsPerPixel() > 0;
    QCOMPARE(m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Desired output format: ")), requestMade);
    QVERIFY(m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Default output format: %1x%2, ")
                                              .arg(modes.front().width)
                                              .arg(modes.front().height)));
    if (warning.isEmpty()) {
        QVERIFY(!m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Couldn't find suitable")));
        if (requestMade)
            QVERIFY(m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Selected output format: %1x%2, ")
                                                      .arg(applied.size().width())
                                                      .arg(applied.size().height())));
    } else {
        QCOMPARE(m_log->countStartingWith(warning), 1);
        QVERIFY(!m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Selected output format: ")));
    }
}

// ---------------------------------------------------------------------------
// Capabilities

void TestCaptureVideoDevice::capabilityModes_data()
{
    QTest::addColumn<Modes>("modes");
    QTest::addColumn<QList<VideoMode>>("expected");

    QTest::newRow("by depth, then rate, then diagonal; duplicates once")
        << Modes{yuyv(720, 576),         yuyv(720, 480, ntsc), yuyv(640, 480, {1, 30}), yuyv(352, 288),
                 yuyv(320, 240, {1, 30}), yuyv(640, 480, {1, 30}), bgr24(320, 240)}
        << QList<VideoMode>{{QSize(352, 288), 25, 16}, {QSize(720, 576), 25, 16}, {QSize(720, 480), 29, 16},
                            {QSize(320, 240), 30, 16}, {QSize(640, 480), 30, 16}, {QSize(320, 240), 25, 24}};
    QTest::newRow("modes without a size left out")
        << Modes{yuyv(352, 288), yuyv(0, 0), yuyv(320, 0)} << QList<VideoMode>{{QSize(352, 288), 25, 16}};
}

void TestCaptureVideoDevice::capabilityModes()
{
    QFETCH(Modes, modes);
    QFETCH(QList<VideoMode>, expected);

    VirtualDeviceConfig config;
    config.modes = modes;
    config.initialMode = yuyv(352, 288);
    QVERIFY(open(config));
    QCOMPARE(m_device->capabilities().videoModes(), expected);
}

void TestCaptureVideoDevice::capabilityInputsAndProperties()
{
    VirtualDeviceConfig config;
    config.inputs = {{QStringLiteral("Television"), CaptureInputKind::Tuner},
                     {QStringLiteral("Line in"), CaptureInputKind::Other},
                     {QStringLiteral("S-Video"), CaptureInputKind::SVideo}};
    config.controls.pop_back(); // the defaults end with sharpness
    QCOMPARE(config.controls.size(), std::size_t(4));
    QVERIFY(open(config));
    const VideoDeviceCapabilities capabilities = m_device->capabilities();
    // Only the kinds a camera can be count; the others are logged.
    QCOMPARE(capabilities.inputs(), VideoDevice::Inputs(VideoDevice::SVideo));
    QCOMPARE(capabilities.imageProperties(),
             VideoDevice::ImagePropertyFlags(VideoDevice::Hue | VideoDevice::Saturation | VideoDevice::Brightness
                                             | VideoDevice::Contrast));
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Unknown input connector supported: \"Line in\"")),
             1);
    QCOMPARE(
        m_log->countStartingWith(QStringLiteral("VideoDevice: Unknown input connector supported: \"Television\"")), 1);

    VirtualDeviceConfig bare;
    bare.name = QStringLiteral("Bare");
    bare.inputs.clear();
    bare.controls.clear();
    QVERIFY(open(bare));
    const VideoDeviceCapabilities none = m_device->capabilities();
    QCOMPARE(none.inputs(), VideoDevice::Inputs());
    QCOMPARE(none.imageProperties(), VideoDevice::ImagePropertyFlags());
    QCOMPARE(none.videoModes().size(), 5);
}

void TestCaptureVideoDevice::capabilitiesGatheredOnce()
{
    QVERIFY(open(VirtualDeviceConfig(), Source::Faulty));

    // A failed first gathering keeps nothing: an empty result, and the next request asks again.
    m_faults->fail("describe", ioError, 1);
    QCOMPARE(m_device->capabilities(), VideoDeviceCapabilities());
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Couldn't determine device capabilities")), 1);

    const VideoDeviceCapabilities first = m_device->capabilities();
    QCOMPARE(first.videoModes().size(), 5);
    QVERIFY(initializeDevice(nullptr)); // kept across initializations
    const VideoDeviceCapabilities second = m_device->capabilities();
    QCOMPARE(second, first);
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Getting capabilities of device \"USB 2861 Video\"")),
             2);
}

// ---------------------------------------------------------------------------
// Inputs

void TestCaptureVideoDevice::inputAtInitialization_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("selectedIndex"); // the device's input afterwards
    QTest::addColumn<QString>("message");

    QTest::newRow("selected input detected") << "" << 0 << int(VideoDevice::Composite) << 0 << "";
    QTest::newRow("requested input selected") << "" << int(VideoDevice::SVideo) << int(VideoDevice::SVideo) << 1 << "";
    QTest::newRow("no inputs, input requested")
        << "no inputs" << int(VideoDevice::SVideo) << 0 << -1
        << "VideoDevice: Crossbar not found, couldn't set input connector";
    QTest::newRow("selected input of unknown kind")
        << "line in selected" << 0 << 0 << 1 << "VideoDevice: Default input connector is unknown: \"Line in\"";
    QTest::newRow("current input unreadable")
        << "current input fails" << 0 << 0 << 0 << "VideoDevice: Couldn't determine input connector";
    QTest::newRow("requested input missing")
        << "composite only" << int(VideoDevice::SVideo) << int(VideoDevice::Composite) << 0
        << "VideoDevice: Couldn't set input connector";
}

void TestCaptureVideoDevice::inputAtInitialization()
{
    QFETCH(QString, variant);
    QFETCH(int, requested);
    QFETCH(int, input);
    QFETCH(int, selectedIndex);
    QFETCH(QString, message);

    VirtualDeviceConfig config = pushedConfig();
    if (variant == QLatin1String("no inputs")) {
        config.inputs.clear();
    } else if (variant == QLatin1String("line in selected")) {
        config.inputs = {{QStringLiteral("Composite"), CaptureInputKind::Composite},
                         {QStringLiteral("Line in"), CaptureInputKind::Other}};
        config.initialInput = 1;
    } else if (variant == QLatin1String("composite only")) {
        config.inputs = {{QStringLiteral("Composite"), CaptureInputKind::Composite}};
    }
    QVERIFY(open(config, Source::Faulty));
    if (variant == QLatin1String("current input fails"))
        m_faults->fail("currentInput", ioError);
    QSignalSpy inputChanged(m_device.get(), &VideoDevice::inputChanged);
    const VideoDeviceSettings settings = settingsFor(VideoMode(), VideoDevice::Input(requested));
    QVERIFY(initializeDevice(&settings)); // input problems never fail the initialization
    QCOMPARE(int(m_device->input()), input);
    QCOMPARE(m_grabber->currentInputIndex(), selectedIndex);
    if (!message.isEmpty())
        QCOMPARE(m_log->countStartingWith(message), 1);
    QCOMPARE(inputChanged.count(), 0); // the input chosen by the initialization is not reported
}

void TestCaptureVideoDevice::routing_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<int>("requested");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error"); // in the log when the switch fails

    QTest::newRow("S-Video selected") << "" << int(VideoDevice::SVideo) << true << "";
    QTest::newRow("connector missing") << "composite only" << int(VideoDevice::SVideo) << false
                                       << "Couldn't route crossbar";
    QTest::newRow("switch refused") << "refused" << int(VideoDevice::SVideo) << false
                                    << QString::fromStdString(ioError.message());
    QTest::newRow("no inputs") << "no inputs" << int(VideoDevice::SVideo) << false << "No crossbar found for device";
}

void TestCaptureVideoDevice::routing()
{
    QFETCH(QString, variant);
    QFETCH(int, requested);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    VirtualDeviceConfig config = pushedConfig();
    if (variant == QLatin1String("no inputs"))
        config.inputs.clear();
    else if (variant == QLatin1String("composite only"))
        config.inputs = {{QStringLiteral("Composite"), CaptureInputKind::Composite}};
    QVERIFY(open(config, Source::Faulty));
    QVERIFY(initializeDevice(nullptr));
    const VideoDevice::Input before = m_device->input();
    const int indexBefore = m_grabber->currentInputIndex();
    if (variant == QLatin1String("refused"))
        m_faults->fail("setInput", ioError, 1);

    QSignalSpy inputChanged(m_device.get(), &VideoDevice::inputChanged);
    m_device->setInput(VideoDevice::Input(requested));
    QVERIFY(inputChanged.wait(10000));
    QCOMPARE(inputChanged.count(), 1);
    QCOMPARE(inputChanged.at(0).at(0).toBool(), ok);
    if (ok) {
        QCOMPARE(int(m_device->input()), requested);
        QCOMPARE(m_grabber->currentInputIndex(), 1); // the S-Video input of the default device
    } else {
        QCOMPARE(m_device->input(), before);
        QCOMPARE(m_grabber->currentInputIndex(), indexBefore);
        QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Couldn't set input connector")), 1);
        QVERIFY2(m_log->messages().join('\n').contains(error), qPrintable(error));
    }
}

// ---------------------------------------------------------------------------
// Playback

void TestCaptureVideoDevice::playAndStopTwice()
{
    QVERIFY(open(pushedConfig()));
    QVERIFY(initializeDevice(nullptr));
    QVERIFY(m_device->isStopped());

    QSignalSpy playing(m_device.get(), &VideoDevice::playing);
    QSignalSpy stopped(m_device.get(), &VideoDevice::stopped);
    m_device->play();
    m_device->play();
    QVERIFY(playing.wait(10000));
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

void TestCaptureVideoDevice::playAndStopBeforeInitialization()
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
    QVERIFY(!m_device->isInitialized());
    QCOMPARE(playing.count() + stopped.count(), 0);
    QVERIFY(!m_grabber->isStreaming());
}

// ---------------------------------------------------------------------------
// Picture properties

void TestCaptureVideoDevice::toDeviceValue_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("expected");

    const int lowest = std::numeric_limits<int>::min();
    const int highest = std::numeric_limits<int>::max();
    QTest::newRow("middle of -10..10") << 0.5 << -10 << 10 << 0;
    QTest::newRow("above 1 is the maximum") << 1.7 << -10 << 10 << 10;
    QTest::newRow("below 0 is the minimum") << -0.2 << -10 << 10 << -10;
    QTest::newRow("half goes up: 127.5 on 0..255") << 0.5 << 0 << 255 << 128;
    QTest::newRow("rounds down below a half") << 0.3 << 0 << 255 << 77;
    QTest::newRow("not a number is 0.0") << std::numeric_limits<double>::quiet_NaN() << -10 << 10 << -10;
    QTest::newRow("maximum equals minimum") << 0.8 << 7 << 7 << 7;
    QTest::newRow("full range, top") << 1.0 << lowest << highest << highest;
    QTest::newRow("full range, bottom") << 0.0 << lowest << highest << lowest;
}

void TestCaptureVideoDevice::toDeviceValue()
{
    QFETCH(double, value);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, expected);
    QCOMPARE(CaptureDeviceWorker::toDeviceValue(value, minimum, maximum), expected);
}

void TestCaptureVideoDevice::fromDeviceValue_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<double>("expected");

    QTest::newRow("middle") << 0 << -10 << 10 << 0.5;
    QTest::newRow("minimum") << -10 << -10 << 10 << 0.0;
    QTest::newRow("maximum equals minimum") << 7 << 7 << 7 << 0.0;
    QTest::newRow("above the range is limited") << 300 << 0 << 255 << 1.0;
    QTest::newRow("below the range is limited") << -5 << 0 << 255 << 0.0;
    QTest::newRow("full range, top") << std::numeric_limits<int>::max() << std::numeric_limits<int>::min()
                                     << std::numeric_limits<int>::max() << 1.0;
}

void TestCaptureVideoDevice::fromDeviceValue()
{
    QFETCH(int, value);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(double, expected);
    QCOMPARE(CaptureDeviceWorker::fromDeviceValue(value, minimum, maximum), expected);
}

void TestCaptureVideoDevice::pictureProperties()
{
    VirtualDeviceConfig config = pushedConfig();
    //                control                   min max step default
    config.controls = {{CaptureControl::Brightness, -10, 10, 1, 3},
                       {CaptureControl::Contrast, 7, 7, 1, 7},
                       {CaptureControl::Saturation, 0, 255, 1, 51},
                       {CaptureControl::Sharpness, 0, 15, 1, 0}};
    QVERIFY(open(config, Source::Faulty));
    QVERIFY(initializeDevice(nullptr));

    // The initialization resets the device to its defaults.
    const VideoDevice::ImageProperties defaults{{VideoDevice::Saturation, 0.2},
                                                {VideoDevice::Brightness, 0.65},
                                                {VideoDevice::Contrast, 0.0},
                                                {VideoDevice::Sharpness, 0.0}};
    QCOMPARE(m_device->defaultImageProperties(), defaults);
    QCOMPARE(m_device->imageProperties(), defaults);
    const auto deviceValue = [this](CaptureControl control) {
        int value = std::numeric_limits<int>::min();
        return m_grabber->control(control, &value) ? std::numeric_limits<int>::min() : value;
    };

    m_device->setImageProperties({{VideoDevice::Brightness, 0.5},
                                  {VideoDevice::Contrast, 0.9},
                                  {VideoDevice::Saturation, 0.5},
                                  {VideoDevice::Hue, 0.2}});
    QTRY_COMPARE(m_device->imageProperties().value(VideoDevice::Brightness), 0.5);
    QCOMPARE(m_device->imageProperties().value(VideoDevice::Contrast), 0.9);
    QVERIFY(!m_device->imageProperties().contains(VideoDevice::Hue));
    QCOMPARE(deviceValue(CaptureControl::Brightness), 0);
    QCOMPARE(deviceValue(CaptureControl::Contrast), 7);
    QCOMPARE(deviceValue(CaptureControl::Saturation), 128);
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Image property is not supported: Hue")), 1);

    // Values outside 0…1 are stored limited; a failing write keeps the old
    // value. Properties are written in their order: saturation before brightness.
    m_faults->fail("setControl", ioError, 1);
    m_device->setImageProperties({{VideoDevice::Saturation, 0.9}, {VideoDevice::Brightness, 1.7}});
    QTRY_COMPARE(m_device->imageProperties().value(VideoDevice::Brightness), 1.0);
    QCOMPARE(m_device->imageProperties().value(VideoDevice::Saturation), 0.5);
    QCOMPARE(m_log->countStartingWith(QStringLiteral("VideoDevice: Couldn't set image property: Saturation")), 1);
    QCOMPARE(deviceValue(CaptureControl::Brightness), 10);
    QCOMPARE(deviceValue(CaptureControl::Saturation), 128);

    m_device->resetImageProperties();
    QTRY_COMPARE(m_device->imageProperties(), defaults);
    QCOMPARE(deviceValue(CaptureControl::Brightness), 3);
    QCOMPARE(deviceValue(CaptureControl::Saturation), 51);
}

void TestCaptureVideoDevice::propertiesWithoutControls()
{
    VirtualDeviceConfig config = pushedConfig();
    config.controls.clear();
    QVERIFY(open(config));
    QVERIFY(initializeDevice(nullptr));
    QCOMPARE(m_device->defaultImageProperties(), VideoDevice::ImageProperties());

    m_device->setImageProperties({{VideoDevice::Brightness, 0.5}});
    m_device->resetImageProperties();
    QTRY_VERIFY(m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Couldn't reset image properties")));
    const QString log = m_log->messages().join('\n');
    QVERIFY(log.contains(QStringLiteral("VideoDevice: Couldn't change image properties\n\"Error: Not supported\"")));
    QVERIFY(log.contains(QStringLiteral("VideoDevice: Couldn't reset image properties\n\"Error: Not supported\"")));
    QCOMPARE(m_device->imageProperties(), VideoDevice::ImageProperties());
    QCOMPARE(m_device->defaultImageProperties(), VideoDevice::ImageProperties());
}

// ---------------------------------------------------------------------------
// Initialization failures

void TestCaptureVideoDevice::initializationFailure_data()
{
    QTest::addColumn<QString>("call"); // of the source, failing once
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("error"); // the error logged after a failed initialization

    const QString failed = QStringLiteral("VideoDevice: Device initialization failed");
    QTest::newRow("description") << "describe" << false << failed
                                 << QStringLiteral("\"Error: %1\"").arg(QString::fromStdString(ioError.message()));
    QTest::newRow("current mode") << "currentMode" << false << failed
                                  << "\"Error: Couldn't determine default video output format\"";
    QTest::newRow("mode refused") << "setMode" << true << "VideoDevice: Error setting output format, using default"
                                  << "";
}

void TestCaptureVideoDevice::initializationFailure()
{
    QFETCH(QString, call);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QString, error);

    QVERIFY(open(pushedConfig(), Source::Faulty));
    m_faults->fail(call.toStdString(), ioError, 1);
    const VideoDeviceSettings settings = settingsFor(VideoMode(QSize(640, 480)), VideoDevice::SVideo);
    QCOMPARE(initializeDevice(&settings), ok);
    QCOMPARE(m_log->countStartingWith(message), 1);
    QCOMPARE(m_device->isInitialized(), ok);
    const auto *applied = dynamic_cast<const VideoDeviceSettings *>(m_device->settings());
    QVERIFY(applied);
    if (ok) {
        // The initialization goes on with the device's own mode.
        QCOMPARE(applied->videoMode(), VideoMode(QSize(720, 576), 25, 16));
        QCOMPARE(m_device->input(), VideoDevice::SVideo);
    } else {
        // Default settings, nothing of the initialization left.
        QCOMPARE(*applied, VideoDeviceSettings());
        QCOMPARE(m_device->input(), VideoDevice::UnknownInput);
        QCOMPARE(m_device->imageProperties(), VideoDevice::ImageProperties());
        QCOMPARE(m_log->count(error), 1);
        // The next initialization starts afresh.
        QVERIFY(initializeDevice(&settings));
        QCOMPARE(m_device->input(), VideoDevice::SVideo);
        QCOMPARE(applied->videoMode().size(), QSize(640, 480));
    }
}

// ---------------------------------------------------------------------------
// Lifecycle and threads

void TestCaptureVideoDevice::reinitializeWhilePlaying()
{
    QVERIFY(open(VirtualDeviceConfig())); // frames at 25 per second
    QVERIFY(initializeDevice(nullptr));
    VideoSink sink;
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
    QSignalSpy formatChanged(&sink, &VideoSink::frameSizeChanged);
    sink.setActive(true);
    m_device->addSink(&sink);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 10000);
    QVERIFY(m_device->isPlaying());

    // A new mode: the running stream is stopped, the mode set, and playback
    // resumes by itself because a sink is active.
    QSignalSpy playing(m_device.get(), &VideoDevice::playing);
    const VideoDeviceSettings settings = settingsFor(VideoMode(QSize(352, 288)));
    QVERIFY(initializeDevice(&settings));
    // The restart may already have been reported while the initialization was awaited.
    QTRY_VERIFY_WITH_TIMEOUT(playing.count() >= 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sink.frameSize(), QSize(352, 288), 10000);
    QCOMPARE(formatChanged.count(), 2);
    QCOMPARE(sink.device(), m_device.get());
    QString mismatch;
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), CaptureInputKind::Composite, &mismatch),
             qPrintable(mismatch));
}

void TestCaptureVideoDevice::teardownWhileFramesFlow()
{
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
        // A request still queued for the capture thread when the device goes.
        m_device->initialize(nullptr);

        m_device.reset();
        // The stream stopped before the device was gone, not later on the capture thread.
        QVERIFY(!m_grabber->isStreaming());
        QCOMPARE(sink.device(), static_cast<VideoDevice *>(nullptr));
        const quint64 produced = m_grabber->framesProduced();
        QVERIFY(!m_grabber->pushFrames(3));
        QCOMPARE(m_grabber->framesProduced(), produced);
    }
    QVERIFY(!m_log->hasMessageStartingWith(QStringLiteral("VideoDevice: Couldn't")));
}

void TestCaptureVideoDevice::capabilitiesBehindQueuedInitialization()
{
    QVERIFY(open(VirtualDeviceConfig()));
    Watchdog watchdog(60, "capabilities() behind a queued initialization");
    QSignalSpy initialized(m_device.get(), &Device::initialized);
    VideoDeviceCapabilities capabilities;
    {
        CaptureThreadBlocker blocker;
        m_device->initialize(nullptr);
        blocker.releaseOnNextPost(); // the gathering request, queued behind the initialization
        capabilities = m_device->capabilities();
    }
    QCOMPARE(capabilities.videoModes().size(), 5);
    QVERIFY(initialized.wait(10000));
    QCOMPARE(initialized.at(0).at(0).toBool(), true);
}

void TestCaptureVideoDevice::sinkActivityDuringReinitialization()
{
    // The device lock and the worker's lock meet on every thread involved: the
    // capture thread finishing an initialization, a sink's owner changing its
    // activity, and the streaming thread delivering frames.
    QVERIFY(open(VirtualDeviceConfig()));
    QVERIFY(initializeDevice(nullptr));
    Watchdog watchdog(120, "sink activity during re-initializations");

    VideoSink sink;
    m_device->addSink(&sink);
    std::atomic<bool> done{false};
    VideoDevice *const device = m_device.get();
    std::unique_ptr<QThread> toggler(QThread::create([&sink, &done, device] {
        bool active = false;
        while (!done) {
            active = !active;
            sink.setActive(active);
            // Every change of activity is a playback request the capture thread
            // carries out in turn; the next change waits until the device has
            // followed this one (an initialization in between ends with the
            // device playing exactly when the sink is active), so requests never
            // pile up ahead of the initializations, however slow the machine.
            while (!done && device->isPlaying() != active)
                QThread::yieldCurrentThread();
        }
        sink.setActive(true);
    }));
    toggler->start();

    QSignalSpy initialized(m_device.get(), &Device::initialized);
    for (int round = 0; round < 20; ++round) {
        m_device->initialize(nullptr);
        QVERIFY(initialized.wait(10000));
        QCOMPARE(initialized.last().at(0).toBool(), true);
    }
    done = true;
    QVERIFY(toggler->wait(30000));
    QTRY_VERIFY_WITH_TIMEOUT(m_device->isPlaying(), 10000); // the sink ended active
    m_device->removeSink(&sink);
}

QTEST_GUILESS_MAIN(TestCaptureVideoDevice)
#include "tst_capturevideodevice.moc"
