// The whole update as a person meets it, on a real X display: an installed
// viewer finds a newer release on an nginx update server, asks, starts its
// updater copy from "Helper", which replaces the installation and says so; the
// installed program then is the new release.
#include "http/requiredtool.h"
#include "processhelpers.h"
#include "widgets/screenshots.h"
#include "nginxserver.h"
#include "treehelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kUser = QStringLiteral("installer");
const QString kPassword = QStringLiteral("s3cret:with=signs");
const QString kServerPath = QStringLiteral("/lumivane/updates");

QString logPath()
{
    return testing::childDataDirectory() + QStringLiteral("/lumivane.log");
}

bool runTool(const QStringList &arguments, QString *output = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(RELEASE_TOOL), arguments);
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(tool.readAllStandardOutput());
    return true;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool copyExecutable(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to)
        && QFile::setPermissions(to,
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

/// The X window whose title is exactly `title`, or 0.
qulonglong findWindow(const QString &xdotool, const QString &title)
{
    QProcess search;
    search.start(xdotool, {"search", "--onlyvisible", "--name", "^" + title + "$"});
    if (!search.waitForFinished(10000))
        return 0;
    return QString::fromLatin1(search.readAllStandardOutput()).split('\n').value(0).toULongLong();
}

/// Focuses the window and types `key` there with the real keyboard.
bool pressKey(const QString &xdotool, qulonglong window, const QString &key)
{
    return QProcess::execute(xdotool, {"windowfocus", "--sync", QString::number(window)}) == 0
        && QProcess::execute(xdotool, {"key", "--clearmodifiers", key}) == 0;
}

/// Processes whose program file is `path` (our own orphans among them).
QList<pid_t> processesRunning(const QString &path)
{
    QList<pid_t> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (numeric && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(entry)) == path)
            pids.append(pid);
    }
    return pids;
}

} // namespace

class TestUpdateFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void newerReleaseIsInstalled();
    void declinedOfferKeepsTheProgram();
    void updaterWithoutParametersQuits();

private:
    QProcess *start(const QString &program, const QStringList &args);
    bool publish(const QString &version, const Tree &files);
    /// The installed release 1.0.10 and the newer one on the server; returns
    /// the installed program.
    QString install(Tree *installed, Tree *next);

    QString m_xdotool;
    QTemporaryDir m_work;
    std::unique_ptr<NginxServer> m_server;
    QString m_secretKey;
    QString m_publicKey;
    QList<QProcess *> m_children;
};

void TestUpdateFlow::initTestCase()
{
    m_xdotool = QStandardPaths::findExecutable("xdotool");
    LV_REQUIRE_TOOL(!m_xdotool.isEmpty(), "xdotool");
    // The updater outlives the viewer that starts it: adopt such orphans, so
    // the test sees them end and they never outlive it.
    QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    QVERIFY(m_work.isValid());
    m_secretKey = m_work.filePath("release.key");
    QString printed;
    QVERIFY(runTool({"keygen", m_secretKey, m_work.filePath("release.pub")}, &printed));
    m_publicKey = QString::fromLatin1(fileContent(m_work.filePath("release.pub"))).trimmed();
    QVERIFY(!m_publicKey.isEmpty());
}

void TestUpdateFlow::init()
{
    QDir(testing::childDataDirectory()).removeRecursively();
    QDir().mkpath(testing::childDataDirectory());
    QSettings settings(testing::childDataDirectory() + "/lumivane.conf", QSettings::IniFormat);
    settings.setValue("ShowTrayIcon", false);
    QVERIFY(QDir().mkpath(m_work.filePath("www") + kServerPath));
    m_server = std::make_unique<NginxServer>(m_work.filePath("www"));
    m_server->setCredentials(kUser, kPassword);
    LV_START_NGINX(*m_server);
}

void TestUpdateFlow::cleanup()
{
    testing::endChildren(&m_children);
    m_server.reset();
    QDir(m_work.filePath("www")).removeRecursively();
    // Orphaned updaters that a failure left behind.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}
}

QProcess *TestUpdateFlow::start(const QString &program, const QStringList &args)
{
    auto *process = new QProcess;
    m_children.append(process);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM"); // the real X display
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, args);
    return process;
}

bool TestUpdateFlow::publish(const QString &version, const Tree &files)
{
    const QString release = m_work.filePath("release-" + version);
    QDir(release).removeRecursively();
    return writeTree(release, files)
        && QFile::setPermissions(release + "/lumivane", QFile::permissions(LUMIVANE_BINARY))
        && runTool({"publish", m_secretKey, version, release, m_work.filePath("www") + kServerPath});
}

QString TestUpdateFlow::install(Tree *installed, Tree *next)
{
    // The installation: the program, its configuration (this server, its
    // login, the publisher's key) and a document.
    const QString configuration = QStringLiteral("UpdatesURL = %1%2\nUpdatesUserName = %3\n"
                                                 "UpdatesUserPassword = %4\nUpdatesPublicKey = %5\n")
                                      .arg(m_server->baseUrl(), kServerPath, kUser, kPassword, m_publicKey);
    *installed = {
        {"lumivane", fileContent(LUMIVANE_BINARY)},
        {"application.conf", configuration.toUtf8()},
        {"README.txt", QByteArray("Lumivane " CURRENT_VERSION "\n")},
    };
    *next = *installed;
    (*next)["lumivane"] = fileContent(NEXT_BINARY);
    (*next)["README.txt"] = QByteArray("Lumivane " NEXT_VERSION "\n");
    const QString installation = m_work.filePath("installation");
    QDir(installation).removeRecursively();
    if (!publish(CURRENT_VERSION, *installed) || !publish(NEXT_VERSION, *next) || !writeTree(installation, *installed)
        || !copyExecutable(LUMIVANE_BINARY, installation + "/lumivane"))
        return QString();
    return installation + "/lumivane";
}

void TestUpdateFlow::newerReleaseIsInstalled()
{
    Tree installed, next;
    const QString program = install(&installed, &next);
    QVERIFY(!program.isEmpty());
    const QString installation = QFileInfo(program).path();

    // About 8 s after the start the release is downloaded and offered.
    QProcess *viewer = start(program, {"--virtual-grabber"});
    QVERIFY(QTest::qWaitFor([&] { return findWindow(m_xdotool, "Question") != 0; }, 60000));
    QVERIFY(testing::readFile(logPath()).contains("UpdatesManager: Latest update downloaded:"));
    const QString helper = testing::childDataDirectory() + "/Updates/Helper/lumivane";
    QVERIFY(!QFile::exists(helper));
    testing::grabScreenArea("update-question");
    QVERIFY(pressKey(m_xdotool, findWindow(m_xdotool, "Question"), "y"));

    // Yes: the viewer starts the updater copy and ends.
    QVERIFY(viewer->waitForFinished(30000));
    QCOMPARE(viewer->exitStatus(), QProcess::NormalExit);
    QCOMPARE(viewer->exitCode(), 0);
    QVERIFY(QFile::exists(helper));
    QTRY_VERIFY_WITH_TIMEOUT(!processesRunning(helper).isEmpty(), 10000);
    // The process is up before it has opened its log: wait for the line.
    QTRY_VERIFY_WITH_TIMEOUT(testing::readFile(logPath()).contains("(Update mode)"), 20000);

    // Its waiting window, alone on the screen and centred; the installation
    // is not touched while it prepares.
    QVERIFY(QTest::qWaitFor([&] { return findWindow(m_xdotool, "Lumivane") != 0; }, 20000));
    QCOMPARE(readTree(installation).value("lumivane"), fileContent(LUMIVANE_BINARY));
    const QImage waiting = testing::grabScreenArea("updater-preparing");
    const QColor panel = QApplication::palette().color(QPalette::Window);
    QVERIFY(testing::countNear(waiting, QRect(waiting.rect().center() - QPoint(60, 4), QSize(120, 8)), panel, 16)
            > 200);

    // It replaces the installed files and says so.
    QVERIFY(QTest::qWaitFor([&] { return findWindow(m_xdotool, "Information") != 0; }, 60000));
    testing::grabScreenArea("update-success");
    const Tree updated = readTree(installation);
    QCOMPARE(updated.value("lumivane"), next.value("lumivane"));
    QCOMPARE(updated.value("README.txt"), next.value("README.txt"));
    QCOMPARE(updated.value("application.conf"), next.value("application.conf"));
    QVERIFY(QFileInfo(program).isExecutable());
    QVERIFY(pressKey(m_xdotool, findWindow(m_xdotool, "Information"), "Return"));
    QTRY_VERIFY_WITH_TIMEOUT(processesRunning(helper).isEmpty(), 20000);

    // The installed program is now the new release.
    QFile::remove(installation + "/VERSION");
    QProcess *version = start(program, {"-version"});
    QVERIFY(version->waitForFinished(20000));
    QCOMPARE(QString::fromLatin1(fileContent(installation + "/VERSION")).trimmed(), QString(NEXT_VERSION ".0"));
}

void TestUpdateFlow::declinedOfferKeepsTheProgram()
{
    // Without automatic downloads the program only checks, asks before it
    // downloads, and after No goes on as before.
    QSettings(testing::childDataDirectory() + "/lumivane.conf", QSettings::IniFormat)
        .setValue("DownloadUpdates", false);
    Tree installed, next;
    const QString program = install(&installed, &next);
    QVERIFY(!program.isEmpty());
    QProcess *viewer = start(program, {"--virtual-grabber"});
    QVERIFY(QTest::qWaitFor([&] { return findWindow(m_xdotool, "Question") != 0; }, 60000));
    testing::grabScreenArea("update-question-check");
    const QString log = testing::readFile(logPath());
    QVERIFY(log.contains("UpdatesManager: Checking for updates..."));
    QVERIFY(log.contains("UpdatesManager: Latest update available:"));
    QVERIFY(!log.contains("Latest update downloaded"));
    QVERIFY(pressKey(m_xdotool, findWindow(m_xdotool, "Question"), "n"));

    QVERIFY(QTest::qWaitFor([&] { return findWindow(m_xdotool, "Question") == 0; }, 20000));
    QCOMPARE(viewer->state(), QProcess::Running);
    QVERIFY(!QFile::exists(testing::childDataDirectory() + "/Updates/Helper"));
    QCOMPARE(readTree(QFileInfo(program).path()), installed);
    viewer->terminate();
    QVERIFY(viewer->waitForFinished(20000));
    QCOMPARE(viewer->exitCode(), 0);
}

void TestUpdateFlow::updaterWithoutParametersQuits()
{
    QProcess *updater = start(LUMIVANE_BINARY, {"update"});
    // The waiting window shows, then the program ends by itself without a message.
    QVERIFY(QTest::qWaitFor([&] { return findWindow(m_xdotool, "Lumivane") != 0; }, 20000));
    QVERIFY(updater->waitForFinished(30000));
    QCOMPARE(updater->exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater->exitCode(), 0);
    const QString log = testing::readFile(logPath());
    QVERIFY(log.contains("(Update mode)"));
    QVERIFY(!log.contains("Update error"));
}

QTEST_MAIN(TestUpdateFlow)
#include "tst_updateflow.moc"
