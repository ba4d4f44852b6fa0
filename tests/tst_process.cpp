#include "processhelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

// The program as a whole, run as a child process: -version, the single
// instance hand-over, the fatal path and bad start-up input.
class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void versionFileAndExit();
    void secondInstanceHandsOver_data();
    void secondInstanceHandsOver();
    void silentSnapshotStoresCamera();
    void badInputStillStarts();
    void leftOverLinkIsNotFollowed();
    void quitWaitsForWebServer();
    void fatalPathEndsProcess_data();
    void fatalPathEndsProcess();

private:
    QProcess *startViewer(const QStringList &args,
                          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    bool waitForLog(const QString &text);
    void stopViewer(QProcess *viewer);
    QString logPath() const { return testing::childDataDirectory() + "/lumivane.log"; }
    QString settingsPath() const { return testing::childDataDirectory() + "/lumivane.conf"; }

    QList<QProcess *> m_children;
};

void TestProcess::init()
{
    QDir(testing::childDataDirectory()).removeRecursively();
}

void TestProcess::cleanup()
{
    testing::endChildren(&m_children);
}

QProcess *TestProcess::startViewer(const QStringList &args, const QProcessEnvironment &env)
{
    auto *viewer = new QProcess;
    m_children.append(viewer);
    viewer->setProcessEnvironment(env);
    viewer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer->start(LUMIVANE_BINARY, args);
    return viewer;
}

bool TestProcess::waitForLog(const QString &text)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        if (testing::readFile(logPath()).contains(text))
            return true;
        QTest::qWait(50);
    }
    return false;
}

void TestProcess::stopViewer(QProcess *viewer)
{
    ::kill(pid_t(viewer->processId()), SIGTERM);
    QVERIFY2(viewer->waitForFinished(20000), "the viewer did not quit on SIGTERM");
    QCOMPARE(viewer->exitStatus(), QProcess::NormalExit);
    QCOMPARE(viewer->exitCode(), 0);
}

void TestProcess::versionFileAndExit()
{
    const QString versionFile = QFileInfo(LUMIVANE_BINARY).absolutePath() + "/VERSION";
    QFile::remove(versionFile);
    QProcess viewer;
    viewer.setWorkingDirectory(QDir::tempPath()); // written next to the program, not here
    viewer.start(LUMIVANE_BINARY, {"-VERSION"});
    QVERIFY(viewer.waitForFinished(20000));
    QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(viewer.exitCode(), 0);
    QCOMPARE(testing::readFile(versionFile), QStringLiteral("1.0.10.0\n"));
    QVERIFY(!QFileInfo::exists(logPath())); // no log, no settings touched
    QVERIFY(!QFileInfo::exists(settingsPath()));
}

void TestProcess::secondInstanceHandsOver_data()
{
    QTest::addColumn<bool>("runtimeDirSet");
    QTest::newRow("XDG_RUNTIME_DIR set") << true;
    QTest::newRow("XDG_RUNTIME_DIR unset") << false;
}

void TestProcess::secondInstanceHandsOver()
{
    QFETCH(bool, runtimeDirSet);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!runtimeDirSet)
        env.remove("XDG_RUNTIME_DIR");
    QProcess *first = startViewer({}, env);
    QVERIFY(waitForLog("Locale:"));
    const QString tempName = QSettings(settingsPath(), QSettings::IniFormat).value("TempDirectoryName").toString();
    QVERIFY(tempName.startsWith("lumivane-"));
    QVERIFY(QFileInfo(QDir::temp().filePath(tempName)).isDir());

    // The instance's socket and lock live in a folder only this user can
    // write; never in the shared temporary folder, where anyone could take the
    // names first.
    const QStringList instanceFiles{"lumivane-????????????????", "lumivane-????????????????.lock"};
    QVERIFY(QDir::temp().entryList(instanceFiles, QDir::AllEntries | QDir::System).isEmpty());
    const QStringList made = QDir::temp().entryList({"runtime-*"}, QDir::Dirs);
    QCOMPARE(made.size(), runtimeDirSet ? 0 : 1); // Qt's private "runtime-<user>" stands in
    const QString runtimeDir = runtimeDirSet ? env.value("XDG_RUNTIME_DIR") : QDir::temp().filePath(made.value(0));
    QCOMPARE(QDir(runtimeDir).entryList(instanceFiles, QDir::AllEntries | QDir::System).size(), 2);
    QCOMPARE(QFileInfo(runtimeDir).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());

    QProcess *second = startViewer({"--snapshot-path=/tmp/never", "-snapshot-cameras=1"}, env);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(waitForLog("Application: Another instance asked to show the main window"));
    QCOMPARE(first->state(), QProcess::Running);

    stopViewer(first);
    QVERIFY(testing::readFile(logPath()).contains("Application: Destroying application..."));
    QVERIFY(!QFileInfo::exists(QDir::temp().filePath(tempName))); // gone with its last handle
}

void TestProcess::silentSnapshotStoresCamera()
{
    {
        QDir().mkpath(testing::childDataDirectory());
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue("CameraIndex", 0);
    }
    QProcess *viewer = startViewer({"--snapshot-path=/tmp/snaps", "-snapshot-cameras=2"});
    QVERIFY(waitForLog("Locale:"));
    QTRY_COMPARE(QSettings(settingsPath(), QSettings::IniFormat).value("CameraIndex").toInt(), 1);
    stopViewer(viewer);
}

void TestProcess::badInputStillStarts()
{
    // The child's temporary folder sits two levels below a sentinel folder, so
    // a left-over name that climbs out of it ("../..") could only ever reach the
    // sentinel, never a folder of the machine.
    const QString sentinel = QDir::temp().filePath("sentinel");
    const QString childTemp = sentinel + "/child/tmp";
    QVERIFY(QDir().mkpath(childTemp));
    QFile mark(sentinel + "/keep");
    QVERIFY(mark.open(QIODevice::WriteOnly));
    mark.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", childTemp);

    // A garbage settings file, a leftover temporary folder name that points
    // outside the temporary folder, and a malformed command line.
    QDir().mkpath(testing::childDataDirectory());
    {
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray garbage(8192, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 131) ^ 0x5A);
        file.write(garbage + "\n[General]\nTempDirectoryName=../..\nCameraIndex=zz\n");
    }
    QProcess *viewer = startViewer({"-camera=", "--", "=", "-snapshot-cameras=,,,", "\xff\xfe"}, env);
    QVERIFY(waitForLog("Locale:"));
    QVERIFY(QFileInfo::exists(sentinel + "/keep"));
    QVERIFY(QFileInfo(childTemp).isDir());
    stopViewer(viewer);

    // An unusable log file: messages are dropped, the program still runs.
    QFile::remove(logPath());
    QVERIFY(QDir().mkpath(logPath())); // a folder where the log file should be
    const auto tempName = [this] {
        return QSettings(settingsPath(), QSettings::IniFormat).value("TempDirectoryName").toString();
    };
    const QString previous = tempName();
    viewer = startViewer({});
    QTRY_VERIFY_WITH_TIMEOUT(tempName() != previous && tempName().startsWith("lumivane-"), 20000);
    QCOMPARE(viewer->state(), QProcess::Running);
    stopViewer(viewer);
}

void TestProcess::leftOverLinkIsNotFollowed()
{
    // Someone plants a link under the stored name of the last run's temporary
    // folder. Start-up removes the link and leaves its target alone.
    const QString victim = QDir::temp().filePath("victim");
    QVERIFY(QDir().mkpath(victim + "/inner"));
    QFile file(victim + "/keep");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString plantedName = "lumivane-" + QString(26, 'y');
    QVERIFY(QFile::link(victim, QDir::temp().filePath(plantedName)));
    QDir().mkpath(testing::childDataDirectory());
    QSettings(settingsPath(), QSettings::IniFormat).setValue("TempDirectoryName", plantedName);

    QProcess *viewer = startViewer({});
    QVERIFY(waitForLog("Locale:"));
    QVERIFY(QFileInfo::exists(victim + "/keep"));
    QVERIFY(QFileInfo(victim + "/inner").isDir());
    QVERIFY(!QFileInfo(QDir::temp().filePath(plantedName)).isSymLink());
    stopViewer(viewer);
}

void TestProcess::quitWaitsForWebServer()
{
    quint16 port = 0;
    {
        QTcpServer probe; // a free port for the viewer
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QDir().mkpath(testing::childDataDirectory());
    {
        QSettings settings(settingsPath(), QSettings::IniFormat);
        settings.setValue("HTTP/Enabled", true);
        settings.setValue("HTTP/Port", port);
    }
    QProcess *viewer = startViewer({});
    QVERIFY(waitForLog("HttpServer: Server started"));
    QTcpSocket client; // an idle connection the server has to end
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));

    stopViewer(viewer);
    const QString log = testing::readFile(logPath());
    const int stoppedAt = log.indexOf("HttpServer: Server stopped");
    QVERIFY2(stoppedAt > 0, qPrintable(log));
    QVERIFY(log.indexOf("Application: Destroying application...") > stoppedAt);
}

void TestProcess::fatalPathEndsProcess_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("dataHomeIsFile");
    QTest::addColumn<QString>("expected");
    QTest::newRow("data directory cannot be made")
        << LUMIVANE_BINARY << QStringList{} << true << "Assertion failed: client/src/application.cpp, line ";
    QTest::newRow("fatal on the GUI thread")
        << FATAL_CHILD << QStringList{"gui"} << false << "FatalChild: from the GUI thread";
    QTest::newRow("fatal on a worker thread")
        << FATAL_CHILD << QStringList{"worker"} << false << "FatalChild: from a worker thread";
}

void TestProcess::fatalPathEndsProcess()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, dataHomeIsFile);
    QFETCH(QString, expected);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (dataHomeIsFile) {
        const QString file = QDir::temp().filePath("not-a-folder");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        env.insert("XDG_DATA_HOME", file);
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, args);
    QVERIFY(child.waitForStarted());
    if (!child.waitForFinished(20000)) {
        child.kill();
        QFAIL("the fatal path did not end the process in time");
    }
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(err.contains(expected), qPrintable(err));
    if (!dataHomeIsFile) {
        const QString log = testing::readFile(testing::childDataDirectory() + "/fatal_child.log");
        QVERIFY2(log.trimmed().endsWith(expected), qPrintable(log));
    }
}

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
