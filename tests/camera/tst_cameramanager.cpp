#include "cameramanager.h"
#include "device/videosink.h"
#include "fakedevices.h"
#include "settings.h"

#include "common/utils.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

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
    void oneInputGrabber_data();
    void oneInputGrabber();
    void switchingCameraAppliesStoredValues();
    void sameCameraDoesNothing();
    void switchToNextCamera();
    void quickChangesAreBatched();
    void pendingChangeStaysWithOldCamera();
    void imagePropertiesOverlay();
    void replugAttachesSinksAgain();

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
    // The constructor already announced the missing grabber; later rounds stay quiet.
    QCOMPARE(m_devices->createCount, 0);
    QSignalSpy unavailable(m_manager, &CameraManager::deviceUnavailable);
    m_devices->setEntries({{"Another Webcam"}});
    QCOMPARE(unavailable.count(), 0); // only once, at start-up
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

QTEST_GUILESS_MAIN(TestCameraManager)
#include "tst_cameramanager.moc"
