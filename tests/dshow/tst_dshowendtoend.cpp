// The whole capture side on the virtual grabber: the platform's device manager
// finds the grabber, a video device created from it initialises and feeds live
// frames of the selected input to a sink, and unplugging and replugging the
// grabber is reflected in the device list.

#include "dshowtestsupport.h"

#include "device/devicemanager.h"
#include "device/videodevice.h"
#include "device/videodevicesettings.h"
#include "device/videosink.h"
#include "device/directshow/platform/virtual/virtualgrabber.h"

#include <QtTest>

#include <memory>

using namespace platform;
using namespace platform::virt;

class TestDShowEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        VirtualGrabber::instance().reset();
    }
    void cleanup() { VirtualGrabber::instance().reset(); }

    void liveCaptureAndHotPlug();
};

void TestDShowEndToEnd::liveCaptureAndHotPlug()
{
    {
        // Let the plug event of enabling pass, so that it cannot renew the ids
        // between the lookup below and the creation.
        std::unique_ptr<DeviceManager> watcher(DeviceManager::create());
        QSignalSpy plugged(watcher.get(), &DeviceManager::devicesChanged);
        VirtualGrabber::instance().enable(); // plugs the default two-input grabber
        QVERIFY(plugged.wait(10000));
    }
    const QString grabberName = QStringLiteral("USB 2861 Video");

    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    QVERIFY(manager);
    const DeviceInfo info = manager->findDevice(grabberName, Device::Video);
    QCOMPARE(info.type(), Device::Video);
    QCOMPARE(info.description(), QStringLiteral("Virtual grabber"));

    std::unique_ptr<VideoDevice> device(qobject_cast<VideoDevice *>(manager->createDevice(info)));
    QVERIFY(device);
    QSignalSpy initialized(device.get(), &Device::initialized);
    VideoDeviceSettings settings;
    settings.setInput(VideoDevice::SVideo);
    device->initialize(&settings);
    QVERIFY(initialized.wait(10000));
    QCOMPARE(initialized.at(0).at(0).toBool(), true);
    QVERIFY(device->isInitialized());
    QCOMPARE(device->input(), VideoDevice::SVideo);

    VideoSink sink;
    QSignalSpy frames(&sink, &VideoSink::frameDataAvailable);
    sink.setActive(true);
    device->addSink(&sink);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 10000);
    QCOMPARE(sink.frameFormat(), VideoDevice::Bgra32FrameFormat);
    QCOMPARE(sink.frameSize(), QSize(720, 576));
    QString mismatch;
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), PhysConn_Video_SVideo, &mismatch), qPrintable(mismatch));
    QVERIFY(device->isPlaying());

    // Switching to the composite input changes the picture.
    QSignalSpy inputChanged(device.get(), &VideoDevice::inputChanged);
    device->setInput(VideoDevice::Composite);
    QVERIFY(inputChanged.wait(10000));
    QCOMPARE(inputChanged.at(0).at(0).toBool(), true);
    const int seen = frames.count();
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= seen + 2, 10000);
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), PhysConn_Video_Composite, &mismatch),
             qPrintable(mismatch));

    // Unplugged: the list no longer holds the grabber.
    QSignalSpy changed(manager.get(), &DeviceManager::devicesChanged);
    VirtualGrabber::instance().unplug(VirtualGrabber::instance().devices().front());
    QVERIFY(changed.wait(10000));
    QCOMPARE(manager->findDevice(grabberName).type(), Device::Any);
    QCOMPARE(manager->deviceCount(Device::Video), 0);
    device.reset(); // the sink is detached, the graph is gone
    QCOMPARE(sink.device(), static_cast<VideoDevice *>(nullptr));

    // Plugged in again: found again under a fresh id, and live again.
    VirtualGrabber::instance().plug();
    QVERIFY(changed.wait(10000));
    const DeviceInfo again = manager->findDevice(grabberName, Device::Video);
    QCOMPARE(again.type(), Device::Video);
    QVERIFY(again.id() != info.id());
    device.reset(qobject_cast<VideoDevice *>(manager->createDevice(again)));
    QVERIFY(device);
    QSignalSpy initializedAgain(device.get(), &Device::initialized);
    device->initialize(&settings);
    QVERIFY(initializedAgain.wait(10000));
    QCOMPARE(initializedAgain.at(0).at(0).toBool(), true);
    const int before = frames.count();
    device->addSink(&sink);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= before + 2, 10000);
    QVERIFY2(showsPattern(sink.frameData(), sink.frameSize(), PhysConn_Video_SVideo, &mismatch), qPrintable(mismatch));
}

QTEST_GUILESS_MAIN(TestDShowEndToEnd)
#include "tst_dshowendtoend.moc"
