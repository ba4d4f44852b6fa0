// Starting the user's updater: real processes that announce themselves, fail
// or end in every way the launcher must tell apart.

#include "updaterlauncher.h"

#include "treehelpers.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(UpdaterLauncher::Result)

namespace {

// Makes this test program a child that announces itself (see main()).
const char AnnounceChildArgument[] = "--announce-child";

bool writeScript(const QString &path, const QByteArray &body)
{
    return writeFile(path, "#!/bin/sh\n" + body + "\n")
        && QFile::setPermissions(path,
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                                     | QFile::ReadGroup | QFile::ExeOther | QFile::ReadOther);
}

/// A word for a shell script, quoted.
QByteArray quoted(const QString &text)
{
    return "'" + QFile::encodeName(text).replace("'", "'\\''") + "'";
}

/// Exit status of a child that this test reaps itself; -1 unless it exited.
int reap(qint64 pid)
{
    int status = 0;
    if (::waitpid(pid_t(pid), &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A descriptor this process leaves open without close-on-exec; no child may get it.
constexpr int LeakProbe = 57;

} // namespace

class TestUpdaterLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void start_data();
    void start();
    void argumentsArriveVerbatim();
    void announceStarted_data();
    void announceStarted();
    void announcedChildRunsOn();

private:
    QString freshDir()
    {
        const QString path = m_dir.path() + QStringLiteral("/%1").arg(++m_counter);
        QDir().mkpath(path);
        return path;
    }

    QTemporaryDir m_dir;
    int m_counter = 0;
    QByteArray m_notice;
};

void TestUpdaterLauncher::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_notice = QByteArray(UpdaterLauncher::StartedNotice);
    QVERIFY(!m_notice.isEmpty() && !m_notice.contains('\n'));
}

void TestUpdaterLauncher::start_data()
{
    // "%NOTICE%" stands for the notice line; an empty updater body means no updater.
    QTest::addColumn<QByteArray>("updater");
    QTest::addColumn<UpdaterLauncher::Result>("result");
    QTest::addColumn<int>("code");

    const auto started = UpdaterLauncher::Result::Started;
    const auto failed = UpdaterLauncher::Result::Failed;

    QTest::newRow("start") << QByteArray("echo '%NOTICE%'") << started << 0;
    QTest::newRow("output before the notice")
        << QByteArray("echo starting; echo; printf 'Lumivane'; echo ' %NOTICE%'; echo '%NOTICE%'") << started << 0;
    QTest::newRow("notice in pieces") << QByteArray(
        "printf '%NOTICE%' | cut -c1-5 | tr -d '\\n'; printf '%NOTICE%\\n' | cut -c6-")
                                      << started << 0;
    QTest::newRow("ends without notice") << QByteArray("exit 0") << failed << 0;
    QTest::newRow("exit 126") << QByteArray("exit 126") << failed << 126;
    QTest::newRow("notice not alone on its line") << QByteArray("echo '%NOTICE%!'; exit 3") << failed << 3;
    QTest::newRow("killed") << QByteArray("kill -9 $$") << failed << -1;
    QTest::newRow("no program") << QByteArray() << failed << ENOENT;
}

void TestUpdaterLauncher::start()
{
    QFETCH(QByteArray, updater);

    const QString dir = freshDir();
    UpdaterLauncher launcher;
    if (!updater.isEmpty())
        QVERIFY(writeScript(dir + "/updater", updater.replace("%NOTICE%", m_notice)));

    const UpdaterLauncher::Result result = launcher.start(dir + "/updater", {"update"}, dir);
    QTEST(result, "result");
    if (result == UpdaterLauncher::Result::Started) {
        QVERIFY(launcher.processId() > 0);
        QCOMPARE(reap(launcher.processId()), 0);
    } else {
        QTEST(launcher.errorCode(), "code");
    }
}

void TestUpdaterLauncher::argumentsArriveVerbatim()
{
    // The working folder arrives; so does every argument, as one word,
    // whatever it holds; no descriptor of this process leaks into the child.
    const QString dir = freshDir();
    const QString work = dir + QString::fromUtf8("/work dir; 'q' \"Ü\"");
    QVERIFY(QDir().mkpath(work));
    QVERIFY(writeScript(dir + "/updater",
                        "pwd > " + quoted(dir + "/cwd")
                            + "\n"
                              "printf '%s\\000' \"$@\" > "
                            + quoted(dir + "/args")
                            + "\n"
                              "if [ -e /proc/$$/fd/"
                            + QByteArray::number(LeakProbe) + " ]; then echo leaked > " + quoted(dir + "/leak")
                            + "; fi\n"
                              "echo '"
                            + m_notice + "'"));

    const QStringList arguments = {
        "update", "with space", "\"double\" 'single'",        "a;b && c | d", "$HOME `id` $(id)", "*",
        "",       "two\nlines", QString::fromUtf8("ünïcode"), "--chdir=/"};
    // A descriptor without close-on-exec, as a careless library leaves one.
    const int probe = ::open("/dev/null", O_RDONLY);
    QVERIFY(probe >= 0 && ::dup2(probe, LeakProbe) == LeakProbe);
    ::close(probe);

    UpdaterLauncher launcher;
    const UpdaterLauncher::Result result = launcher.start("../updater", arguments, work);
    ::close(LeakProbe);
    QCOMPARE(result, UpdaterLauncher::Result::Started);
    QCOMPARE(reap(launcher.processId()), 0);

    QCOMPARE(readFile(dir + "/cwd"), QFile::encodeName(work) + "\n");
    QByteArrayList received = readFile(dir + "/args").split('\0');
    QCOMPARE(received.takeLast(), QByteArray()); // after the last terminator
    QStringList decoded;
    for (const QByteArray &argument : qAsConst(received))
        decoded << QString::fromLocal8Bit(argument);
    QCOMPARE(decoded, arguments);
    QVERIFY(!QFile::exists(dir + "/leak"));
}

void TestUpdaterLauncher::announceStarted_data()
{
    QTest::addColumn<bool>("toPipe");
    QTest::addColumn<bool>("byLauncher");
    QTest::newRow("standard output is a pipe") << true << true;
    QTest::newRow("standard output is a file") << false << true;
    QTest::newRow("a pipe, not started by the launcher") << true << false;
}

void TestUpdaterLauncher::announceStarted()
{
    // The child announces itself and then writes a line of its own: to a pipe
    // only the notice arrives (the rest goes to /dev/null); a file gets no
    // notice and keeps the program's output.
    // Started by hand, the program's output is its own.
    QFETCH(bool, toPipe);
    QFETCH(bool, byLauncher);
    const QString output = freshDir() + "/output";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (byLauncher)
        environment.insert(UpdaterLauncher::NoticeVariable, "1");
    child.setProcessEnvironment(environment);
    if (!toPipe)
        child.setStandardOutputFile(output);
    child.start(QCoreApplication::applicationFilePath(), {AnnounceChildArgument});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    if (toPipe && byLauncher)
        QCOMPARE(child.readAllStandardOutput(), m_notice + "\n");
    else if (toPipe)
        QCOMPARE(child.readAllStandardOutput(), QByteArray("after the notice\n"));
    else
        QCOMPARE(readFile(output), QByteArray("after the notice\n"));
}

void TestUpdaterLauncher::announcedChildRunsOn()
{
    // The launcher closes its end after the notice; the child's later output
    // must not kill it.
    UpdaterLauncher launcher;
    const auto result = launcher.start(QCoreApplication::applicationFilePath(), {AnnounceChildArgument}, freshDir());
    QCOMPARE(result, UpdaterLauncher::Result::Started);
    QCOMPARE(reap(launcher.processId()), 0);
}

int main(int argc, char *argv[])
{
    if (argc == 2 && std::strcmp(argv[1], AnnounceChildArgument) == 0) {
        UpdaterLauncher::announceStarted();
        if (::write(STDOUT_FILENO, "after the notice\n", 17) != 17)
            return 2;
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestUpdaterLauncher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updaterlauncher.moc"
