#include "cameramanager.h"
#include "device/videosink.h"
#include "fakedevices.h"
#include "settings.h"

#include "common/utils.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using Entry = FakeDeviceManager::Entry;

class TestCameraManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noGrabberAtStart();
    void grabberChoice_data();
    void grabberChoice();
    void startsWithStoredModeAndCamera();
    void initializationFailure();
    void creationFailsDuringPlugBurst();
    void oneInputGrabber_data();
    void oneInputGrabber();
    void switchingCameraAppliesStoredValues();
    void failedRoutingKeepsDeviceCamera();
    void reinitializationRestoresPicture();
    void sameCameraDoesNothing();
    void switchToNextCamera();
    void quickChangesAreBatched();
    void pendingChangeStaysWithOldCamera();
    void imagePropertiesOverlay();
    void replugAttachesSinksAgain();
    void sinkLeavesRegisterBeforeItsEnd();

private:
    // A camera manager on a fake device manager holding `entries`, ready on its first camera.
    CameraManager *makeReady(const QList<Entry> &entries = {{"USB 2861 Video"}});

    FakeDeviceManager *m_devices = nullptr;
    CameraManager *m_manager = nullptr;
};

void TestCameraManager::initTestCase()
{
    QCoreApplication::setApplicationName("Lumivane");
    QVERIFY(utils::createDataDirectory());
    qRegisterMetaType<VideoDevice::ImageProperties>();
}

void TestCameraManager::init()
{
    QFile::remove(Settings::filePath());
    m_devices = new FakeDeviceManager;
}

void TestCameraManager::cleanup()
{
    delete m_manager; // owns the device manager
    m_manager = nullptr;
    m_devices = nullptr;
}

CameraManager *TestCameraManager::makeReady(const QList<Entry> &entries)
{
    m_devices->entries = entries;
    m_manager = new CameraManager(nullptr, m_devices);
    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    changed.wait(2000);
    return m_manager;
}

void TestCameraManager::noGrabberAtStart()
{
    m_devices->entries = {{"Some Webcam"}, {"USB 2860 Video"}};
    m_manager = new CameraManager(nullptr, m_devices);
    QCOMPARE(m_devices->createCount, 0);
    // Heard by whoever connects right after construction, as the application does.
    QSignalSpy unavailable(m_manager, &CameraManager::deviceUnavailable);
    QVERIFY(unavailable.wait(2000));
    QCOMPARE(unavailable.count(), 1);
    m_devices->setEntries({{"Another Webcam"}});
    QCOMPARE(unavailable.count(), 1); // only once, at start-up
    QVERIFY(!m_manager->isDeviceAvailable());
    QCOMPARE(m_manager->cameraCount(), 0);

    QTest::ignoreMessage(QtDebugMsg, "CameraManager: No device available");
    m_manager->setCurrentCameraIndex(1);
    QCOMPARE(m_manager->currentCameraIndex(), -1);
}

void TestCameraManager::grabberChoice_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("preferred name wins over order")
        << QStringList{"USB 2861 Video", "WDM 2861 Capture"} << "WDM 2861 Capture";
    QTest::newRow("middle name") << QStringList{"USB 2861 Video", "USB 2861 Device"} << "USB 2861 Device";
    QTest::newRow("only the lowest") << QStringList{"Webcam", "USB 2861 Video"} << "USB 2861 Video";
    QTest::newRow("near miss never used") << QStringList{"USB 2860 Video", "usb 2861 video "} << "";
}

void TestCameraManager::grabberChoice()
{
    QFETCH(QStringList, names);
    QFETCH(QString, chosen);
    for (const QString &name : names)
        m_devices->entries.append({name});
    m_manager = new CameraManager(nullptr, m_devices);
    if (chosen.isEmpty()) {
        QCOMPARE(m_devices->createCount, 0);
    } else {
        QCOMPARE(m_devices->createCount, 1);
        QCOMPARE(m_devices->lastDevice->deviceInfo().name(), chosen);
    }
}

void TestCameraManager::startsWithStoredModeAndCamera()
{
    {
        Settings settings;
        settings.setVideoModeIndex(1);
        settings.setCameraIndex(1);
        settings.setCameraBrightness(1, 0.75);
    }
    m_devices->entries = {{"USB 2861 Video"}};
    m_manager = new CameraManager(nullptr, m_devices);
    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    QVERIFY(changed.wait(2000));
    QCOMPARE(changed.first().first().toInt(), 1);

    FakeVideoDevice *device = m_devices->lastDevice;
    QCOMPARE(device->initializeCalls.size(), 1);
    QCOMPARE(device->initializeCalls.first().videoMode().size(), QSize(640, 480));
    QCOMPARE(device->initializeCalls.first().input(), VideoDevice::SVideo);
    QCOMPARE(m_manager->cameraCount(), 2);
    QCOMPARE(m_manager->currentCameraIndex(), 1);
    QCOMPARE(m_manager->activeCameraIndex(), 1);
    QCOMPARE(device->imageProperties().value(VideoDevice::Brightness), 0.75);
    QCOMPARE(device->imageProperties().value(VideoDevice::Hue), 0.25); // device default
    // The camera of the initialised input is selected as any other.
    QCOMPARE(device->setInputCalls, QList<VideoDevice::Input>{VideoDevice::SVideo});

    // An out-of-range stored mode leaves the choice to the device.
    Settings().setVideoModeIndex(7);
    m_manager->updateDeviceSettings();
    QCOMPARE(device->initializeCalls.size(), 2);
    QVERIFY(!device->initializeCalls.last().videoMode().size().isValid());
}

void TestCameraManager::initializationFailure()
{
    m_devices->entries = {{"USB 2861 Video"}};
    m_manager = new CameraManager(nullptr, m_devices);
    QPointer<FakeVideoDevice> device = m_devices->lastDevice;
    device->initializeSucceeds = false;
    m_manager->updateDeviceSettings(); // the constructor's request may already be queued as a success
    QSignalSpy unavailable(m_manager, &CameraManager::deviceUnavailable);
    QTest::ignoreMessage(QtWarningMsg, "CameraManager: Device initialization failed");
    QVERIFY(unavailable.wait(2000));
    QVERIFY(!m_manager->isDeviceAvailable());
    QTRY_VERIFY(device.isNull()); // deleted later by the event loop

    // The next device list round tries again.
    m_devices->setEntries({{"USB 2861 Video"}});
    QCOMPARE(m_devices->createCount, 2);
}

void TestCameraManager::creationFailsDuringPlugBurst()
{
    // The lookup finds the grabber, but a re-enumeration queued by the next plug
    // event made the record stale before the creation: not now, the
    // re-enumeration's devicesChanged() brings the device.
    Settings().setCameraBrightness(0, 0.75);
    m_devices->entries = {{"USB 2861 Video"}};
    m_devices->creationFailures = 1;
    QTest::ignoreMessage(QtWarningMsg, "DeviceManager: Invalid or obsolete device info");
    QTest::ignoreMessage(QtDebugMsg, "CameraManager: Device not available yet: \"USB 2861 Video\"");
    m_manager = new CameraManager(nullptr, m_devices);
    QSignalSpy unavailable(m_manager, &CameraManager::deviceUnavailable);
    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    QCOMPARE(m_devices->createCount, 1);
    QVERIFY(!m_manager->isDeviceAvailable());
    QCOMPARE(m_manager->cameraCount(), 0);

    m_devices->setEntries({{"USB 2861 Video"}});
    QCOMPARE(m_devices->createCount, 2);
    QVERIFY(changed.wait(2000));
    QCOMPARE(changed.first().first().toInt(), 0);
    QCOMPARE(m_devices->lastDevice->imageProperties().value(VideoDevice::Brightness), 0.75);
    QCOMPARE(unavailable.count(), 0); // a grabber was there all along
}

void TestCameraManager::oneInputGrabber_data()
{
    QTest::addColumn<int>("inputs");
    QTest::newRow("composite only") << int(VideoDevice::Composite);
    QTest::newRow("no input at all") << int(VideoDevice::UnknownInput);
}

void TestCameraManager::oneInputGrabber()
{
    QFETCH(int, inputs);
    makeReady({{"USB 2861 Video", VideoDevice::Inputs(inputs)}});
    QCOMPARE(m_manager->cameraCount(), 1);
    FakeVideoDevice *device = m_devices->lastDevice;
    device->setInputCalls.clear();
    QTest::ignoreMessage(QtWarningMsg, "CameraManager: Setting default device input");
    m_manager->setCurrentCameraIndex(1);
    QVERIFY(device->setInputCalls.isEmpty());
    QCOMPARE(m_manager->currentCameraIndex(), 0); // the device's composite input decides
}

void TestCameraManager::switchingCameraAppliesStoredValues()
{
    Settings().setCameraHue(1, 0.2);
    makeReady();
    FakeVideoDevice *device = m_devices->lastDevice;
    QCOMPARE(m_manager->activeCameraIndex(), 0);
    device->setImagePropertiesCalls.clear();
    device->setInputCalls.clear();

    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    m_manager->setCurrentCameraIndex(1);
    QCOMPARE(device->setInputCalls, QList<VideoDevice::Input>{VideoDevice::SVideo});
    QCOMPARE(device->setImagePropertiesCalls.size(), 1);
    const VideoDevice::ImageProperties given = device->setImagePropertiesCalls.first();
    QCOMPARE(given.value(VideoDevice::Hue), 0.2);
    QCOMPARE(given.value(VideoDevice::Contrast), 0.25);
    QCOMPARE(given.size(), 5);
    QCOMPARE(m_manager->activeCameraIndex(), 0); // until the device confirms
    QVERIFY(changed.wait(2000));
    QCOMPARE(changed.first().first().toInt(), 1);
    QCOMPARE(m_manager->activeCameraIndex(), 1);
}

void TestCameraManager::failedRoutingKeepsDeviceCamera()
{
    {
        Settings settings;
        settings.setCameraHue(0, 0.3);
        settings.setCameraHue(1, 0.9);
    }
    makeReady();
    FakeVideoDevice *device = m_devices->lastDevice;
    QCOMPARE(m_manager->activeCameraIndex(), 0);
    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    QSignalSpy routed(device, &VideoDevice::inputChanged);

    // The S-Video input cannot be routed: the device stays on composite.
    device->routingFailures = 1;
    m_manager->setCurrentCameraIndex(1);
    QCOMPARE(device->imageProperties().value(VideoDevice::Hue), 0.9); // given before the outcome is known
    m_manager->setImageProperty(VideoDevice::Contrast, 0.7);          // made while camera 1 was current
    QTest::ignoreMessage(QtDebugMsg, "CameraManager: Input routing failed, current camera index: 0");
    QVERIFY(routed.wait(2000));
    QCOMPARE(routed.first().first().toBool(), false);

    QCOMPARE(device->input(), VideoDevice::Composite);
    QCOMPARE(m_manager->currentCameraIndex(), 0);
    QCOMPARE(m_manager->activeCameraIndex(), 0);
    QCOMPARE(changed.count(), 0);
    // The picture is the shown camera's again; the change went to the camera it was made on.
    QCOMPARE(device->imageProperties().value(VideoDevice::Hue), 0.3);
    QCOMPARE(device->imageProperties().value(VideoDevice::Contrast), 0.25);
    QCOMPARE(Settings().cameraContrast(1), 0.7);
    QCOMPARE(Settings().cameraContrast(0), -1.0);

    // Asking for camera 1 again tries again.
    m_manager->setCurrentCameraIndex(1);
    QCOMPARE(device->setInputCalls,
             (QList<VideoDevice::Input>{VideoDevice::Composite, VideoDevice::SVideo, VideoDevice::SVideo}));
    QVERIFY(changed.wait(2000));
    QCOMPARE(changed.first().first().toInt(), 1);
    QCOMPARE(m_manager->currentCameraIndex(), 1);
    QCOMPARE(device->imageProperties().value(VideoDevice::Hue), 0.9);
    QCOMPARE(device->imageProperties().value(VideoDevice::Contrast), 0.7);
}

void TestCameraManager::reinitializationRestoresPicture()
{
    // A new video mode initialises the device again, which starts from its
    // default picture; the current camera's stored picture must come back.
    Settings().setCameraSaturation(1, 0.6);
    makeReady();
    m_manager->setCurrentCameraIndex(1);
    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    QVERIFY(changed.wait(2000));
    m_manager->setImageProperty(VideoDevice::Brightness, 0.8);
    FakeVideoDevice *device = m_devices->lastDevice;
    QTRY_COMPARE_WITH_TIMEOUT(device->imageProperties().value(VideoDevice::Brightness), 0.8, 2000);

    Settings().setCameraIndex(1); // the device comes back on the same input
    QSignalSpy initialized(device, &Device::initialized);
    m_manager->updateDeviceSettings();
    QVERIFY(initialized.wait(2000)); // the manager handled it first (connected first)
    QCOMPARE(initialized.first().first().toBool(), true);
    QCOMPARE(m_manager->currentCameraIndex(), 1);
    const VideoDevice::ImageProperties values = device->imageProperties();
    QCOMPARE(values.value(VideoDevice::Saturation), 0.6);
    QCOMPARE(values.value(VideoDevice::Brightness), 0.8);
    QCOMPARE(values.value(VideoDevice::Hue), 0.25); // never stored: the device default
    QCOMPARE(changed.count(), 1);                   // the same camera is not announced again
}

void TestCameraManager::sameCameraDoesNothing()
{
    makeReady();
    FakeVideoDevice *device = m_devices->lastDevice;
    device->setImagePropertiesCalls.clear();
    device->setInputCalls.clear();
    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    m_manager->setCurrentCameraIndex(0);
    QVERIFY(device->setImagePropertiesCalls.isEmpty());
    QVERIFY(device->setInputCalls.isEmpty());
    QVERIFY(!changed.wait(100));
}

void TestCameraManager::switchToNextCamera()
{
    makeReady();
    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    m_manager->switchToNextCamera();
    QVERIFY(changed.wait(2000));
    m_manager->switchToNextCamera();
    QVERIFY(changed.wait(2000));
    QCOMPARE(changed.at(0).first().toInt(), 1);
    QCOMPARE(changed.at(1).first().toInt(), 0);
}

void TestCameraManager::quickChangesAreBatched()
{
    makeReady();
    FakeVideoDevice *device = m_devices->lastDevice;
    device->setImagePropertiesCalls.clear();
    for (int i = 1; i <= 10; ++i) {
        m_manager->setImageProperty(VideoDevice::Brightness, i / 10.0);
        m_manager->setImageProperty(VideoDevice::Hue, 1.0 - i / 20.0);
    }
    QVERIFY(device->setImagePropertiesCalls.isEmpty());
    QCOMPARE(Settings().cameraBrightness(0), -1.0); // nothing written yet
    QCOMPARE(m_manager->imageProperties().value(VideoDevice::Brightness), 1.0);

    QTRY_COMPARE_WITH_TIMEOUT(device->setImagePropertiesCalls.size(), 1, 2000);
    const VideoDevice::ImageProperties applied = device->setImagePropertiesCalls.first();
    QCOMPARE(applied.size(), 2);
    QCOMPARE(applied.value(VideoDevice::Brightness), 1.0);
    QCOMPARE(applied.value(VideoDevice::Hue), 0.5);
    Settings settings;
    QCOMPARE(settings.cameraBrightness(0), 1.0);
    QCOMPARE(settings.cameraHue(0), 0.5);
    QCOMPARE(settings.cameraContrast(0), -1.0);
    QTest::qWait(CameraManager::kApplyInterval + 100); // the window closed once only
    QCOMPARE(device->setImagePropertiesCalls.size(), 1);
}

void TestCameraManager::pendingChangeStaysWithOldCamera()
{
    makeReady();
    m_manager->setImageProperty(VideoDevice::Saturation, 0.9);
    m_manager->setCurrentCameraIndex(1);
    Settings settings;
    QCOMPARE(settings.cameraSaturation(0), 0.9);
    QCOMPARE(settings.cameraSaturation(1), -1.0);
    // The device got the change first, then camera 1's values.
    FakeVideoDevice *device = m_devices->lastDevice;
    QCOMPARE(device->setImagePropertiesCalls.last().value(VideoDevice::Saturation), 0.25);
}

void TestCameraManager::imagePropertiesOverlay()
{
    m_manager = new CameraManager(nullptr, m_devices); // no device
    m_manager->setImageProperty(VideoDevice::Contrast, 0.1);
    const VideoDevice::ImageProperties values = m_manager->imageProperties();
    QCOMPARE(values.size(), 5);
    QCOMPARE(values.value(VideoDevice::Contrast), 0.1);
    QCOMPARE(values.value(VideoDevice::Hue), 0.5);
    QVERIFY(m_manager->defaultImageProperties().isEmpty());
    QVERIFY(m_manager->videoModes().isEmpty());
}

void TestCameraManager::replugAttachesSinksAgain()
{
    makeReady();
    VideoSink sink;
    sink.setActive(true);
    auto *doomed = new VideoSink;
    m_manager->addVideoSink(&sink);
    m_manager->addVideoSink(doomed);
    m_manager->addVideoSink(nullptr);
    delete doomed;

    QSignalSpy unavailable(m_manager, &CameraManager::deviceUnavailable);
    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    QPointer<FakeVideoDevice> oldDevice = m_devices->lastDevice;
    m_devices->setEntries({});
    QCOMPARE(unavailable.count(), 1);
    QVERIFY(!m_manager->isDeviceAvailable());
    QTRY_VERIFY(oldDevice.isNull());

    m_devices->setEntries({{"USB 2861 Video"}});
    QVERIFY(changed.wait(2000));
    QCOMPARE(changed.last().first().toInt(), 0); // same camera, announced again

    // The surviving sink is attached to the new device and receives its frames.
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
    m_devices->lastDevice->deliverFrame(QByteArray(4 * 4 * 4, '\x7f'), QSize(4, 4));
    QVERIFY(frames.wait(2000));
    QVERIFY(m_devices->lastDevice->isPlaying());
}

namespace {

/// A one-way hand-shake between two threads.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_opened.wait(guard, [this] { return m_open; });
    }
    /// False when `seconds` pass first.
    bool wait(int seconds)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_opened.wait_for(guard, std::chrono::seconds(seconds), [this] { return m_open; });
    }

private:
    std::mutex m_lock; // guards m_open
    std::condition_variable m_opened;
    bool m_open = false;
};

} // namespace

void TestCameraManager::sinkLeavesRegisterBeforeItsEnd()
{
    // A web connection's sink ends on its own thread while the GUI thread plugs
    // the grabber in again. The sink's end is held at the point where it
    // detaches from the old device (which it stops); by then it must be out of
    // the register, or the new device is handed a sink that is being torn down
    // (here: the GUI thread would wait on the dying sink's lock for ever).
    makeReady();
    QPointer<FakeVideoDevice> oldDevice = m_devices->lastDevice;
    Gate stopping, released;
    oldDevice->onStop = [&] {
        stopping.open();
        released.wait();
    };

    Gate registered, end;
    std::unique_ptr<QThread> owner(QThread::create([&] {
        auto *sink = new VideoSink;
        sink->setActive(true);
        m_manager->addVideoSink(sink); // attached at once: the old device plays
        registered.open();
        end.wait();
        delete sink;
    }));
    owner->setObjectName(QStringLiteral("connection"));
    owner->start();
    registered.wait();
    QVERIFY(oldDevice->isPlaying());
    end.open();
    QVERIFY2(stopping.wait(30), "the sink's end did not reach its device");

    // Unplugged and plugged in again while the sink is half gone.
    std::thread guard([&] {
        if (!released.wait(30))
            qFatal("CameraManager: attaching sinks to a new device waited on a dying sink");
    });
    m_devices->setEntries({});
    m_devices->setEntries({{"USB 2861 Video"}});
    QVERIFY(m_devices->lastDevice != oldDevice);
    QCOMPARE(m_devices->createCount, 2);
    released.open();
    guard.join();
    QVERIFY(owner->wait(30000));
    if (oldDevice)
        oldDevice->onStop = nullptr;

    // The new device works on without the sink.
    QSignalSpy changed(m_manager, &CameraManager::cameraIndexChanged);
    QVERIFY(changed.wait(2000));
    m_devices->lastDevice->deliverFrame(QByteArray(4 * 4 * 4, '\x7f'), QSize(4, 4));
    QVERIFY(!m_devices->lastDevice->isPlaying()); // no active sink attached
}

QTEST_GUILESS_MAIN(TestCameraManager)
#include "tst_cameramanager.moc"
