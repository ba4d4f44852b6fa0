// The platform's device manager on the virtual grabber: enumeration order and
// ids, lookup by name, device creation from current and stale records, audio
// devices, enumeration failures and re-enumeration on plug and unplug.

#include "dshowtestsupport.h"
#include "support/logcapture.h"

#include "device/audiodevice.h"
#include "device/devicemanager.h"
#include "device/videodevice.h"
#include "device/directshow/devicemonitor.h"
#include "device/directshow/platform/virtual/virtualgrabber.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace platform;
using namespace platform::virt;

namespace {

struct Plugged
{
    QString name;
    QString description;
    bool audio = false;
};

std::shared_ptr<VirtualDevice> plug(const Plugged &device)
{
    VirtualDeviceConfig config;
    config.name = device.name;
    config.description = device.description;
    config.kind = device.audio ? DeviceKind::Audio : DeviceKind::Video;
    config.timed = false;
    return VirtualGrabber::instance().plug(config);
}

/// Plugs the devices and returns once every plug event has been handled, so
/// that a manager created afterwards sees no re-enumeration it did not cause.
std::vector<std::shared_ptr<VirtualDevice>> plugSettled(const QList<Plugged> &devices)
{
    std::unique_ptr<DeviceManager> watcher(DeviceManager::create());
    QSignalSpy changed(watcher.get(), &DeviceManager::devicesChanged);
    std::vector<std::shared_ptr<VirtualDevice>> result;
    for (const Plugged &device : devices)
        result.push_back(plug(device));
    // The monitor notifies every registered manager of each event at once.
    while (changed.count() < devices.size()) {
        if (!changed.wait(10000))
            break;
    }
    return result;
}

QStringList descriptions(const QList<DeviceInfo> &devices)
{
    QStringList result;
    for (const DeviceInfo &info : devices)
        result.append(info.description());
    return result;
}

QList<int> ids(const QList<DeviceInfo> &devices)
{
    QList<int> result;
    for (const DeviceInfo &info : devices)
        result.append(info.id().toInt());
    return result;
}

} // namespace

Q_DECLARE_METATYPE(QList<Plugged>)

class TestDShowDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(LogCapture::PassOn); }
    void init()
    {
        VirtualGrabber::instance().reset();
        VirtualGrabber::instance().enable(false);
        m_log->clear();
    }
    void cleanup() { VirtualGrabber::instance().reset(); }
    void cleanupTestCase();

    void enumerationOrderAndIds();
    void findDevice_data();
    void findDevice();
    void deviceWithoutNameIsLeftOut();
    void enumerationFailureKeepsNothing();
    void reEnumerationOnPlugAndUnplug();
    void createDeviceRejects_data();
    void createDeviceRejects();
    void audioDevice();
    void createDeviceAfterQueuedReEnumeration();
    void createDeviceWhileDevicesChange();

private:
    // Every message of the process, still printed as usual; from initTestCase to cleanupTestCase.
    std::unique_ptr<LogCapture> m_log;
};

void TestDShowDeviceManager::enumerationOrderAndIds()
{
    // Nothing plugged: an empty list and no error.
    {
        std::unique_ptr<DeviceManager> manager(DeviceManager::create());
        QCOMPARE(manager->deviceCount(), 0);
        QCOMPARE(manager->devices(Device::Video).size(), 0);
        QVERIFY(!m_log->hasMessageStartingWith(QStringLiteral("DeviceManager: Couldn't query available devices")));
    }

    plugSettled({{"Grabber", "v1"}, {"Microphone", "a1", true}, {"Webcam", "v2"}});
    std::unique_ptr<DeviceManager> manager(DeviceManager::create());

    // Audio devices first, then video devices, each in platform order.
    QCOMPARE(descriptions(manager->devices()), (QStringList{"a1", "v1", "v2"}));
    QCOMPARE(ids(manager->devices()), (QList<int>{0, 1, 2}));
    QCOMPARE(descriptions(manager->devices(Device::Video)), (QStringList{"v1", "v2"}));
    QCOMPARE(descriptions(manager->devices(Device::Audio)), (QStringList{"a1"}));
    QCOMPARE(manager->deviceCount(), 3);
    QCOMPARE(manager->deviceCount(Device::Video), 2);
    QCOMPARE(manager->deviceCount(Device::Audio), 1);
    QCOMPARE(manager->devices(Device::Audio).at(0).type(), Device::Audio);
    QCOMPARE(manager->devices(Device::Video).at(0).name(), QStringLiteral("Grabber"));
}

void TestDShowDeviceManager::findDevice_data()
{
    QTest::addColumn<QList<Plugged>>("plugged");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected"); // description; empty: no device

    const QList<Plugged> one{{"USB 2861 Video", "grabber"}};
    QTest::newRow("exact name") << one << "USB 2861 Video" << int(Device::Any) << "grabber";
    QTest::newRow("other case") << one << "usb 2861 VIDEO" << int(Device::Video) << "grabber";
    QTest::newRow("surrounding blanks") << one << "  USB 2861 Video \t" << int(Device::Any) << "grabber";
    QTest::newRow("absent") << one << "USB 2861 Device" << int(Device::Any) << "";
    QTest::newRow("blank inside differs") << one << "USB  2861 Video" << int(Device::Any) << "";

    const QList<Plugged> twins{{"Twin", "first"}, {"twin ", "second"}};
    QTest::newRow("duplicates: enumerated last wins") << twins << "TWIN" << int(Device::Any) << "second";

    const QList<Plugged> mixed{{"Combo", "video", false}, {"Combo", "audio", true}};
    QTest::newRow("any type: the video device, enumerated last") << mixed << "Combo" << int(Device::Any) << "video";
    QTest::newRow("audio type") << mixed << "Combo" << int(Device::Audio) << "audio";
    QTest::newRow("video type") << mixed << "combo" << int(Device::Video) << "video";
    QTest::newRow("type absent") << QList<Plugged>{{"Combo", "video"}} << "Combo" << int(Device::Audio) << "";
}

void TestDShowDeviceManager::findDevice()
{
    QFETCH(QList<Plugged>, plugged);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QString, expected);

    plugSettled(plugged);
    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    const DeviceInfo found = manager->findDevice(name, Device::Type(type));
    if (expected.isEmpty()) {
        QCOMPARE(found.type(), Device::Any);
        QVERIFY(!found.id().isValid());
    } else {
        QCOMPARE(found.description(), expected);
        QVERIFY(found.id().isValid());
        QVERIFY(manager->devices().contains(found));
    }
}

void TestDShowDeviceManager::deviceWithoutNameIsLeftOut()
{
    plugSettled({{"First", "v1"}, {"Second", "v2"}, {QString(), "nameless"}});
    // The first device's property bag cannot be read; the third has no name.
    VirtualGrabber::instance().failOperation(Operation::PropertyRead, E_FAIL, 1);
    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    QCOMPARE(descriptions(manager->devices()), QStringList{"v2"});
    QVERIFY(!m_log->hasMessageStartingWith(QStringLiteral("DeviceManager: Couldn't query available devices")));
}

void TestDShowDeviceManager::enumerationFailureKeepsNothing()
{
    plugSettled({{"First", "v1"}});
    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    QSignalSpy changed(manager.get(), &DeviceManager::devicesChanged);

    VirtualGrabber::instance().failOperation(Operation::CreateClassEnumerator, E_FAIL, 1);
    plug({QStringLiteral("Second"), QStringLiteral("v2")});
    QTRY_VERIFY(m_log->hasMessageStartingWith(QStringLiteral("DeviceManager: Couldn't query available devices")));
    // Then the error, quoted as every logged error is.
    const QRegularExpression error(
        QStringLiteral("^\"Error: E_FAIL \\(0x80010007\\)\\\\n.*dshowdevicemanagerimpl\\.cpp, line \\d+\"$"));
    QTRY_COMPARE(m_log->messages().filter(error).size(), 1);
    QCOMPARE(manager->deviceCount(), 0);
    QCOMPARE(manager->findDevice(QStringLiteral("First")).type(), Device::Any);

    // The next enumeration works again; the failed one emitted nothing.
    plug({QStringLiteral("Third"), QStringLiteral("v3")});
    QVERIFY(changed.wait(10000));
    QCOMPARE(descriptions(manager->devices()), (QStringList{"v1", "v2", "v3"}));
    QCOMPARE(changed.count(), 1);
    QVERIFY(m_log->messages().join('\n').contains(QStringLiteral("E_FAIL")));
}

void TestDShowDeviceManager::reEnumerationOnPlugAndUnplug()
{
    auto first = plugSettled({{"First", "v1"}}).front();
    m_log->clear();
    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    std::unique_ptr<DeviceManager> other(DeviceManager::create());
    QCOMPARE(ids(manager->devices()), QList<int>{0});
    QSignalSpy changed(manager.get(), &DeviceManager::devicesChanged);
    QSignalSpy otherChanged(other.get(), &DeviceManager::devicesChanged);

    // One event, one enumeration per manager: every id is handed out afresh.
    plug({QStringLiteral("Second"), QStringLiteral("v2")});
    QVERIFY(changed.wait(10000));
    QCOMPARE(descriptions(manager->devices()), (QStringList{"v1", "v2"}));
    QCOMPARE(ids(manager->devices()), (QList<int>{1, 2}));
    QTRY_COMPARE(otherChanged.count(), 1);

    VirtualGrabber::instance().unplug(first);
    QVERIFY(changed.wait(10000));
    QCOMPARE(descriptions(manager->devices()), QStringList{"v2"});
    QCOMPARE(ids(manager->devices()), QList<int>{3});
    QCOMPARE(changed.count(), 2);
    QTRY_COMPARE(otherChanged.count(), 2);
    QCOMPARE(ids(other->devices()), QList<int>{3}); // each manager counts on its own
    QCOMPARE(m_log->countStartingWith(QStringLiteral("DeviceManager: Available devices changed")), 2);
}

void TestDShowDeviceManager::createDeviceRejects_data()
{
    QTest::addColumn<QString>("record");
    QTest::newRow("default record") << "default";
    QTest::newRow("id never handed out") << "foreign";
    QTest::newRow("id that is not a number") << "text";
    QTest::newRow("record from before a re-enumeration") << "stale";
}

void TestDShowDeviceManager::createDeviceRejects()
{
    QFETCH(QString, record);
    plugSettled({{"USB 2861 Video", "grabber"}});
    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    QSignalSpy changed(manager.get(), &DeviceManager::devicesChanged);

    DeviceInfo info = manager->findDevice(QStringLiteral("USB 2861 Video"));
    if (record == QLatin1String("default")) {
        info = DeviceInfo();
    } else if (record == QLatin1String("foreign")) {
        info.setId(999);
    } else if (record == QLatin1String("text")) {
        info.setId(QStringLiteral("grabber"));
    } else {
        plug({QStringLiteral("Other"), QStringLiteral("other")}); // the grabber stays present
        QVERIFY(changed.wait(10000));
    }

    QTest::ignoreMessage(QtWarningMsg, "DeviceManager: Invalid or obsolete device info");
    QCOMPARE(manager->createDevice(info), static_cast<Device *>(nullptr));

    // Looked up again, the same device is created.
    std::unique_ptr<Device> device(manager->createDevice(manager->findDevice(QStringLiteral("USB 2861 Video"))));
    QVERIFY(qobject_cast<VideoDevice *>(device.get()));
    QCOMPARE(device->deviceInfo().description(), QStringLiteral("grabber"));
}

void TestDShowDeviceManager::audioDevice()
{
    plugSettled({{"Microphone", "mic", true}});
    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    std::unique_ptr<Device> device(manager->createDevice(manager->findDevice(QStringLiteral("Microphone"))));
    QVERIFY(qobject_cast<AudioDevice *>(device.get()));
    QCOMPARE(device->deviceInfo().name(), QStringLiteral("Microphone"));

    QSignalSpy initialized(device.get(), &Device::initialized);
    device->initialize(nullptr);
    QCOMPARE(initialized.count(), 1); // at once, on the caller's thread
    QCOMPARE(initialized.at(0).at(0).toBool(), false);
    QVERIFY(!device->isInitialized());
    QCOMPARE(device->settings(), static_cast<const DeviceSettings *>(nullptr));
}

void TestDShowDeviceManager::createDeviceAfterQueuedReEnumeration()
{
    // A re-enumeration is queued on the device thread before the creation
    // request; the creation still uses the record that the lookup saw.
    plugSettled({{"USB 2861 Video", "grabber"}});
    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    QSignalSpy changed(manager.get(), &DeviceManager::devicesChanged);
    const DeviceInfo info = manager->findDevice(QStringLiteral("USB 2861 Video"));

    Watchdog watchdog(60, "createDevice behind a queued re-enumeration");
    std::unique_ptr<Device> device;
    {
        DeviceThreadBlocker blocker;
        DeviceContext::instance()->monitor()->notifyDevicesChanged();
        blocker.releaseOnNextPost(); // the creation request, queued behind the re-enumeration
        device.reset(manager->createDevice(info));
    }
    QVERIFY(qobject_cast<VideoDevice *>(device.get()));
    QCOMPARE(device->deviceInfo(), info);
    QVERIFY(changed.wait(10000));
    QVERIFY(manager->findDevice(QStringLiteral("USB 2861 Video")).id() != info.id());
}

void TestDShowDeviceManager::createDeviceWhileDevicesChange()
{
    // Re-enumerations queued on the device thread keep meeting creation
    // requests from this thread; neither may wait for the other for ever.
    plug({QStringLiteral("USB 2861 Video"), QStringLiteral("grabber")});
    std::unique_ptr<DeviceManager> manager(DeviceManager::create());
    Watchdog watchdog(120, "createDevice during re-enumerations");

    std::atomic<bool> done{false};
    std::unique_ptr<QThread> plugger(QThread::create([&done] {
        for (int i = 0; i < 40; ++i) {
            auto device = plug({QStringLiteral("Flicker"), QStringLiteral("flicker")});
            VirtualGrabber::instance().unplug(device);
        }
        done = true;
    }));
    plugger->start();

    int created = 0;
    int rejected = 0;
    while (!done || created == 0) {
        const DeviceInfo info = manager->findDevice(QStringLiteral("USB 2861 Video"), Device::Video);
        QCOMPARE(info.type(), Device::Video);
        std::unique_ptr<Device> device(manager->createDevice(info));
        ++(device ? created : rejected);
        QCoreApplication::processEvents();
    }
    QVERIFY(plugger->wait(60000));
    QVERIFY(created > 0);
    qDebug() << "created" << created << "rejected as obsolete" << rejected;
}

void TestDShowDeviceManager::cleanupTestCase()
{
    // Let the monitor work through the plug events still queued: it logs each
    // one, and a message logged after the run reaches the test logger after it
    // is gone (a crash at exit). The monitor handles events in order, so once a
    // last device is seen, every earlier event has been handled.
    std::unique_ptr<DeviceManager> watcher(DeviceManager::create());
    plug({QStringLiteral("Last event"), QStringLiteral("marker")});
    QTRY_VERIFY_WITH_TIMEOUT(watcher->findDevice(QStringLiteral("Last event")).type() != Device::Any, 10000);
    VirtualGrabber::instance().reset();
    m_log.reset();
}

QTEST_GUILESS_MAIN(TestDShowDeviceManager)
#include "tst_dshowdevicemanager.moc"
