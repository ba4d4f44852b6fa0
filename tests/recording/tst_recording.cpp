// Recordings of made-up frames and sound, read back by ffprobe and ffmpeg: the
// streams each preset and container writes, the picture kept with the sound by
// the one clock, and the queue that drops frames when the encoder falls behind.
#include "mediaprobe.h"
#include "syntheticsource.h"

#include "recording/recorder.h"

#include "../http/requiredtool.h"
#include "../nginxserver.h"
#include "support/logcapture.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <mutex>

using picture::FieldOrder;
using recording::Preset;
using recording::Recorder;
using recording::RecordingStatus;
using recording::VideoParameters;

Q_DECLARE_METATYPE(recording::Preset)
Q_DECLARE_METATYPE(picture::FieldOrder)

namespace {

constexpr qint64 Origin = 5000000000000; // an arbitrary moment of the monotonic clock
constexpr qint64 ChunkFrames = 480;      // 10 ms of sound at 48 kHz

VideoParameters parametersFor(const QSize &size, int numerator, int denominator, FieldOrder order, const QSize &aspect,
                              bool sound)
{
    VideoParameters parameters;
    parameters.size = size;
    parameters.frameRateNumerator = numerator;
    parameters.frameRateDenominator = denominator;
    parameters.fieldOrder = order;
    parameters.sampleAspect = aspect;
    if (sound) {
        parameters.soundRate = 48000;
        parameters.soundChannels = 2;
    }
    return parameters;
}

/// The start of frame `index` on the made-up clock.
qint64 frameStart(const VideoParameters &p, qint64 index)
{
    return Origin + index * p.frameRateDenominator * 1000000000 / p.frameRateNumerator;
}

/// Pushes `frames` frames and the sound of the same time, in the order of their
/// time stamps, as a camera and a sound card would, as fast as the recorder
/// takes them. The sound card's clock runs
/// `ppm` parts per million fast against the monotonic clock: its chunks of 10 ms
/// of samples come closer together.
void feed(Recorder *recorder, const VideoParameters &p, qint64 frames, double ppm = 0)
{
    const qint64 period = p.framePeriod();
    const qint64 end = frameStart(p, frames);
    qint64 frame = 0;
    qint64 chunk = 0;
    const auto chunkTime = [&](qint64 k) {
        return Origin + qint64(double(k * ChunkFrames) * 1e9 / (p.soundRate * (1 + ppm * 1e-6)));
    };
    while (frame < frames || (p.hasSound() && chunkTime(chunk) < end)) {
        const bool soundFirst =
            p.hasSound() && chunkTime(chunk) < end && (frame >= frames || chunkTime(chunk) <= frameStart(p, frame));
        if (soundFirst) {
            const std::vector<qint16> samples =
                recordingtest::tone(p.soundRate, p.soundChannels, chunk * ChunkFrames, ChunkFrames);
            recorder->pushSound(samples.data(), ChunkFrames, p.soundRate, chunkTime(chunk));
            ++chunk;
        } else {
            VideoFrameInfo info;
            info.size = p.size;
            info.fieldOrder = p.fieldOrder;
            info.framePeriod = period;
            info.timestamp = frameStart(p, frame) + period; // stamped when the buffer completes
            info.sequence = quint64(frame);
            recorder->waitForRoom();
            recorder->pushVideo(recordingtest::syntheticFrame(p.size, int(frame), p.fieldOrder), info);
            ++frame;
        }
    }
}

QString fraction(const QSize &aspect)
{
    return QString("%1:%2").arg(aspect.width()).arg(aspect.height());
}

} // namespace

class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void streamsOfEachPreset_data();
    void streamsOfEachPreset();
    void browserKnowsTheMp4();
    void pictureFollowsFastSound();
    void fullQueueDropsFrames();
    void refusals();

private:
    QTemporaryDir m_folder;
};

void TestRecorder::initTestCase()
{
    QVERIFY(m_folder.isValid());
}

void TestRecorder::streamsOfEachPreset_data()
{
    QTest::addColumn<Preset>("preset");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("rateNumerator");
    QTest::addColumn<int>("rateDenominator");
    QTest::addColumn<FieldOrder>("order");
    QTest::addColumn<QSize>("aspect");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<QString>("videoCodec");
    QTest::addColumn<QString>("soundCodec");
    // The stream's field order as ffprobe reads it; empty where the container
    // keeps none (FFmpeg's MP4 muxer stores none for H.264, and ffprobe then
    // guesses tt from the first pictures, bottom first or not). The pictures
    // themselves must say their order in every row.
    QTest::addColumn<QString>("fieldOrder");

    const QSize pal(720, 576);
    const QSize ntsc(720, 480);
    const QSize palPixel(16, 15);
    const QSize ntscPixel(8, 9);
    QTest::newRow("archive, PAL, top first")
        << Preset::Archive << "a.mkv" << pal << 25 << 1 << FieldOrder::TopFirst << palPixel << true << "ffv1"
        << "flac"
        << "tt";
    QTest::newRow("archive, NTSC, bottom first")
        << Preset::Archive << "b.mkv" << ntsc << 30000 << 1001 << FieldOrder::BottomFirst << ntscPixel << true << "ffv1"
        << "flac"
        << "bb";
    QTest::newRow("archive, progressive, no sound")
        << Preset::Archive << "c.mkv" << pal << 25 << 1 << FieldOrder::Progressive << palPixel << false << "ffv1"
        << ""
        << "progressive";
    QTest::newRow("share MP4, PAL, top first")
        << Preset::Share << "d.mp4" << pal << 25 << 1 << FieldOrder::TopFirst << palPixel << true << "h264"
        << "aac"
        << "tt";
    QTest::newRow("share MP4, NTSC, bottom first")
        << Preset::Share << "e.mp4" << ntsc << 30000 << 1001 << FieldOrder::BottomFirst << ntscPixel << true << "h264"
        << "aac"
        << "";
    QTest::newRow("share MP4, progressive, no sound")
        << Preset::Share << "h.mp4" << pal << 25 << 1 << FieldOrder::Progressive << palPixel << false << "h264"
        << ""
        << "progressive";
    QTest::newRow("share Matroska, PAL, top first")
        << Preset::Share << "f.mkv" << pal << 25 << 1 << FieldOrder::TopFirst << palPixel << true << "h264"
        << "aac"
        << "tt";
    QTest::newRow("share Matroska, progressive")
        << Preset::Share << "g.mkv" << pal << 25 << 1 << FieldOrder::Progressive << palPixel << true << "h264"
        << "aac"
        << "progressive";
}

void TestRecorder::streamsOfEachPreset()
{
    QFETCH(Preset, preset);
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(int, rateNumerator);
    QFETCH(int, rateDenominator);
    QFETCH(FieldOrder, order);
    QFETCH(QSize, aspect);
    QFETCH(bool, sound);
    QFETCH(QString, videoCodec);
    QFETCH(QString, soundCodec);
    QFETCH(QString, fieldOrder);
    LV_REQUIRE_TOOL(recordingtest::haveFfmpeg(), "ffmpeg");

    const VideoParameters parameters = parametersFor(size, rateNumerator, rateDenominator, order, aspect, sound);
    const qint64 frames = 2 * rateNumerator / rateDenominator; // two seconds
    const QString path = m_folder.filePath(name);
    Recorder recorder;
    QVERIFY2(recorder.start(path, preset, parameters), qPrintable(recorder.status().error));
    QVERIFY(recorder.isRecording());
    feed(&recorder, parameters, frames);
    const RecordingStatus status = recorder.stop();
    QVERIFY(!status.recording);
    QCOMPARE(status.error, QString());
    QCOMPARE(status.framesWritten, quint64(frames));
    QCOMPARE(status.framesLeftOut, 0u);
    QCOMPARE(status.framesDropped, 0u);
    QCOMPARE(status.framesRepeated, 0u);
    const qint64 expectedMs = frames * parameters.framePeriod() / 1000000;
    QVERIFY2(qAbs(status.elapsedMs - expectedMs) <= 40, qPrintable(QString::number(status.elapsedMs)));

    const QJsonObject probed = recordingtest::probe(path);
    const QJsonObject video = recordingtest::streamOf(probed, "video");
    QCOMPARE(video.value("codec_name").toString(), videoCodec);
    QCOMPARE(video.value("width").toInt(), size.width());
    QCOMPARE(video.value("height").toInt(), size.height());
    if (!fieldOrder.isEmpty())
        QCOMPARE(video.value("field_order").toString(), fieldOrder);
    const QString woven = order == FieldOrder::Progressive ? "0,0" : order == FieldOrder::TopFirst ? "1,1" : "1,0";
    QCOMPARE(recordingtest::pictureFields(path), QStringList{woven});
    QCOMPARE(video.value("sample_aspect_ratio").toString(), fraction(aspect));
    QCOMPARE(video.value("display_aspect_ratio").toString(), QString("4:3"));
    QCOMPARE(video.value("r_frame_rate").toString(), QString("%1/%2").arg(rateNumerator).arg(rateDenominator));
    QCOMPARE(video.value("nb_read_packets").toString().toLongLong(), frames);

    const QJsonObject audio = recordingtest::streamOf(probed, "audio");
    if (sound) {
        QCOMPARE(audio.value("codec_name").toString(), soundCodec);
        QCOMPARE(audio.value("sample_rate").toString(), QString("48000"));
        QCOMPARE(audio.value("channels").toInt(), 2);
    } else {
        QVERIFY(audio.isEmpty());
    }
    const double duration = probed.value("format").toObject().value("duration").toString().toDouble();
    QVERIFY2(qAbs(duration - double(expectedMs) / 1000) <= 0.1, qPrintable(QString::number(duration)));
    QCOMPARE(recordingtest::decodeErrors(path), QString());
}

void TestRecorder::browserKnowsTheMp4()
{
    // Chromium, served the file by nginx, knows its whole length (not just the
    // first fragment's) and shows it 4:3.
    const QString chromium = QStringLiteral("/usr/bin/chromium");
    LV_REQUIRE_TOOL(QFileInfo(chromium).isExecutable(), "Chromium");
    const VideoParameters parameters = parametersFor({720, 576}, 25, 1, FieldOrder::TopFirst, {16, 15}, true);
    QTemporaryDir site;
    QVERIFY(site.isValid());
    Recorder recorder;
    QVERIFY(recorder.start(site.filePath("share.mp4"), Preset::Share, parameters));
    feed(&recorder, parameters, 75); // three seconds: three fragments
    QCOMPARE(recorder.stop().error, QString());
    QFile page(site.filePath("page.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><body><video muted src=\"share.mp4\"></video><script>\n"
               "const v = document.querySelector('video');\n"
               "v.onloadedmetadata = () => { document.title = 'RESULT ' + v.duration.toFixed(2) + ' ' +\n"
               "    v.videoWidth + 'x' + v.videoHeight; };\n"
               "v.onerror = () => { document.title = 'RESULT error ' + v.error.code; };\n"
               "</script></body></html>\n");
    page.close();
    NginxServer server(site.path());
    LV_START_NGINX(server);

    QTemporaryDir profile;
    QProcess browser;
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--user-data-dir=" + profile.path(), "--virtual-time-budget=5000", "--dump-dom",
                             server.baseUrl() + "/page.html"});
    QVERIFY(browser.waitForFinished(60000));
    const QString document = QString::fromUtf8(browser.readAllStandardOutput());
    const QRegularExpressionMatch result =
        QRegularExpression("<title>RESULT ([0-9.]+) (\\d+)x(\\d+)</title>").match(document);
    QVERIFY2(result.hasMatch(), qPrintable(document.left(400)));
    QVERIFY2(qAbs(result.captured(1).toDouble() - 3.0) <= 0.1, qPrintable(result.captured(1)));
    QCOMPARE(result.captured(2) + "x" + result.captured(3), QStringLiteral("768x576"));
}

void TestRecorder::pictureFollowsFastSound()
{
    // A sound card 2 % fast: ten seconds hold 10.2 s of sound, so the picture
    // must be stretched by five frames, one repeat at a time, each where the
    // picture has fallen half a frame behind.
    LV_REQUIRE_TOOL(recordingtest::haveFfmpeg(), "ffmpeg");
    LogCapture log;
    const VideoParameters parameters = parametersFor({720, 576}, 25, 1, FieldOrder::Progressive, {16, 15}, true);
    const QString path = m_folder.filePath("fast-sound.mkv");
    Recorder recorder;
    QVERIFY(recorder.start(path, Preset::Archive, parameters));
    const double ppm = 20000;
    feed(&recorder, parameters, 250, ppm);
    const RecordingStatus status = recorder.stop();
    QCOMPARE(status.error, QString());
    QCOMPARE(status.framesDropped, 0u);
    QCOMPARE(status.framesRepeated, 5u);
    QCOMPARE(status.framesWritten, 255u);
    QCOMPARE(log.countStartingWith("Recording: repeated 1 frame(s): the picture was "), 5);

    const std::vector<double> times = recordingtest::videoPacketTimes(path);
    const std::vector<int> numbers = recordingtest::frameNumbers(path);
    QCOMPARE(int(times.size()), 255);
    QCOMPARE(int(numbers.size()), 255);
    double worst = 0;
    for (size_t i = 0; i < times.size(); ++i) {
        // Where frame numbers[i] belongs on the sound's time line.
        const double belongs = numbers[i] * 0.040 * (1 + ppm * 1e-6);
        worst = std::max(worst, std::abs(times[i] - belongs));
        if (i > 0)
            QVERIFY2(numbers[i] == numbers[i - 1] || numbers[i] == numbers[i - 1] + 1, "frames out of order");
    }
    // Half a frame, and Matroska's millisecond time stamps.
    QVERIFY2(worst <= 0.021, qPrintable(QString("%1 ms apart").arg(worst * 1000)));
    const double soundSeconds =
        recordingtest::streamSeconds(recordingtest::streamOf(recordingtest::probe(path), "audio"));
    QVERIFY2(qAbs(soundSeconds - 10.2) < 0.02, qPrintable(QString::number(soundSeconds)));
}

void TestRecorder::fullQueueDropsFrames()
{
    // The encoder stops at its first frame until the test lets it go: the queue
    // fills with a second of frames and the rest are dropped, while every push
    // returns (a push that waited for the encoder would never return here).
    LogCapture log;
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    Recorder recorder;
    recorder.setBeforeEncodeHookForTesting([&] {
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    });
    const VideoParameters parameters = parametersFor({64, 48}, 25, 1, FieldOrder::Progressive, {1, 1}, false);
    QVERIFY(recorder.start(m_folder.filePath("stalled.mkv"), Preset::Archive, parameters));
    Recorder *target = &recorder;
    const auto push = [&](qint64 index) {
        VideoFrameInfo info;
        info.size = parameters.size;
        info.framePeriod = parameters.framePeriod();
        info.timestamp = frameStart(parameters, index) + info.framePeriod;
        target->pushVideo(recordingtest::syntheticFrame(parameters.size, int(index), FieldOrder::Progressive), info);
    };
    push(0);
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return entered; });
    }
    for (qint64 index = 1; index < 75; ++index)
        push(index);
    QCOMPARE(recorder.status().framesLeftOut, 74u - 25u);
    QCOMPARE(log.count("Recording: the encoder falls behind; frames are left out"), 1);
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
    const RecordingStatus status = recorder.stop();
    QCOMPARE(status.framesWritten, 26u);
    QCOMPARE(status.framesLeftOut, 49u);
    QCOMPARE(status.framesDropped, 0u); // the clock dropped none: the queue did
    QCOMPARE(status.framesRepeated, 0u);
}

void TestRecorder::refusals()
{
    LogCapture log;
    Recorder recorder;
    VideoParameters parameters = parametersFor({720, 576}, 25, 1, FieldOrder::Progressive, {16, 15}, true);
    QVERIFY(!recorder.start(m_folder.filePath("no/such/folder.mkv"), Preset::Archive, parameters));
    QVERIFY(recorder.status().error.contains("Cannot create"));
    QVERIFY(!recorder.isRecording());
    parameters.size = QSize(721, 576);
    QVERIFY(!recorder.start(m_folder.filePath("odd.mkv"), Preset::Archive, parameters));
    QVERIFY(!recorder.status().error.isEmpty());

    // Frames of another size and sound of another rate are left out.
    parameters.size = QSize(64, 48);
    QVERIFY(recorder.start(m_folder.filePath("refused.mkv"), Preset::Archive, parameters));
    VideoFrameInfo info;
    info.size = QSize(32, 24);
    info.timestamp = Origin;
    recorder.pushVideo(recordingtest::syntheticFrame(info.size, 0, FieldOrder::Progressive), info);
    const std::vector<qint16> samples = recordingtest::tone(44100, 2, 0, 441);
    recorder.pushSound(samples.data(), 441, 44100, Origin);
    const RecordingStatus status = recorder.stop();
    QCOMPARE(status.framesLeftOut, 1u);
    QCOMPARE(status.framesDropped, 0u);
    QCOMPARE(status.framesWritten, 0u);
    QCOMPARE(status.elapsedMs, 0);
    QVERIFY(log.contains("sound at 44100 Hz does not fit"));
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recording.moc"
