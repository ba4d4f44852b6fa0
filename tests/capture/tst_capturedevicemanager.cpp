// The device manager over drivers the test scripts: the list in the drivers'
// order with fresh ids, lookup by name, device creation from current and
// stale records, listing again when a driver reports a change, and the waits
// between the caller's thread and the capture thread.

#include "capturetestsupport.h"
#include "scripteddriver.h"
#include "scriptedsource.h"
#include "support/logcapture.h"

#include "capture/capturedevicemanager.h"
#include "device/videodevice.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

using Sources = std::vector<CaptureSourcePtr>;

CaptureSourcePtr source(const QString &name, const QString &description)
{
    return std::make_shared<ScriptedSource>(name, description);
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

class TestCaptureDeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_log = std::make_unique<LogCapture>(LogCapture::PassOn); }
    void init() { m_log->clear(); }
    void cleanupTestCase() { m_log.reset(); }

    void listInDriverOrder();
    void findDevice_data();
    void findDevice();
    void listAgainOnChange();
    void listeningEndsWithTheManager();
    void createDeviceRejects_data();
    void createDeviceRejects();
    void createDeviceWhileListingIsQueued();
    void createDeviceWhileDevicesChange();

private:
    std::unique_ptr<LogCapture> m_log;
};

void TestCaptureDeviceManager::listInDriverOrder()
{
    ScriptedDriver first;
    ScriptedDriver second;
    {
        CaptureDeviceManager empty({&first, &second});
        QCOMPARE(empty.deviceCount(), 0);
        QCOMPARE(empty.devices(Device::Video).size(), 0);
    }
    first.setSources({source("Grabber", "v1"), source("Webcam", "v2")});
    second.setSources({source("Virtual", "v3")});
    CaptureDeviceManager manager({&first, &second});

    QCOMPARE(descriptions(manager.devices()), (QStringList{"v1", "v2", "v3"}));
    QCOMPARE(ids(manager.devices()), (QList<int>{0, 1, 2}));
    QCOMPARE(descriptions(manager.devices(Device::Video)), (QStringList{"v1", "v2", "v3"}));
    QCOMPARE(manager.deviceCount(Device::Video), 3);
    QCOMPARE(manager.deviceCount(Device::Audio), 0);
    QCOMPARE(manager.devices(Device::Video).at(0).name(), QStringLiteral("Grabber"));
    QCOMPARE(manager.devices().at(2).type(), Device::Video);
}

void TestCaptureDeviceManager::findDevice_data()
{
    QTest::addColumn<QStringList>("names"); // one source each, described by its index
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected"); // description; empty: no device

    const QStringList one{"USB 2861 Video"};
    QTest::newRow("exact name") << one << "USB 2861 Video" << int(Device::Any) << "0";
    QTest::newRow("other case") << one << "usb 2861 VIDEO" << int(Device::Video) << "0";
    QTest::newRow("surrounding blanks") << one << "  USB 2861 Video \t" << int(Device::Any) << "0";
    QTest::newRow("absent") << one << "USB 2861 Device" << int(Device::Any) << "";
    QTest::newRow("blank inside differs") << one << "USB  2861 Video" << int(Device::Any) << "";
    QTest::newRow("no audio devices") << one << "USB 2861 Video" << int(Device::Audio) << "";
    QTest::newRow("duplicates: listed last wins") << QStringList{"Twin", "twin "} << "TWIN" << int(Device::Any) << "1";
}

void TestCaptureDeviceManager::findDevice()
{
    QFETCH(QStringList, names);
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(QString, expected);

    ScriptedDriver driver;
    Sources sources;
    for (int i = 0; i < names.size(); ++i)
        sources.push_back(source(names.at(i), QString::number(i)));
    driver.setSources(sources);
    CaptureDeviceManager manager({&driver});
    const DeviceInfo found = manager.findDevice(name, Device::Type(type));
    if (expected.isEmpty()) {
        QCOMPARE(found.type(), Device::Any);
        QVERIFY(!found.id().isValid());
    } else {
        QCOMPARE(found.description(), expected);
        QVERIFY(manager.devices().contains(found));
    }
}

void TestCaptureDeviceManager::listAgainOnChange()
{
    ScriptedDriver driver;
    const CaptureSourcePtr first = source("First", "v1");
    driver.setSources({first});
    CaptureDeviceManager manager({&driver});
    CaptureDeviceManager other({&driver});
    QCOMPARE(ids(manager.devices()), QList<int>{0});
    QSignalSpy changed(&manager, &DeviceManager::devicesChanged);
    QSignalSpy otherChanged(&other, &DeviceManager::devicesChanged);

    // One report, one listing per manager: every id is handed out afresh.
    driver.setSources({first, source("Second", "v2")});
    QVERIFY(changed.wait(10000));
    QCOMPARE(descriptions(manager.devices()), (QStringList{"v1", "v2"}));
    QCOMPARE(ids(manager.devices()), (QList<int>{1, 2}));
    QTRY_COMPARE(otherChanged.count(), 1);

    driver.setSources({driver.sources().back()});
    QVERIFY(changed.wait(10000));
    QCOMPARE(descriptions(manager.devices()), QStringList{"v2"});
    QCOMPARE(ids(manager.devices()), QList<int>{3});
    QCOMPARE(changed.count(), 2);
    QTRY_COMPARE(otherChanged.count(), 2);
    QCOMPARE(ids(other.devices()), QList<int>{3}); // each manager counts on its own
    QCOMPARE(m_log->countStartingWith(QStringLiteral("DeviceManager: Available devices changed")), 4);
}

void TestCaptureDeviceManager::listeningEndsWithTheManager()
{
    ScriptedDriver driver;
    {
        CaptureDeviceManager manager({&driver});
        QVERIFY(driver.isWatching());
        CaptureDeviceManager second({&driver});
    }
    QVERIFY(!driver.isWatching());
    // A report after the managers are gone reaches nobody.
    driver.setSources({source("Late", "late")});
    CaptureThread::instance()->invoke([] {}); // whatever was posted has run
    QVERIFY(!m_log->hasMessageStartingWith(QStringLiteral("DeviceManager: Available devices changed")));
}

void TestCaptureDeviceManager::createDeviceRejects_data()
{
    QTest::addColumn<QString>("record");
    QTest::newRow("default record") << "default";
    QTest::newRow("id never handed out") << "foreign";
    QTest::newRow("id that is not a number") << "text";
    QTest::newRow("record from before a new listing") << "stale";
    QTest::newRow("an audio record") << "audio";
}

void TestCaptureDeviceManager::createDeviceRejects()
{
    QFETCH(QString, record);
    ScriptedDriver driver;
    const CaptureSourcePtr grabber = source("USB 2861 Video", "grabber");
    driver.setSources({grabber});
    CaptureDeviceManager manager({&driver});
    QSignalSpy changed(&manager, &DeviceManager::devicesChanged);

    DeviceInfo info = manager.findDevice(QStringLiteral("USB 2861 Video"));
    if (record == QLatin1String("default")) {
        info = DeviceInfo();
    } else if (record == QLatin1String("foreign")) {
        info.setId(999);
    } else if (record == QLatin1String("text")) {
        info.setId(QStringLiteral("grabber"));
    } else if (record == QLatin1String("audio")) {
        info.setType(Device::Audio);
    } else {
        driver.setSources({grabber, source("Other", "other")}); // the grabber stays present
        QVERIFY(changed.wait(10000));
    }

    QTest::ignoreMessage(QtWarningMsg, "DeviceManager: Invalid or obsolete device info");
    QCOMPARE(manager.createDevice(info), static_cast<Device *>(nullptr));

    // Looked up again, the same device is created.
    std::unique_ptr<Device> device(manager.createDevice(manager.findDevice(QStringLiteral("USB 2861 Video"))));
    QVERIFY(qobject_cast<VideoDevice *>(device.get()));
    QCOMPARE(device->deviceInfo().description(), QStringLiteral("grabber"));
}

void TestCaptureDeviceManager::createDeviceWhileListingIsQueued()
{
    // A new listing is queued on the capture thread, which is busy; creating
    // a device from the record the lookup saw neither waits for the capture
    // thread nor is refused.
    ScriptedDriver driver;
    driver.setSources({source("USB 2861 Video", "grabber")});
    CaptureDeviceManager manager({&driver});
    QSignalSpy changed(&manager, &DeviceManager::devicesChanged);
    const DeviceInfo info = manager.findDevice(QStringLiteral("USB 2861 Video"));

    Watchdog watchdog(60, "createDevice behind a queued listing");
    std::unique_ptr<Device> device;
    {
        CaptureThreadBlocker blocker;
        driver.setSources(driver.sources()); // a change report: a listing is queued
        device.reset(manager.createDevice(info));
    }
    QVERIFY(qobject_cast<VideoDevice *>(device.get()));
    QCOMPARE(device->deviceInfo(), info);
    QVERIFY(changed.wait(10000));
    QVERIFY(manager.findDevice(QStringLiteral("USB 2861 Video")).id() != info.id());
}

void TestCaptureDeviceManager::createDeviceWhileDevicesChange()
{
    // Listings on the capture thread keep meeting creation requests from this
    // thread; neither may wait for the other for ever.
    ScriptedDriver driver;
    const CaptureSourcePtr grabber = source("USB 2861 Video", "grabber");
    driver.setSources({grabber});
    CaptureDeviceManager manager({&driver});
    Watchdog watchdog(120, "createDevice during listings");

    std::atomic<bool> done{false};
    std::unique_ptr<QThread> plugger(QThread::create([&done, &driver, grabber] {
        for (int i = 0; i < 40; ++i) {
            driver.setSources({grabber, source("Flicker", "flicker")});
            driver.setSources({grabber});
        }
        done = true;
    }));
    plugger->start();

    int created = 0;
    while (!done || created == 0) {
        const DeviceInfo info = manager.findDevice(QStringLiteral("USB 2861 Video"), Device::Video);
        QCOMPARE(info.type(), Device::Video);
        std::unique_ptr<Device> device(manager.createDevice(info));
        if (device)
            ++created;
        QCoreApplication::processEvents();
    }
    QVERIFY(plugger->wait(60000));
    QVERIFY(created > 0);
    CaptureThread::instance()->invoke([] {}); // the last listings have run
}

QTEST_GUILESS_MAIN(TestCaptureDeviceManager)
#include "tst_capturedevicemanager.moc"
