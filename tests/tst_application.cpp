#include "application.h"

#include "common/utils.h"

#include <QFile>
#include <QtTest>

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void virtualGrabberOption_data();
    void virtualGrabberOption();
    void configurationFormat();
    void installedConfiguration();
};

void TestApplication::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<int>>("cameras");
    QTest::addColumn<int>("startCamera");
    QTest::addColumn<int>("mode");

    const int client = Application::ClientMode, updater = Application::UpdaterMode;
    QTest::newRow("nothing") << QStringList{} << "" << QList<int>{} << -1 << client;
    QTest::newRow("cameras sorted, unique, accumulated")
        << QStringList{"-snapshot-cameras=2,1,2", "--snapshot-camera=0"} << "" << QList<int>{0, 1} << -1 << client;
    QTest::newRow("empty camera list") << QStringList{"-snapshot-cameras="} << "" << QList<int>{0} << -1 << client;
    QTest::newRow("empty elements") << QStringList{"-snapshot-camera=3,,x"} << "" << QList<int>{0, 2} << -1 << client;
    QTest::newRow("camera 0") << QStringList{"-camera=0"} << "" << QList<int>{} << 0 << client;
    QTest::newRow("camera 1") << QStringList{"-camera=1"} << "" << QList<int>{} << 0 << client;
    QTest::newRow("camera abc") << QStringList{"-camera=abc"} << "" << QList<int>{} << 0 << client;
    QTest::newRow("camera 2, two dashes") << QStringList{"--camera=2"} << "" << QList<int>{} << 1 << client;
    QTest::newRow("bare update, any case") << QStringList{"Update"} << "" << QList<int>{} << -1 << updater;
    QTest::newRow("update with a value and a parameter")
        << QStringList{"update=x", "c29tZXRoaW5n"} << "" << QList<int>{} << -1 << updater;
    QTest::newRow("dashed update ignored") << QStringList{"-update"} << "" << QList<int>{} << -1 << client;
    QTest::newRow("path with spaces around =")
        << QStringList{"--Snapshot-Path = D:\\Pictures"} << "D:/Pictures" << QList<int>{} << -1 << client;
    QTest::newRow("later path wins") << QStringList{"-snapshot-path=/a", "-snapshot-path=/b"} << "/b" << QList<int>{}
                                     << -1 << client;
    QTest::newRow("three dashes are not an option") << QStringList{"---camera=2"} << "" << QList<int>{} << -1 << client;
    QTest::newRow("--version is an ordinary ignored option")
        << QStringList{"--version"} << "" << QList<int>{} << -1 << client;
    QTest::newRow("unknown and odd input ignored")
        << QStringList{"", "=", "-", "--", "-=5", "random", "-camera"} << "" << QList<int>{} << 0 << client;
}

void TestApplication::commandLine()
{
    QFETCH(QStringList, args);
    args.prepend(QStringLiteral("/usr/bin/lumivane"));
    const Application::CommandLine result = Application::parseCommandLine(args);
    QTEST(result.silentSnapshotPath, "path");
    QTEST(result.silentSnapshotCameras, "cameras");
    QTEST(result.startupCameraIndex, "startCamera");
    QTEST(int(result.runMode), "mode");
}

void TestApplication::virtualGrabberOption_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("two dashes") << "--virtual-grabber" << true;
    QTest::newRow("one dash, any case") << "-Virtual-Grabber" << true;
    QTest::newRow("with a value") << "-virtual-grabber=1" << true;
    QTest::newRow("bare word") << "virtual-grabber" << false;
}

void TestApplication::virtualGrabberOption()
{
    QFETCH(QString, argument);
    QTEST(Application::parseCommandLine({"lumivane", argument}).virtualGrabber, "enabled");
}

void TestApplication::configurationFormat()
{
    const QHash<QString, QString> values = utils::parseConfiguration(QStringLiteral("# comment = not a key\n"
                                                                                          "\n"
                                                                                          "  Key = value = more  \r\n"
                                                                                          "Empty=\n"
                                                                                          "NoSeparator\n"));
    QCOMPARE(values.value("Key"), QStringLiteral("value = more"));
    QVERIFY(values.contains("Empty"));
    QVERIFY(values.contains("NoSeparator"));
    QVERIFY(!values.contains("# comment"));
    QCOMPARE(values.size(), 3);
}

void TestApplication::installedConfiguration()
{
    QFile file(QStringLiteral(":/application.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QHash<QString, QString> values = utils::parseConfiguration(QString::fromUtf8(file.readAll()));
    QCOMPARE(values.value("ApplicationName"), QStringLiteral("Lumivane"));
    QCOMPARE(values.value("OrganizationName"), QStringLiteral("Tavrikon"));
    QVERIFY(!values.value("OrganizationDomain").isEmpty());
    const QString url = values.value("UpdatesURL");
    QVERIFY2(url.startsWith("https://") && url.endsWith("/lumivane/updates"), qPrintable(url));
    QVERIFY(values.contains("UpdatesUserName"));
    QCOMPARE(values.value("UpdatesUserPassword"), QString()); // nothing built in
}

QTEST_GUILESS_MAIN(TestApplication)
#include "tst_application.moc"
