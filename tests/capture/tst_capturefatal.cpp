// A failed check on the capture thread while the GUI thread waits for that
// thread (the device manager's first listing, a lookup or a device creation
// waiting for the device list, a query of a device waiting for its initialization, the first
// capabilities() request) ends the program through the fatal box, under a time
// limit, instead of leaving the two threads waiting for each other.

#include <QProcess>
#include <QtTest>

class TestCaptureFatal : public QObject
{
    Q_OBJECT

private slots:
    void failedCheckWhileWaitingEndsProgram_data();
    void failedCheckWhileWaitingEndsProgram();
};

void TestCaptureFatal::failedCheckWhileWaitingEndsProgram_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("first listing") << "enumerate";
    QTest::newRow("lookup during a listing") << "lookup";
    QTest::newRow("device creation during a listing") << "create";
    QTest::newRow("device query during an initialization") << "query";
    QTest::newRow("first capabilities request") << "capabilities";
}

void TestCaptureFatal::failedCheckWhileWaitingEndsProgram()
{
    QFETCH(QString, scenario);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb"); // the fatal box needs a display
    child.setProcessEnvironment(env);
    child.start(CAPTUREFATAL_CHILD, {scenario});
    QVERIFY(child.waitForStarted());
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished();
        qWarning().noquote() << child.readAllStandardOutput() << child.readAllStandardError();
        QFAIL("the child hung: the failed check never reached the fatal box");
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY2(out.contains(QRegularExpression(
                 "box: Lumivane - Fatal error\\|Assertion failed: .*capture/capturefatal_child\\.cpp, line \\d+")),
             qPrintable(out + QString::fromUtf8(child.readAllStandardError())));
}

QTEST_GUILESS_MAIN(TestCaptureFatal)
#include "tst_capturefatal.moc"
