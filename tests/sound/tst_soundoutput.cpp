// Listening: chunks played through the tests' file-plugin pcm, read back from
// the file it writes, and the rule that drops sound when the output is behind.

#include "sound/soundoutput.h"
#include "alsatestconfig.h"
#include "support/logcapture.h"

#include <QtTest>

#include <cmath>

using sound::SoundChunk;
using sound::SoundOutput;

namespace {

/// `count` chunks of 10 ms at 48 kHz holding one ramp across them.
std::vector<SoundChunk> ramp(int count)
{
    std::vector<SoundChunk> chunks(static_cast<std::size_t>(count));
    int next = -30000;
    for (int c = 0; c < count; ++c) {
        chunks[std::size_t(c)].rate = 48000;
        chunks[std::size_t(c)].firstSampleTime = 1000000000 + c * 10000000;
        chunks[std::size_t(c)].samples.resize(960);
        for (int16_t &sample : chunks[std::size_t(c)].samples) {
            sample = int16_t(next);
            next = next >= 30000 ? -30000 : next + 61;
        }
    }
    return chunks;
}

} // namespace

class TestSoundOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void written_data();
    void written();
    void unopenable();
    void framesToDrop_data();
    void framesToDrop();

private:
    std::unique_ptr<AlsaTestConfig> m_config;
};

void TestSoundOutput::initTestCase()
{
    m_config = std::make_unique<AlsaTestConfig>();
    QVERIFY(m_config->isValid());
}

void TestSoundOutput::written_data()
{
    QTest::addColumn<double>("volume");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<double>("gain"); ///< what the samples should be multiplied by

    QTest::newRow("full") << 1.0 << false << 1.0;
    QTest::newRow("half") << 0.5 << false << 0.5;
    QTest::newRow("a tenth") << 0.1 << false << 0.1;
    QTest::newRow("muted") << 1.0 << true << 0.0;
    QTest::newRow("above full: clamped") << 3.0 << false << 1.0;
    QTest::newRow("below silent: clamped") << -1.0 << false << 0.0;
}

// What reaches the output: a period (10 ms) of silence ahead of the sound,
// then every sample with the volume applied.
void TestSoundOutput::written()
{
    QFETCH(double, volume);
    QFETCH(bool, muted);
    QFETCH(double, gain);

    const QString out = m_config->file(QString::fromLatin1(QTest::currentDataTag())
                                           .replace(QRegularExpression(QStringLiteral("[^a-z]")), QStringLiteral("_"))
                                       + ".raw");
    const std::vector<SoundChunk> chunks = ramp(20);
    {
        SoundOutput output(QStringLiteral("lvout:") + out);
        output.setVolume(volume);
        output.setMuted(muted);
        QCOMPARE(output.volume(), std::clamp(volume, 0.0, 1.0));
        for (const SoundChunk &chunk : chunks)
            QVERIFY(output.play(chunk));
        output.close();
    }
    const std::vector<int16_t> written = AlsaTestConfig::readSamples(out);
    const std::size_t silence = 480 * 2;
    QCOMPARE(written.size(), silence + chunks.size() * 960);
    for (std::size_t i = 0; i < silence; ++i)
        QCOMPARE(written[i], int16_t(0));
    std::size_t at = silence;
    for (const SoundChunk &chunk : chunks) {
        for (const int16_t sample : chunk.samples) {
            const auto wanted = int16_t(std::lround(sample * gain));
            if (written[at] != wanted)
                QFAIL(qPrintable(QStringLiteral("sample %1: %2, wanted %3").arg(at).arg(written[at]).arg(wanted)));
            ++at;
        }
    }
}

// An output that cannot be opened says so once and is not tried again on
// every chunk.
void TestSoundOutput::unopenable()
{
    LogCapture log;
    SoundOutput output(QStringLiteral("lvnosuchoutput"));
    const std::vector<SoundChunk> chunks = ramp(3);
    for (const SoundChunk &chunk : chunks)
        QVERIFY(!output.play(chunk));
    QCOMPARE(log.count(QStringLiteral("SoundOutput: cannot play on lvnosuchoutput at 48000 Hz")), 1);
}

void TestSoundOutput::framesToDrop_data()
{
    QTest::addColumn<long>("queued");
    QTest::addColumn<long>("incoming");
    QTest::addColumn<long>("dropped");

    // A 40 ms buffer at 48 kHz holds 1920 frames; chunks are 480.
    QTest::newRow("empty") << 0L << 480L << 0L;
    QTest::newRow("fits exactly") << 1440L << 480L << 0L;
    QTest::newRow("a little behind") << 1600L << 480L << 160L;
    QTest::newRow("full") << 1920L << 480L << 480L;
    QTest::newRow("more than full") << 5000L << 480L << 480L;
}

void TestSoundOutput::framesToDrop()
{
    QFETCH(long, queued);
    QFETCH(long, incoming);
    QFETCH(long, dropped);
    QCOMPARE(SoundOutput::framesToDrop(queued, incoming, 1920), dropped);
}

QTEST_GUILESS_MAIN(TestSoundOutput)
#include "tst_soundoutput.moc"
