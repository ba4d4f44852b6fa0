#include "../processhelpers.h"

#include <QtTest>

// The fatal box on a real display: it shows the message as detailed text, the
// process ends once it is closed, and a worker thread's message reaches the log twice.
class TestFatalBox : public QObject
{
    Q_OBJECT

private slots:
    void boxShowsMessageAndProcessEnds_data();
    void boxShowsMessageAndProcessEnds();
};

void TestFatalBox::boxShowsMessageAndProcessEnds_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("timesLogged");
    QTest::newRow("gui thread") << "gui"
                                << "FatalChild: from the GUI thread" << 1;
    QTest::newRow("worker thread") << "worker"
                                   << "FatalChild: from a worker thread" << 2;
}

void TestFatalBox::boxShowsMessageAndProcessEnds()
{
    QFETCH(QString, mode);
    QFETCH(QString, message);
    QFETCH(int, timesLogged);
    QFile::remove(testing::childDataDirectory() + "/fatal_child.log");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    child.start(FATAL_CHILD, {mode, "close-box"});
    QVERIFY(child.waitForStarted());
    if (!child.waitForFinished(30000)) {
        child.kill();
        QFAIL("the fatal box did not end the process");
    }
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QVERIFY2(out.contains("box: Lumivane - Fatal error|" + message), qPrintable(out));

    const QString log = testing::readFile(testing::childDataDirectory() + "/fatal_child.log");
    QCOMPARE(log.count(message), timesLogged);
    // The fatal message is the last of the program's own lines (the X server may add noise).
    QVERIFY2(log.lastIndexOf(message) > log.lastIndexOf("FatalChild: started"), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestFatalBox)
#include "tst_fatalbox.moc"
