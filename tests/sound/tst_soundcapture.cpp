// Sound capture: real ALSA over the tests' file-plugin pcms (samples from a
// file, unpaced), and fake sources for a busy card, a failing card and a card
// without 48 kHz.

#include "sound/soundcapture.h"
#include "sound/monotonicclock.h"
#include "alsatestconfig.h"
#include "scriptedsoundinput.h"
#include "support/logcapture.h"

#include <QtTest>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

using sound::SoundCapture;
using sound::SoundChunk;
using sound::SoundInput;

Q_DECLARE_METATYPE(SoundCapture::Path)

namespace {

/// Chunks and the end as the Sound thread hands them over.
class Collector
{
public:
    SoundCapture::ChunkCallback chunks()
    {
        return [this](const SoundChunk &chunk) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_chunks.push_back(chunk);
            m_changed.notify_all();
        };
    }
    SoundCapture::EndCallback end()
    {
        return [this](const QString &reason) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_reason = reason;
            m_ended = true;
            m_changed.notify_all();
        };
    }
    /// Waits for `count` chunks; false after a long time without them.
    bool waitForChunks(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_chunks.size() >= count; });
    }
    bool waitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_ended; });
    }
    std::vector<SoundChunk> taken()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_chunks;
    }
    QString reason()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reason;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SoundChunk> m_chunks;
    QString m_reason;
    bool m_ended = false;
};

/// Openers that answer as scripted and record what they were asked.
struct ScriptedOpeners
{
    int alsaError = 0; ///< 0: open a ScriptedInput
    bool serverWorks = true;
    QStringList asked;

    SoundCapture::Openers openers()
    {
        SoundCapture::Openers o;
        o.alsa = [this](const QString &pcm, int *error) -> std::unique_ptr<SoundInput> {
            asked << QStringLiteral("alsa ") + pcm;
            *error = alsaError;
            if (alsaError)
                return nullptr;
            return std::make_unique<ScriptedInput>(48000, 2, 1000000, 0);
        };
        o.server = [this](int card, QString *error) -> std::unique_ptr<SoundInput> {
            asked << QStringLiteral("server %1").arg(card);
            if (!serverWorks) {
                *error = QStringLiteral("no sound server");
                return nullptr;
            }
            return std::make_unique<ScriptedInput>(48000, 2, 1000000, 0);
        };
        return o;
    }
};

} // namespace

class TestSoundCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void alsaFile_data();
    void alsaFile();
    void alsaOpenFailure();
    void cardPath_data();
    void cardPath();
    void endings_data();
    void endings();
    void otherRateMono();

private:
    std::unique_ptr<AlsaTestConfig> m_config;
};

void TestSoundCapture::initTestCase()
{
    m_config = std::make_unique<AlsaTestConfig>();
    QVERIFY(m_config->isValid());
}

void TestSoundCapture::alsaFile_data()
{
    QTest::addColumn<QString>("pcm");
    QTest::addColumn<int>("channels");
    QTest::newRow("stereo") << "lvin" << 2;
    QTest::newRow("mono card, widened") << "lvmono" << 1;
}

// The samples of the file come out in order (a mono card's on both sides),
// the chunks are about 10 ms, and their stamps advance by the frames read
// within the smoothing's slew, from a time near the start.
void TestSoundCapture::alsaFile()
{
    QFETCH(QString, pcm);
    QFETCH(int, channels);

    std::vector<int16_t> source(48000 * channels);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = int16_t(i * 7 - 20000);
    const QString in = m_config->file(pcm + QStringLiteral(".raw"));
    QVERIFY(AlsaTestConfig::writeSamples(in, source));

    LogCapture log;
    Collector collector;
    SoundCapture capture;
    const qint64 before = sound::monotonicNow();
    const SoundCapture::Result started = capture.start(pcm + QLatin1Char(':') + in, collector.chunks());
    QVERIFY2(started.ok, qPrintable(started.error));
    QCOMPARE(started.path, SoundCapture::Path::Alsa);
    QCOMPARE(started.rate, 48000);
    QCOMPARE(started.channels, channels);
    QVERIFY(collector.waitForChunks(1));
    const qint64 afterFirst = sound::monotonicNow();
    QVERIFY(collector.waitForChunks(30));
    capture.stop();
    QVERIFY(!capture.isRunning());

    const std::vector<SoundChunk> chunks = collector.taken();
    std::vector<int16_t> got;
    for (const SoundChunk &chunk : chunks) {
        QCOMPARE(chunk.rate, 48000);
        QVERIFY(chunk.frames() > 0 && chunk.frames() <= 480);
        got.insert(got.end(), chunk.samples.begin(), chunk.samples.end());
    }
    const std::size_t frames = std::min<std::size_t>(got.size() / 2, 48000);
    QVERIFY(frames >= 30);
    for (std::size_t i = 0; i < frames; ++i) {
        const int16_t left = channels == 2 ? source[2 * i] : source[i];
        const int16_t right = channels == 2 ? source[2 * i + 1] : source[i];
        if (got[2 * i] != left || got[2 * i + 1] != right)
            QFAIL(qPrintable(QStringLiteral("frame %1: %2 %3, wanted %4 %5")
                                 .arg(i)
                                 .arg(got[2 * i])
                                 .arg(got[2 * i + 1])
                                 .arg(left)
                                 .arg(right)));
    }

    QVERIFY(chunks.front().firstSampleTime >= before - 1000000000);
    QVERIFY(chunks.front().firstSampleTime <= afterFirst);
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const qint64 nominal = qint64(chunks[i - 1].frames()) * 1000000000 / 48000;
        const qint64 spacing = chunks[i].firstSampleTime - chunks[i - 1].firstSampleTime;
        const qint64 slew = nominal * 5 / 1000 + 1;
        QVERIFY2(
            spacing >= nominal - slew && spacing <= nominal + slew,
            qPrintable(QStringLiteral("chunk %1: %2 ns after the last, %3 ns long").arg(i).arg(spacing).arg(nominal)));
    }
    QVERIFY(log.contains(QStringLiteral("SoundCapture: capturing ALSA ") + pcm));
}

void TestSoundCapture::alsaOpenFailure()
{
    LogCapture log;
    Collector collector;
    SoundCapture capture;
    const SoundCapture::Result result = capture.start(QStringLiteral("lvnosuchpcm"), collector.chunks());
    QVERIFY(!result.ok);
    QCOMPARE(result.path, SoundCapture::Path::None);
    QVERIFY(result.error.startsWith(QStringLiteral("cannot open lvnosuchpcm")));
    QVERIFY(!capture.isRunning());
    QVERIFY(log.contains(QStringLiteral("SoundCapture: cannot open lvnosuchpcm")));
}

void TestSoundCapture::cardPath_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("alsaError");
    QTest::addColumn<bool>("serverWorks");
    QTest::addColumn<SoundCapture::Path>("path");
    QTest::addColumn<QStringList>("asked");

    QTest::newRow("free card, by id") << "Audio" << 0 << true << SoundCapture::Path::Alsa
                                      << QStringList{"alsa hw:CARD=Audio"};
    QTest::newRow("free card, no id") << "" << 0 << true << SoundCapture::Path::Alsa << QStringList{"alsa hw:3"};
    QTest::newRow("busy: the sound server") << "Audio" << -EBUSY << true << SoundCapture::Path::SoundServer
                                            << QStringList{"alsa hw:CARD=Audio", "server 3"};
    QTest::newRow("busy, no server") << "Audio" << -EBUSY << false << SoundCapture::Path::None
                                     << QStringList{"alsa hw:CARD=Audio", "server 3"};
    QTest::newRow("gone: no server tried")
        << "Audio" << -ENOENT << true << SoundCapture::Path::None << QStringList{"alsa hw:CARD=Audio"};
}

void TestSoundCapture::cardPath()
{
    QFETCH(QString, id);
    QFETCH(int, alsaError);
    QFETCH(bool, serverWorks);
    QFETCH(SoundCapture::Path, path);
    QFETCH(QStringList, asked);

    LogCapture log;
    ScriptedOpeners openers;
    openers.alsaError = alsaError;
    openers.serverWorks = serverWorks;
    Collector collector;
    SoundCapture capture(openers.openers());
    const SoundCapture::Result result = capture.startCard(3, id, collector.chunks());
    QCOMPARE(openers.asked, asked);
    QCOMPARE(result.path, path);
    QCOMPARE(result.ok, path != SoundCapture::Path::None);
    QCOMPARE(capture.result().path, path);
    if (result.ok) {
        QVERIFY(collector.waitForChunks(3));
        QVERIFY(capture.isRunning());
    } else {
        QVERIFY(!capture.isRunning());
        QVERIFY(log.hasMessageStartingWith(QStringLiteral("SoundCapture: cannot open hw:")));
        if (!serverWorks)
            QVERIFY(result.error.endsWith(QStringLiteral("; no sound server")));
    }
    capture.stop();
    QCOMPARE(capture.result().path, SoundCapture::Path::None);
}

void TestSoundCapture::endings_data()
{
    QTest::addColumn<long>("ending");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unplugged") << long(-ENODEV) << "scripted failed: No such device";
    QTest::newRow("silent") << 0L << "no sound from scripted for 2000 ms";
}

// A source that fails or falls silent ends the capture by itself: the chunks
// before it were handed on, the end is told and logged, and stop() after it
// returns at once.
void TestSoundCapture::endings()
{
    QFETCH(long, ending);
    QFETCH(QString, reason);

    LogCapture log;
    SoundCapture::Openers openers;
    openers.alsa = [ending](const QString &, int *) -> std::unique_ptr<SoundInput> {
        return std::make_unique<ScriptedInput>(48000, 2, 5, ending);
    };
    Collector collector;
    SoundCapture capture(openers);
    QVERIFY(capture.start(QStringLiteral("x"), collector.chunks(), collector.end()).ok);
    QVERIFY(collector.waitForEnd());
    QCOMPARE(collector.reason(), reason);
    QCOMPARE(int(collector.taken().size()), 5);
    QTRY_VERIFY(!capture.isRunning());
    QVERIFY(log.contains(QStringLiteral("SoundCapture: capture ended: ") + reason));
    capture.stop();
}

// A card without 48 kHz is captured at its own rate, and says so; its mono
// is widened.
void TestSoundCapture::otherRateMono()
{
    LogCapture log;
    SoundCapture::Openers openers;
    openers.alsa = [](const QString &, int *) -> std::unique_ptr<SoundInput> {
        return std::make_unique<ScriptedInput>(44100, 1, 3, -ENODEV);
    };
    Collector collector;
    SoundCapture capture(openers);
    const SoundCapture::Result result = capture.start(QStringLiteral("x"), collector.chunks(), collector.end());
    QCOMPARE(result.rate, 44100);
    QCOMPARE(result.channels, 1);
    QVERIFY(collector.waitForEnd());
    const std::vector<SoundChunk> chunks = collector.taken();
    QCOMPARE(int(chunks.size()), 3);
    QCOMPARE(chunks[0].rate, 44100);
    QCOMPARE(chunks[0].frames(), 441);
    QCOMPARE(chunks[1].samples[0], int16_t(441));
    QCOMPARE(chunks[1].samples[1], int16_t(441));
    QCOMPARE(chunks[1].samples[2], int16_t(442));
    QCOMPARE(chunks[1].firstSampleTime - chunks[0].firstSampleTime, qint64(10000000));
    QVERIFY(log.contains(QStringLiteral("offers no 48 kHz; capturing at 44100 Hz")));
    capture.stop();
}

QTEST_GUILESS_MAIN(TestSoundCapture)
#include "tst_soundcapture.moc"
