// The suppressions file keeps Qt's own (uninstrumented) synchronisation quiet
// without hiding faults in our code: a deliberate race on a QByteArray's buffer,
// freed inside Qt, is still reported.
#include <QFile>
#include <QProcess>
#include <QtTest>

class TestTsanSuppressions : public QObject
{
    Q_OBJECT

private slots:
    void raceOnSharedBufferIsReported();
};

void TestTsanSuppressions::raceOnSharedBufferIsReported()
{
    QVERIFY(QFile::exists(TSAN_SUPPRESSIONS));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TSAN_OPTIONS", QStringLiteral("halt_on_error=0 exitcode=66 suppressions=%1").arg(TSAN_SUPPRESSIONS));
    child.setProcessEnvironment(env);
    child.start(RACE_CHILD, QStringList());
    QVERIFY(child.waitForStarted());
    if (!child.waitForFinished(120000)) {
        child.kill();
        QFAIL("the racing child did not finish in time");
    }
    const QString report = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(report.contains("WARNING: ThreadSanitizer: data race"), qPrintable(report));
    QVERIFY2(report.contains("QByteArray::operator="), qPrintable(report));
    QCOMPARE(child.exitCode(), 66);
}

QTEST_GUILESS_MAIN(TestTsanSuppressions)
#include "tst_tsansuppressions.moc"
