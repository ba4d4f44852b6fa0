// The whole capture side on the virtual grabber: the device manager finds the
// grabber, a video device created from it initialises and feeds live BGRA
// frames of the selected input to its sinks, picture controls and mode changes
// reach the pixels, and unplugging and replugging the grabber is reflected in
// the device list.

#include "sinkpicture.h"
#include "support/logcapture.h"

#include "capture/capturedevicemanager.h"
#include "capture/virtual/virtualgrabber.h"
#include "device/videodevice.h"
#include "device/videodevicesettings.h"
#include "device/videosink.h"

#include <QtTest>

#include <linux/videodev2.h>

#include <memory>

namespace {

const QString grabberName = QStringLiteral("USB 2861 Video"); // the default device's

/// A manager over the virtual grabber.
std::unique_ptr<CaptureDeviceManager> virtualManager()
{
    return std::make_unique<CaptureDeviceManager>(std::vector<CaptureDriver *>{&VirtualGrabber::instance()});
}

/// The video device of the grabber named `name`, or null.
VideoDevice *createDevice(DeviceManager &manager, const QString &name = grabberName)
{
    return qobject_cast<VideoDevice *>(manager.createDevice(manager.findDevice(name, Device::Video)));
}

/// Initializes `device` and waits for the outcome.
bool initializeDevice(VideoDevice &device, const VideoDeviceSettings *settings)
{
    QSignalSpy initialized(&device, &Device::initialized);
    device.initialize(settings);
    return initialized.wait(10000) && initialized.at(0).at(0).toBool();
}

} // namespace

class TestCaptureEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(LogCapture::PassOn); }
    void cleanupTestCase() { m_log.reset(); }
    void init()
    {
        VirtualGrabber::instance().reset();
        VirtualGrabber::instance().enable(false);
        m_log->clear();
    }
    void cleanup() { VirtualGrabber::instance().reset(); }

    void liveCaptureAndHotPlug();
    void sinkShowsSelectedInput();
    void liveFramesReachEverySink();

private:
    std::unique_ptr<LogCapture> m_log;
};

void TestCaptureEndToEnd::liveCaptureAndHotPlug()
{
    VirtualGrabber::instance().enable(); // plugs the default two-input grabber
    std::unique_ptr<CaptureDeviceManager> manager = virtualManager();
    const DeviceInfo info = manager->findDevice(grabberName, Device::Video);
    QCOMPARE(info.type(), Device::Video);
    QCOMPARE(info.description(), QStringLiteral("Virtual grabber"));

    std::unique_ptr<VideoDevice> device(qobject_cast<VideoDevice *>(manager->createDevice(info)));
    QVERIFY(device);
    VideoDeviceSettings settings;
    settings.setInput(VideoDevice::SVideo);
    QVERIFY(initializeDevice(*device, &settings));
    QVERIFY(device->isInitialized());
    QCOMPARE(device->input(), VideoDevice::SVideo);

    VideoSink sink;
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
    sink.setActive(true);
    device->addSink(&sink);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 10000);
    QCOMPARE(sink.frameSize(), QSize(720, 576));
    QString mismatch;
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), CaptureInputKind::SVideo, &mismatch),
             qPrintable(mismatch));
    QVERIFY(device->isPlaying());

    // Switching to the composite input changes the picture (frames taken
    // before the switch may still be on their way).
    QSignalSpy inputChanged(device.get(), &VideoDevice::inputChanged);
    device->setInput(VideoDevice::Composite);
    QVERIFY(inputChanged.wait(10000));
    QCOMPARE(inputChanged.at(0).at(0).toBool(), true);
    QTRY_VERIFY2_WITH_TIMEOUT(
        showsPattern(sink.frameData(), sink.frameSize(), CaptureInputKind::Composite, &mismatch),
        qPrintable(mismatch), 10000);

    // Unplugged: the list no longer holds the grabber.
    QSignalSpy changed(manager.get(), &DeviceManager::devicesChanged);
    VirtualGrabber::instance().unplug(VirtualGrabber::instance().devices().front());
    QVERIFY(changed.wait(10000));
    QCOMPARE(manager->findDevice(grabberName).type(), Device::Any);
    QCOMPARE(manager->deviceCount(Device::Video), 0);
    device.reset(); // the sink is detached, the stream is gone
    QCOMPARE(sink.device(), static_cast<VideoDevice *>(nullptr));

    // Plugged in again: found again under a fresh id, and live again.
    VirtualGrabber::instance().plug();
    QVERIFY(changed.wait(10000));
    const DeviceInfo again = manager->findDevice(grabberName, Device::Video);
    QCOMPARE(again.type(), Device::Video);
    QVERIFY(again.id() != info.id());
    device.reset(qobject_cast<VideoDevice *>(manager->createDevice(again)));
    QVERIFY(device);
    QVERIFY(initializeDevice(*device, &settings));
    const int before = frames.count();
    device->addSink(&sink);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= before + 2, 10000);
    QCOMPARE(sink.device(), device.get());
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), CaptureInputKind::SVideo, &mismatch),
             qPrintable(mismatch));
}

void TestCaptureEndToEnd::sinkShowsSelectedInput()
{
    // Frames only when pushed, so every step knows which frame the sink shows.
    VirtualDeviceConfig config;
    config.timed = false;
    const std::shared_ptr<VirtualDevice> grabber = VirtualGrabber::instance().plug(config);
    std::unique_ptr<CaptureDeviceManager> manager = virtualManager();
    std::unique_ptr<VideoDevice> device(createDevice(*manager));
    QVERIFY(device);
    QVERIFY(initializeDevice(*device, nullptr));

    VideoSink sink;
    QSignalSpy sizeChanges(&sink, &VideoSink::frameSizeChanged);
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
    sink.setActive(true);
    device->addSink(&sink);
    QTRY_VERIFY(device->isPlaying()); // the first active sink starts playback
    QVERIFY(grabber->isStreaming());

    // Composite: colour bars, the last one black.
    QVERIFY(grabber->pushFrames(1));
    QTRY_COMPARE(frames.count(), 1);
    QCOMPARE(sizeChanges.count(), 1);
    QCOMPARE(sink.frameSize(), QSize(720, 576));
    QCOMPARE(sink.frameData().size(), 720 * 576 * 4);
    QString mismatch;
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), CaptureInputKind::Composite, &mismatch),
             qPrintable(mismatch));
    const int blackBarX = 15 * 720 / 16;
    QVERIFY(luma(pixelAt(sink.frameData(), sink.frameSize(), blackBarX, 100)) < 10);

    // S-Video: the other picture.
    QSignalSpy inputChanged(device.get(), &VideoDevice::inputChanged);
    device->setInput(VideoDevice::SVideo);
    QVERIFY(inputChanged.wait(10000));
    QCOMPARE(inputChanged.at(0).at(0).toBool(), true);
    QVERIFY(grabber->pushFrames(1));
    QTRY_COMPARE(frames.count(), 2);
    QCOMPARE(sizeChanges.count(), 1); // same size
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), CaptureInputKind::SVideo, &mismatch),
             qPrintable(mismatch));
    QVERIFY(!showsPattern(sink.frameData(), sink.frameSize(), CaptureInputKind::Composite, &mismatch));

    // Picture properties change the pixels: the black bar lightens.
    device->setInput(VideoDevice::Composite);
    QVERIFY(inputChanged.wait(10000));
    device->setImageProperties({{VideoDevice::Brightness, 1.0}});
    QTRY_COMPARE(device->imageProperties().value(VideoDevice::Brightness), 1.0);
    QVERIFY(grabber->pushFrames(1));
    QTRY_COMPARE(frames.count(), 3);
    QVERIFY(luma(pixelAt(sink.frameData(), sink.frameSize(), blackBarX, 100)) > 50);
    device->resetImageProperties();
    QTRY_COMPARE(device->imageProperties(), device->defaultImageProperties());

    // A frame shorter than its mode says is dropped; the stream goes on.
    grabber->truncateNextFrame(720 * 576 * 2 - 1); // YUYV: two bytes a pixel
    QVERIFY(grabber->pushFrames(2));
    QTRY_COMPARE(frames.count(), 4);
    QCOMPARE(sink.frameData().size(), 720 * 576 * 4);
    QCOMPARE(m_log->countStartingWith(QStringLiteral("CaptureStream: Frame dropped")), 1);
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), CaptureInputKind::Composite, &mismatch),
             qPrintable(mismatch));

    // A mode change in the middle of the stream reaches the sink as a new frame size.
    grabber->changeMode({V4L2_PIX_FMT_YUYV, 352, 288, {1, 25}});
    QVERIFY(grabber->pushFrames(1));
    QTRY_COMPARE(frames.count(), 5);
    QCOMPARE(sizeChanges.count(), 2);
    QCOMPARE(sink.frameSize(), QSize(352, 288));
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), CaptureInputKind::Composite, &mismatch),
             qPrintable(mismatch));

    // The last active sink going away stops the stream.
    sink.setActive(false);
    QTRY_VERIFY(device->isStopped());
    QVERIFY(!grabber->isStreaming());
}

void TestCaptureEndToEnd::liveFramesReachEverySink()
{
    const std::shared_ptr<VirtualDevice> grabber = VirtualGrabber::instance().plug(); // timed, 720×576 at 25 fps
    std::unique_ptr<CaptureDeviceManager> manager = virtualManager();
    VideoDevice *device = createDevice(*manager);
    QVERIFY(device);
    device->initialize(nullptr); // the sinks below start playback once it is done

    VideoSink first, second;
    QList<QByteArray> seen;
    connect(&first, &VideoSink::frameDataAvailable, this, [&] { seen.append(first.frameData()); });
    QSignalSpy secondFrames(&second, &VideoSink::frameDataAvailable);
    device->addSink(&first);
    device->addSink(&second);
    first.setActive(true);
    second.setActive(true);

    QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= 3 && secondFrames.count() >= 3, 10000);
    // Live: consecutive frames differ (counter and moving block), yet show the same input.
    QVERIFY(seen[0] != seen[1] && seen[1] != seen[2]);
    QString mismatch;
    QVERIFY2(showsPattern(seen[2], QSize(720, 576), CaptureInputKind::Composite, &mismatch), qPrintable(mismatch));

    // Destroying the playing device stops its stream and leaves the sinks detached.
    delete device;
    QVERIFY(!grabber->isStreaming());
    QCOMPARE(first.device(), static_cast<VideoDevice *>(nullptr));
    QCOMPARE(second.device(), static_cast<VideoDevice *>(nullptr));
}

QTEST_GUILESS_MAIN(TestCaptureEndToEnd)
#include "tst_captureendtoend.moc"
