// Recordings that end badly, in a child process: killed with SIGKILL (the file
// still plays up to about a second before the kill), and a disk that fills up
// (the recording stops with a message for the screen, and what was written
// plays). ffprobe and ffmpeg read the files.
#include "mediaprobe.h"

#include "../http/requiredtool.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

/// Waits for the child to print a line starting with `prefix`; the line, or
/// empty when the child ended first.
QString waitForLine(QProcess *child, const QString &prefix)
{
    for (;;) {
        while (child->canReadLine()) {
            const QString line = QString::fromUtf8(child->readLine()).trimmed();
            if (line.startsWith(prefix))
                return line;
        }
        if (child->state() == QProcess::NotRunning || !child->waitForReadyRead(-1)) {
            if (!child->canReadLine())
                return QString();
        }
    }
}

bool userNamespacesWork()
{
    QProcess probe;
    probe.start("unshare", {"-rm", "true"});
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

} // namespace

class TestRecordingFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedRecordingPlays_data();
    void killedRecordingPlays();
    void fullDiskStopsRecording_data();
    void fullDiskStopsRecording();

private:
    QTemporaryDir m_folder;
};

void TestRecordingFailures::initTestCase()
{
    QVERIFY(m_folder.isValid());
}

void TestRecordingFailures::killedRecordingPlays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("preset");
    QTest::newRow("archive, Matroska") << "killed-archive.mkv"
                                       << "archive";
    QTest::newRow("share, Matroska") << "killed-share.mkv"
                                     << "share";
    QTest::newRow("share, fragmented MP4") << "killed-share.mp4"
                                           << "share";
}

void TestRecordingFailures::killedRecordingPlays()
{
    QFETCH(QString, name);
    QFETCH(QString, preset);
    LV_REQUIRE_TOOL(recordingtest::haveFfmpeg(), "ffmpeg");
    const QString path = m_folder.filePath(name);
    const qint64 killAfterMs = 6000;

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(RECORDING_CHILD, {path, preset, "60", "paced"});
    QVERIFY(child.waitForStarted());
    const QString reached = waitForLine(&child, QString("content %1").arg(killAfterMs));
    QCOMPARE(reached, QString("content %1").arg(killAfterMs));
    child.kill(); // SIGKILL
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QJsonObject probed = recordingtest::probe(path);
    const double seconds = recordingtest::contentSeconds(path);
    const QJsonObject video = recordingtest::streamOf(probed, "video");
    const double pictureSeconds = video.value("nb_read_packets").toString().toDouble() / 25.0;
    qInfo("%s: %.3f s in the file, %.3f s of pictures, killed after %.3f s", qPrintable(name), seconds, pictureSeconds,
          killAfterMs / 1000.0);
    QVERIFY2(seconds >= killAfterMs / 1000.0 - 2, qPrintable(QString::number(seconds)));
    QVERIFY2(pictureSeconds >= killAfterMs / 1000.0 - 2, qPrintable(QString::number(pictureSeconds)));
    QCOMPARE(video.value("field_order").toString(), QString("tt"));
    QCOMPARE(recordingtest::streamOf(probed, "audio").value("sample_rate").toString(), QString("48000"));

    const QString errors = recordingtest::decodeErrors(path);
    qInfo("ffmpeg -v error on %s: \"%s\"", qPrintable(name), qPrintable(errors));
    // A kill while a cluster or fragment is being written leaves it cut short.
    QCOMPARE(recordingtest::faultsBesidesTruncation(errors), QStringList());
}

void TestRecordingFailures::fullDiskStopsRecording_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("diskSize"); // of the tmpfs
    QTest::newRow("archive, Matroska") << "full.mkv"
                                       << "archive"
                                       << "4m";
    QTest::newRow("share, fragmented MP4") << "full.mp4"
                                           << "share"
                                           << "128k";
}

void TestRecordingFailures::fullDiskStopsRecording()
{
    // A real full disk: a small tmpfs mounted in the child's own user and mount
    // namespace (no root needed). The child records into it until the disk is
    // full; the file is then copied out before the namespace, and the tmpfs,
    // go away.
    QFETCH(QString, name);
    QFETCH(QString, preset);
    QFETCH(QString, diskSize);
    LV_REQUIRE_TOOL(recordingtest::haveFfmpeg(), "ffmpeg");
    LV_REQUIRE_TOOL(userNamespacesWork(), "unshare (with user namespaces)");

    const QString disk = m_folder.filePath("disk-" + preset);
    QVERIFY(QDir().mkpath(disk));
    const QString kept = m_folder.filePath(name);
    const QString script = QString("mount -t tmpfs -o size=%1 lumivane-full \"$1\" || exit 5; "
                                   "\"$2\" \"$1/%2\" %3 120 fast; status=$?; cp \"$1/%2\" \"$3\" || exit 6; "
                                   "exit $status")
                               .arg(diskSize, name, preset);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start("unshare", {"-rm", "sh", "-c", script, "sh", disk, RECORDING_CHILD, kept});
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(output.contains("failed: The disk is full: recording stopped\n"), qPrintable(output));
    QVERIFY2(output.contains("status: The disk is full: recording stopped\n"), qPrintable(output));

    const QJsonObject probed = recordingtest::probe(kept);
    const double seconds = recordingtest::contentSeconds(kept);
    const double pictureSeconds =
        recordingtest::streamOf(probed, "video").value("nb_read_packets").toString().toDouble() / 25.0;
    qInfo("%s: %.3f s in the file, %.3f s of pictures, %lld bytes", qPrintable(name), seconds, pictureSeconds,
          QFileInfo(kept).size());
    QVERIFY2(pictureSeconds >= 1.0, qPrintable(QString::number(pictureSeconds)));
    const QString errors = recordingtest::decodeErrors(kept);
    qInfo("ffmpeg -v error on %s: \"%s\"", qPrintable(name), qPrintable(errors));
    // Cut back to its last whole cluster or fragment: not even a cut part.
    QCOMPARE(errors, QString());
}

QTEST_GUILESS_MAIN(TestRecordingFailures)
#include "tst_recordingfailures.moc"
