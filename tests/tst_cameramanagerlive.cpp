// The camera manager on the real capture stack: the capture device manager,
// the capture thread and the virtual grabber.
#include "cameramanager.h"
#include "capture/capturedevicemanager.h"
#include "capture/virtual/virtualgrabber.h"
#include "device/videosink.h"
#include "settings.h"
#include "sound/camerasound.h"

#include "common/utils.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kWait = 10000;

/// The device manager of the application, over the virtual grabber.
DeviceManager *virtualDevices()
{
    return new CaptureDeviceManager({&VirtualGrabber::instance()});
}

// Whether the frame shows the input's test picture at a few points of its upper part.
bool showsInput(const VideoSink &sink, CaptureInputKind inputType)
{
    const QByteArray frame = sink.frameData();
    const QSize size = sink.frameSize();
    if (frame.size() < size.width() * size.height() * 4)
        return false;
    for (int gx = 1; gx < 8; gx += 2) {
        const int x = gx * size.width() / 8;
        const int y = size.height() / 4;
        const quint32 expected = VirtualDevice::patternColour(inputType, x, y, size.width(), size.height());
        const auto *p = reinterpret_cast<const uchar *>(frame.constData())
            + (std::size_t(size.height() - 1 - y) * size.width() + x) * 4; // bottom-up rows
        const int channels[3] = {p[0], p[1], p[2]};                        // blue, green, red
        for (int c = 0; c < 3; ++c) {
            if (std::abs(channels[c] - int((expected >> (8 * c)) & 0xff)) > 16)
                return false;
        }
    }
    return true;
}

} // namespace

class TestCameraManagerLive : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void livePictureFollowsCameraAndSurvivesReplug();
    void webThreadsSwitchCameras();
    void sharedSoundFollowsReplug();
};

void TestCameraManagerLive::initTestCase()
{
    QCoreApplication::setApplicationName("Lumivane");
    QVERIFY(utils::createDataDirectory());
    QFile::remove(Settings::filePath());
    Settings().setCameraIndex(0);
    VirtualGrabber::instance().enable();
}

void TestCameraManagerLive::cleanup()
{
    VirtualGrabber::instance().reset();
}

void TestCameraManagerLive::livePictureFollowsCameraAndSurvivesReplug()
{
    CameraManager manager(nullptr, virtualDevices());
    QSignalSpy changed(&manager, &CameraManager::cameraIndexChanged);
    QSignalSpy unavailable(&manager, &CameraManager::deviceUnavailable);
    QVERIFY(changed.wait(kWait));
    QCOMPARE(changed.last().first().toInt(), 0);
    QCOMPARE(manager.cameraCount(), 2);
    QVERIFY(manager.videoModes().size() >= 5);

    VideoSink sink;
    manager.addVideoSink(&sink);
    sink.setActive(true);
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
    QVERIFY(frames.wait(kWait));
    QCOMPARE(sink.frameSize(), QSize(720, 576)); // the device's default mode
    QTRY_VERIFY_WITH_TIMEOUT(showsInput(sink, CaptureInputKind::Composite), kWait);

    // The second camera is the S-Video input with its own picture.
    manager.setCurrentCameraIndex(1);
    QVERIFY(changed.wait(kWait));
    QCOMPARE(changed.last().first().toInt(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(showsInput(sink, CaptureInputKind::SVideo), kWait);
    QVERIFY(!showsInput(sink, CaptureInputKind::Composite));

    // Unplugged: the manager lets go of the device.
    const auto devices = VirtualGrabber::instance().devices();
    QCOMPARE(int(devices.size()), 1);
    VirtualGrabber::instance().unplug(devices.front());
    QVERIFY(unavailable.wait(kWait));
    QVERIFY(!manager.isDeviceAvailable());

    // Plugged in again: a new device, the same sink attached, the camera announced again.
    changed.clear();
    VirtualGrabber::instance().plug();
    QVERIFY(changed.wait(kWait));
    QCOMPARE(changed.last().first().toInt(), 0); // "CameraIndex" still holds the start camera
    frames.clear();
    QVERIFY(frames.wait(kWait));
    QTRY_VERIFY_WITH_TIMEOUT(showsInput(sink, CaptureInputKind::Composite), kWait);
}

void TestCameraManagerLive::sharedSoundFollowsReplug()
{
    // While someone listens, the device's sound follows the device: it stops
    // with an unplug and starts again on the replugged device, with the
    // listener kept.
    VirtualGrabber::instance().enable();
    CameraManager manager(nullptr, virtualDevices());
    QSignalSpy changed(&manager, &CameraManager::cameraIndexChanged);
    QSignalSpy unavailable(&manager, &CameraManager::deviceUnavailable);
    QVERIFY(changed.wait(kWait));
    sound::CameraSound shared(&manager);
    std::atomic<int> chunks{0};
    QVERIFY(shared.acquire()); // the virtual grabber's beeps
    shared.addListener([&chunks](const sound::SoundChunk &) { ++chunks; });
    QTRY_VERIFY_WITH_TIMEOUT(chunks > 0, kWait);

    VirtualGrabber::instance().unplug(VirtualGrabber::instance().devices().front());
    QVERIFY(unavailable.wait(kWait));
    // The capture was stopped (and its thread joined) as the news came.
    const int atUnplug = chunks;
    QTest::qWait(200);
    QCOMPARE(int(chunks), atUnplug);

    changed.clear();
    VirtualGrabber::instance().plug();
    QVERIFY(changed.wait(kWait));
    QTRY_VERIFY_WITH_TIMEOUT(chunks > atUnplug + 5, kWait);
    shared.release();
}

void TestCameraManagerLive::webThreadsSwitchCameras()
{
    VirtualGrabber::instance().enable();
    CameraManager manager(nullptr, virtualDevices());
    QSignalSpy changed(&manager, &CameraManager::cameraIndexChanged);
    QVERIFY(changed.wait(kWait));

    // Connection threads use the manager while the GUI thread runs it.
    std::atomic<int> running{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&manager, &running, t] {
            for (int i = 0; i < 50; ++i) {
                manager.setCurrentCameraIndex((t + i) % 2);
                manager.setImageProperty(VideoDevice::Brightness, (i % 10) / 10.0);
                if (manager.cameraCount() != 2 || manager.currentCameraIndex() < 0)
                    qFatal("CameraManager: inconsistent state seen from a connection thread");
            }
            --running;
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(running.load(), 0, kWait);
    for (std::thread &thread : threads)
        thread.join();

    // Whatever the interleaving, the device ends on the camera last asked for.
    const int last = manager.currentCameraIndex();
    QTRY_COMPARE_WITH_TIMEOUT(manager.activeCameraIndex(), last, kWait);
}

QTEST_GUILESS_MAIN(TestCameraManagerLive)
#include "tst_cameramanagerlive.moc"
