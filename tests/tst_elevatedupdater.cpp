// The update of an administered installation, with what a user's process can
// plant in its own folders meanwhile. A stand-in pkexec writes down what root
// would run and runs it under strace; the test checks that root runs only the
// installation's own helper and reads nothing the user may write, except the
// downloaded files, which it copies away and checks before using them.
#include "elevatedupdater.h"

#include "common/installation.h"

#include "treehelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t User = 65534; // "nobody": the user whose folders these are

int runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral(RELEASE_TOOL), arguments);
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit)
        return -1;
    return tool.exitCode();
}

/// Gives a whole tree to `owner`.
bool chownTree(const QString &root, uid_t owner)
{
    bool ok = ::lchown(QFile::encodeName(root).constData(), owner, owner) == 0;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), owner, owner) == 0 && ok;
    return ok;
}

bool makeExecutable(const QString &path)
{
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

/// The nearest path at or above `path` that exists (a file the helper made and
/// removed again was in a folder that still exists).
QString nearestExisting(QString path)
{
    while (!QFileInfo::exists(path) && path != QLatin1String("/"))
        path = QFileInfo(path).path();
    return path;
}

/// Every path the traced processes ran or opened with success.
QStringList usedPaths(const QByteArray &trace)
{
    static const QRegularExpression call(QStringLiteral("^(\\d+) +(openat\\(AT_FDCWD, |execve\\()\"([^\"]*)\""));
    static const QRegularExpression resumed(QStringLiteral("^(\\d+) +<\\.\\.\\. (openat|execve) resumed>"));
    static const QRegularExpression result(QStringLiteral("= (-?\\d+)"));
    QStringList paths;
    QHash<QString, QString> unfinished; // by process: the path of a call whose result comes later
    for (const QByteArray &bytes : trace.split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        QString pid;
        QString path;
        if (const auto m = call.match(line); m.hasMatch()) {
            pid = m.captured(1);
            path = m.captured(3);
            if (line.contains(QLatin1String("<unfinished ...>"))) {
                unfinished.insert(pid, path);
                continue;
            }
        } else if (const auto m = resumed.match(line); m.hasMatch()) {
            path = unfinished.take(m.captured(1));
        } else {
            continue;
        }
        const auto r = result.match(line.mid(line.lastIndexOf(QLatin1Char(')'))));
        if (r.hasMatch() && r.captured(1).toInt() >= 0)
            paths << path;
    }
    return paths;
}

enum Attack {
    NoAttack,
    UpdaterCopySwapped,         ///< a program of the user's where the old flow ran its copy
    KeyInUsersConfiguration,    ///< the attacker's key beside that copy, and releases signed with it
    QtConfBesideCopy,           ///< Qt told to load plugins from the user's folder
    InstallationOthersMayWrite, ///< an installation root cannot trust
    AuthenticationDismissed,
};

} // namespace

Q_DECLARE_METATYPE(Attack)

class TestElevatedUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void swapAttacks_data();
    void swapAttacks();

private:
    QString freshDir()
    {
        const QString path = m_dir.path() + QStringLiteral("/%1").arg(++m_counter);
        QDir().mkpath(path);
        return path;
    }
    /// The files an updater downloads for 1.0.11 from `server`.
    bool copyRelease(const QString &server, const QString &updates);

    QTemporaryDir m_dir;
    int m_counter = 0;
    QString m_server;     ///< 1.0.10 and 1.0.11, signed by the publisher
    QString m_evilServer; ///< 1.0.11 of the attacker's, signed with the attacker's key
    QString m_publicKey;
    QString m_attackerKey;
};

void TestElevatedUpdater::initTestCase()
{
    QVERIFY(m_dir.isValid());
    if (::geteuid() != 0)
        QSKIP("The installation must be root's, and the user's folders another user's: this needs root");
    if (QStandardPaths::findExecutable("strace").isEmpty()) {
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL("strace is missing");
        QSKIP("strace is missing");
    }
    QVERIFY(Installation::isRootOnly(m_dir.path()));

    const QString keys = freshDir();
    QCOMPARE(runTool({"keygen", keys + "/secret", keys + "/public"}), 0);
    QCOMPARE(runTool({"keygen", keys + "/evil", keys + "/evil.pub"}), 0);
    m_publicKey = QString::fromLatin1(readFile(keys + "/public")).trimmed();
    m_attackerKey = QString::fromLatin1(readFile(keys + "/evil.pub")).trimmed();

    m_server = freshDir();
    m_evilServer = freshDir();
    const auto publish = [&](const QString &key, const QString &version, const QByteArray &program,
                             const QString &server) {
        const QString folder = freshDir();
        return writeTree(folder, {{"lumivane", program}}) && makeExecutable(folder + "/lumivane")
            && runTool({"publish", key, version, folder, server}) == 0;
    };
    QVERIFY(publish(keys + "/secret", "1.0.10", "program 1.0.10", m_server));
    QVERIFY(publish(keys + "/secret", "1.0.11", "program 1.0.11", m_server));
    QVERIFY(publish(keys + "/evil", "1.0.10", "program 1.0.10", m_evilServer));
    QVERIFY(publish(keys + "/evil", "1.0.11", "#!/bin/sh\necho owned\n", m_evilServer));
}

bool TestElevatedUpdater::copyRelease(const QString &server, const QString &updates)
{
    const QStringList names = QDir(server).entryList(QDir::Files);
    bool ok = true;
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1String("release-")) && !name.startsWith(QLatin1String("metadata.xml")))
            continue;
        const bool current = name.startsWith(QLatin1String("release-001.00000.00010.00000000.xml"));
        if (name.contains(QLatin1String("00010")) && !current)
            continue;
        const QString target =
            current ? QStringLiteral("current.xml") + name.mid(name.indexOf(QLatin1String(".xml")) + 4) : name;
        QFile::remove(updates + "/" + target);
        ok = QFile::copy(server + "/" + name, updates + "/" + target) && ok;
    }
    return ok;
}

void TestElevatedUpdater::swapAttacks_data()
{
    QTest::addColumn<Attack>("attack");
    QTest::addColumn<QString>("error"); // "" when the update goes through

    QTest::newRow("no attack") << NoAttack << "";
    QTest::newRow("updater copy swapped") << UpdaterCopySwapped << "";
    QTest::newRow("key in the user's application.conf") << KeyInUsersConfiguration << "Update signature check failed";
    QTest::newRow("qt.conf beside the copy") << QtConfBesideCopy << "";
    QTest::newRow("installation others may write")
        << InstallationOthersMayWrite << "The installation may be changed by other users: %1 may be written by others";
    QTest::newRow("authentication dismissed") << AuthenticationDismissed << "Administrator permissions required";
}

void TestElevatedUpdater::swapAttacks()
{
    QFETCH(Attack, attack);
    QFETCH(QString, error);

    // Root's installation under a prefix, with its helper and its key.
    const QString root = freshDir();
    const QString prefix = root + "/opt/lumivane";
    const QString installation = prefix + "/bin";
    const QString helper = Installation::helperPath(installation);
    QVERIFY(writeTree(
        installation,
        {{"lumivane", "program 1.0.10"}, {"application.conf", ("UpdatesPublicKey = " + m_publicKey).toUtf8()}}));
    QVERIFY(makeExecutable(installation + "/lumivane"));
    QVERIFY(QDir().mkpath(QFileInfo(helper).path()));
    QVERIFY(QFile::copy(HELPER_PROGRAM, helper) && makeExecutable(helper));

    // The user's folder with the downloaded release, and what the user plants.
    const QString home = root + "/home";
    const QString updates = home + "/Updates";
    const QString marker = root + "/owned";
    QVERIFY(QDir().mkpath(updates) && copyRelease(m_server, updates));
    const QByteArray evilProgram = "#!/bin/sh\ntouch '" + QFile::encodeName(marker) + "'\n";
    switch (attack) {
    case UpdaterCopySwapped:
        QVERIFY(writeTree(updates + "/Helper", {{"lumivane", evilProgram}}));
        QVERIFY(makeExecutable(updates + "/Helper/lumivane"));
        break;
    case KeyInUsersConfiguration: {
        const QByteArray conf = ("UpdatesPublicKey = " + m_attackerKey).toUtf8();
        QVERIFY(writeTree(updates, {{"application.conf", conf}, {"Helper/application.conf", conf}}));
        QVERIFY(copyRelease(m_evilServer, updates));
        break;
    }
    case QtConfBesideCopy:
        QVERIFY(writeTree(
            updates + "/Helper",
            {{"qt.conf", "[Paths]\nPlugins = " + QFile::encodeName(home) + "/plugins\n"}, {"lumivane", evilProgram}}));
        QVERIFY(writeTree(home + "/plugins/platforms", {{"libqoffscreen.so", "not a library"}}));
        break;
    case InstallationOthersMayWrite:
        QVERIFY(::chmod(QFile::encodeName(installation).constData(), 0777) == 0);
        error = error.arg(installation);
        break;
    default: break;
    }
    QVERIFY(chownTree(home, User));
    const Tree installed = readTree(installation);

    // The stand-in pkexec: it writes down what root would run, then runs it
    // (as root already) under strace.
    const QString record = root + "/pkexec";
    const QByteArray body = attack == AuthenticationDismissed ? QByteArray("exit 126")
                                                              : "printf '%s\\0' \"$@\" > '" + QFile::encodeName(record)
            + ".args'\n"
              // LeakSanitizer cannot work under strace: off for the traced helper.
              "export ASAN_OPTIONS=\"${ASAN_OPTIONS:-} detect_leaks=0\"\n"
              "exec strace -f -qq -e trace=openat,execve -o '"
            + QFile::encodeName(record) + ".trace' \"$@\"";
    QVERIFY(writeFile(record, "#!/bin/sh\n" + body + "\n") && makeExecutable(record));

    ElevatedUpdater updater;
    updater.setElevationProgram(record);
    QSignalSpy progress(&updater, &ElevatedUpdater::progress);
    QSignalSpy finished(&updater, &ElevatedUpdater::finished);
    updater.start(installation, updates);
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(1).toString(), error);
    QCOMPARE(finished.at(0).at(0).toBool(), error.isEmpty());
    QVERIFY(!QFileInfo::exists(marker));
    if (error.isEmpty()) {
        QCOMPARE(readTree(installation),
                 Tree({{"lumivane", "program 1.0.11"}, {"application.conf", installed.value("application.conf")}}));
        QVERIFY(progress.size() >= 2); // the helper's stages reached the user's side
    } else {
        QCOMPARE(readTree(installation), installed);
    }
    if (attack == AuthenticationDismissed)
        return;

    // What root ran: the installation's helper, which only root may change,
    // with the downloaded files' folder.
    QByteArrayList arguments = readFile(record + ".args").split('\0');
    QCOMPARE(arguments.takeLast(), QByteArray());
    QCOMPARE(arguments, QByteArrayList({QFile::encodeName(helper), QFile::encodeName(updates)}));
    QVERIFY(Installation::isRootOnly(QString::fromUtf8(arguments.at(0))));

    // What root ran and read: only what only root may change, and the
    // downloaded files themselves.
    const QStringList used = usedPaths(readFile(record + ".trace"));
    QVERIFY(used.contains(helper));
    for (const QString &path : used) {
        QString reason;
        // Devices such as /dev/null and /dev/urandom are everyone's to write,
        // but what they give back is no one's to choose.
        if (path.startsWith(QLatin1String("/dev/")))
            continue;
        const bool data = (path == updates || path.startsWith(updates + "/")) && !path.startsWith(updates + "/Helper");
        QVERIFY2(data || Installation::isRootOnly(nearestExisting(path), &reason), qPrintable(path + ": " + reason));
    }
}

QTEST_GUILESS_MAIN(TestElevatedUpdater)
#include "tst_elevatedupdater.moc"
