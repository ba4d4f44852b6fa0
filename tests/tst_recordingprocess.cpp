// Recordings as a person or a scheduler makes them: the program started with
// -record on the virtual grabber (whose pictures flash white as its sound
// beeps, each whole second), or a second start handing the recording to the
// running program. Every file is read back by ffprobe and ffmpeg: codecs,
// fields, shape, sound, a clean decode, and the flashes on the beeps; and
// played by the players people use, each with demuxers of its own: VLC and
// GStreamer.

#include "http/requiredtool.h"
#include "processhelpers.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

QString run(const QString &program, const QStringList &arguments, QString *errors = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return QString();
    if (errors)
        *errors = QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

/// Times (s) of the video frames whose mean luma is that of a white flash.
QList<double> flashTimes(const QString &file)
{
    const QString movie = QStringLiteral("movie=%1,signalstats").arg(file);
    const QString csv = run(QStringLiteral("ffprobe"),
                            {"-v", "error", "-f", "lavfi", "-i", movie, "-show_entries",
                             "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    QList<double> times;
    for (const QString &line : csv.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(',');
        if (fields.size() == 2 && fields.at(1).toDouble() > 200)
            times.append(fields.at(0).toDouble());
    }
    return times;
}

/// Times (s) at which the sound's beeps begin (the ends of the silences).
QList<double> beepTimes(const QString &file)
{
    QString log;
    run(QStringLiteral("ffmpeg"),
        {"-v", "info", "-i", file, "-af", "silencedetect=n=-30dB:d=0.01", "-f", "null", "-"}, &log);
    QList<double> times;
    const QRegularExpression end(QStringLiteral("silence_end: ([0-9.]+)"));
    for (auto match = end.globalMatch(log); match.hasNext();)
        times.append(match.next().captured(1).toDouble());
    return times;
}

/// VLC's log of playing `file` to its end with no picture or sound shown.
/// VLC refuses to run as root, so as root it runs as an ordinary user of a
/// user namespace of its own.
QString vlcLog(const QString &file, QString *errors)
{
    QStringList arguments{"-I", "dummy", "--no-interact", "--play-and-exit", "--vout=dummy", "--aout=dummy",
                          "--verbose=2", file};
    QString program = QStandardPaths::findExecutable(QStringLiteral("cvlc"));
    if (::geteuid() == 0) {
        arguments = QStringList{"--user", "--map-user=1000", "--map-group=1000", program} + arguments;
        program = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    }
    QProcess vlc;
    vlc.setProcessChannelMode(QProcess::MergedChannels);
    vlc.start(program, arguments);
    if (!vlc.waitForFinished(60000))
        return QString();
    const QString log = QString::fromUtf8(vlc.readAll());
    // Errors of the file's way through VLC; those of the desktop interfaces
    // (no D-Bus session, no hotkeys here) are not the file's.
    for (const QString &line : log.split('\n')) {
        if (line.contains(QLatin1String(" error")) && !line.contains(QLatin1String("interface"))
            && !line.contains(QLatin1String("libvlc error")))
            errors->append(line + '\n');
    }
    return log;
}

} // namespace

class TestRecordingProcess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordsFromTheCommandLine_data();
    void recordsFromTheCommandLine();
    void secondStartHandsOverTheRecording();

private:
    QProcess *startViewer(const QStringList &args, const QString &workingDirectory = QString());
    bool waitForLog(const QString &text, int timeoutMs = 60000);
    /// ffprobe, ffmpeg's decode and the sync, for a file of `seconds`.
    void checkFile(const QString &file, const QString &videoCodec, const QString &soundCodec, double seconds);
    /// GStreamer and VLC: the file plays to its end, 4:3, interlaced, with its sound.
    void checkPlayers(const QString &file, double seconds);
    QString logPath() const { return testing::childDataDirectory() + "/lumivane.log"; }

    QList<QProcess *> m_children;
    QTemporaryDir m_work;
};

void TestRecordingProcess::init()
{
    LV_REQUIRE_TOOL(!QStandardPaths::findExecutable("ffprobe").isEmpty(), "ffprobe");
    QDir(testing::childDataDirectory()).removeRecursively();
}

void TestRecordingProcess::cleanup()
{
    testing::endChildren(&m_children);
}

QProcess *TestRecordingProcess::startViewer(const QStringList &args, const QString &workingDirectory)
{
    auto *viewer = new QProcess;
    m_children.append(viewer);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LUMIVANE_VIRTUAL_FLASH", "1");
    viewer->setProcessEnvironment(env);
    viewer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (!workingDirectory.isEmpty())
        viewer->setWorkingDirectory(workingDirectory);
    viewer->start(LUMIVANE_BINARY, args);
    return viewer;
}

bool TestRecordingProcess::waitForLog(const QString &text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return testing::readFile(logPath()).contains(text); }, timeoutMs);
}

void TestRecordingProcess::checkFile(const QString &file, const QString &videoCodec, const QString &soundCodec,
                                     double seconds)
{
    const QJsonObject probe = QJsonDocument::fromJson(run(QStringLiteral("ffprobe"),
                                                          {"-v", "error", "-show_streams", "-show_format", "-of",
                                                           "json", file})
                                                          .toUtf8())
                                  .object();
    const QJsonArray streams = probe.value("streams").toArray();
    QCOMPARE(streams.size(), 2);
    const QJsonObject video = streams.at(0).toObject(), sound = streams.at(1).toObject();
    QCOMPARE(video.value("codec_name").toString(), videoCodec);
    QCOMPARE(video.value("width").toInt(), 720);
    QCOMPARE(video.value("height").toInt(), 576);
    QCOMPARE(video.value("display_aspect_ratio").toString(), QStringLiteral("4:3"));
    QCOMPARE(video.value("field_order").toString(), QStringLiteral("tt")); // woven, top field first
    QCOMPARE(sound.value("codec_name").toString(), soundCodec);
    QCOMPARE(sound.value("sample_rate").toString(), QStringLiteral("48000"));
    QCOMPARE(sound.value("channels").toInt(), 2);
    const double duration = probe.value("format").toObject().value("duration").toString().toDouble();
    QVERIFY2(duration > seconds - 1 && duration < seconds + 1, qPrintable(QString::number(duration)));

    QString errors;
    run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", file, "-f", "null", "-"}, &errors);
    QCOMPARE(errors, QString());

    // Each flash on its beep. A flash can only be as near its beep as the
    // frames allow: the flashed frame begins within half a frame of the beep,
    // and the file's frames lie on a grid of whole frames from the sound's
    // start, so they agree within one frame (40 ms at 25 frames a second).
    const QList<double> flashes = flashTimes(file);
    const QList<double> beeps = beepTimes(file);
    QVERIFY2(flashes.size() >= int(seconds) - 1, qPrintable(QString::number(flashes.size())));
    for (double flash : flashes) {
        // A beep under way when the recording began has no silence before it
        // for silencedetect to end.
        if (flash < 0.1)
            continue;
        double nearest = 1e9;
        for (double beep : beeps)
            nearest = std::min(nearest, std::abs(beep - flash));
        QVERIFY2(nearest <= 0.041, qPrintable(QStringLiteral("the flash at %1 s is %2 ms off its beep")
                                                  .arg(flash)
                                                  .arg(nearest * 1000)));
    }
}

void TestRecordingProcess::checkPlayers(const QString &file, double seconds)
{
    LV_REQUIRE_TOOL(!QStandardPaths::findExecutable("gst-discoverer-1.0").isEmpty()
                        && !QStandardPaths::findExecutable("gst-launch-1.0").isEmpty(),
                    "GStreamer's tools");
    LV_REQUIRE_TOOL(!QStandardPaths::findExecutable("cvlc").isEmpty(), "VLC");
    // GStreamer's own demuxers (qtdemux, matroskademux) read the shape, the
    // fields and the length.
    const QString found = run(QStringLiteral("gst-discoverer-1.0"), {"-v", file});
    QVERIFY2(found.contains("pixel-aspect-ratio=(fraction)16/15"), qPrintable(found));
    QVERIFY2(found.contains("Interlaced: true"), qPrintable(found));
    QVERIFY2(found.contains("rate=(int)48000") && found.contains("channels=(int)2"), qPrintable(found));
    const QRegularExpressionMatch length =
        QRegularExpression(QStringLiteral("Duration: 0:00:([0-9.]+)")).match(found);
    QVERIFY2(length.hasMatch() && std::abs(length.captured(1).toDouble() - seconds) < 1, qPrintable(found));
    // And play it through, as fast as it decodes, without an error.
    const QString uri = QUrl::fromLocalFile(file).toString();
    QString gstErrors;
    const QString played = run(QStringLiteral("gst-launch-1.0"),
                               {"playbin", "uri=" + uri, "video-sink=fakesink sync=false",
                                "audio-sink=fakesink sync=false"},
                               &gstErrors);
    QVERIFY2(played.contains("Got EOS from element"), qPrintable(played + gstErrors));
    QVERIFY2(!played.contains("ERROR") && !gstErrors.contains("ERROR"), qPrintable(played + gstErrors));

    // VLC plays it to the end, shows it 4:3 (768×576 from 16:15 pixels) and
    // deinterlaces it.
    QString vlcErrors;
    const QString log = vlcLog(file, &vlcErrors);
    QVERIFY2(log.contains("EOF reached"), qPrintable(log.right(2000)));
    QVERIFY2(log.contains("sar 16:15"), qPrintable(log.right(2000)));
    QVERIFY2(log.contains("Detected interlaced video"), qPrintable(log.right(2000)));
    QCOMPARE(vlcErrors, QString());
}

void TestRecordingProcess::recordsFromTheCommandLine_data()
{
    QTest::addColumn<QString>("file"); // relative to the folder the program is started from
    QTest::addColumn<QString>("videoCodec");
    QTest::addColumn<QString>("soundCodec");
    QTest::newRow("archive, Matroska") << "tapes/first.mkv" << "ffv1" << "flac";
    QTest::newRow("share, MP4") << "share.mp4" << "h264" << "aac";
}

void TestRecordingProcess::recordsFromTheCommandLine()
{
    QFETCH(QString, file);
    QFETCH(QString, videoCodec);
    QFETCH(QString, soundCodec);
    QVERIFY(QDir().mkpath(m_work.filePath("tapes")));
    QProcess *viewer =
        startViewer({"-virtual-grabber", "-record=" + file, "-record-duration=4"}, m_work.path());
    QVERIFY2(waitForLog("RecordingController: Recording ended"), qPrintable(testing::readFile(logPath())));
    const QString written = m_work.filePath(file);
    QVERIFY2(QFileInfo::exists(written), qPrintable(testing::readFile(logPath())));
    ::kill(pid_t(viewer->processId()), SIGTERM);
    QVERIFY(viewer->waitForFinished(20000));
    checkFile(written, videoCodec, soundCodec, 4);
    checkPlayers(written, 4);
}

void TestRecordingProcess::secondStartHandsOverTheRecording()
{
    QProcess *viewer = startViewer({"-virtual-grabber"});
    QVERIFY(waitForLog("CameraManager: Current camera index"));
    // A scheduler starts the program again: the running one records.
    const QString file = m_work.filePath("scheduled.mkv");
    QProcess *second = startViewer({"-record=" + file, "-record-duration=3"});
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(waitForLog("Application: Another instance asked to record"));
    QVERIFY(waitForLog("RecordingController: Recording ended"));
    QCOMPARE(viewer->state(), QProcess::Running);
    checkFile(file, "ffv1", "flac", 3);
}

QTEST_GUILESS_MAIN(TestRecordingProcess)
#include "tst_recordingprocess.moc"
