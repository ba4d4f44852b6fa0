// The smoothing of captured sound's time stamps, over made-up measurements:
// jitter, a card clock off by some ppm, an overrun's gap and an unpaced source.

#include "sound/soundtimestamper.h"

#include <QtTest>

#include <cstdint>
#include <cstdlib>

using sound::SoundTimestamper;

namespace {

constexpr qint64 Start = 5000000000;
constexpr long Frames = 480;
constexpr qint64 Chunk = 10000000; // 480 frames at 48 kHz
constexpr qint64 Slew = Chunk * SoundTimestamper::MaxSlewPerMille / 1000;

} // namespace

class TestSoundTimestamper : public QObject
{
    Q_OBJECT

private slots:
    void smoothing_data();
    void smoothing();
};

void TestSoundTimestamper::smoothing_data()
{
    QTest::addColumn<qint64>("jitter");    ///< measurements late by up to this much, spread evenly
    QTest::addColumn<double>("ppm");       ///< the card's clock against the monotonic clock
    QTest::addColumn<int>("gapAt");        ///< from this chunk on, 50 ms later (samples lost); 0: never
    QTest::addColumn<bool>("unpaced");     ///< every read measured at the same time
    QTest::addColumn<qint64>("tolerance"); ///< how far a stamp may be from the truth after a second

    QTest::newRow("exact") << qint64(0) << 0.0 << 0 << false << qint64(0);
    QTest::newRow("a period of jitter") << Chunk << 0.0 << 0 << false << qint64(3000000);
    QTest::newRow("card 300 ppm fast") << qint64(0) << 300.0 << 0 << false << qint64(1000000);
    QTest::newRow("card 300 ppm slow, jitter") << Chunk / 2 << -300.0 << 0 << false << qint64(2000000);
    QTest::newRow("overrun gap") << qint64(0) << 0.0 << 40 << false << qint64(0);
    QTest::newRow("unpaced") << qint64(0) << 0.0 << 0 << true << qint64(-1);
}

void TestSoundTimestamper::smoothing()
{
    QFETCH(qint64, jitter);
    QFETCH(double, ppm);
    QFETCH(int, gapAt);
    QFETCH(bool, unpaced);
    QFETCH(qint64, tolerance);

    SoundTimestamper stamper(48000);
    std::uint64_t state = 12345;
    qint64 last = 0;
    for (int i = 0; i < 1000; ++i) {
        // When the card really took chunk i's first frame.
        qint64 truth = Start + qint64(double(i) * Chunk / (1.0 + ppm * 1e-6));
        if (gapAt && i >= gapAt)
            truth += 50000000;
        state = state * 6364136223846793005u + 1442695040888963407u;
        const qint64 late = jitter ? qint64((state >> 33) % std::uint64_t(jitter + 1)) : 0;
        const qint64 measured = unpaced ? Start : truth + late;
        const qint64 stamp = stamper.stamp(measured, Frames);
        QCOMPARE(stamper.lastWasGap(), gapAt && i == gapAt);
        if (i > 0) {
            const qint64 spacing = stamp - last;
            if (stamper.lastWasGap()) {
                QCOMPARE(stamp, measured);
            } else if (spacing < Chunk - Slew || spacing > Chunk + Slew) {
                QFAIL(qPrintable(QStringLiteral("chunk %1: %2 ns after the last").arg(i).arg(spacing)));
            }
        }
        if (tolerance >= 0 && i >= 100 && std::llabs(stamp - truth - jitter / 2) > tolerance)
            QFAIL(qPrintable(QStringLiteral("chunk %1: %2 ns off").arg(i).arg(stamp - truth)));
        last = stamp;
    }
}

QTEST_GUILESS_MAIN(TestSoundTimestamper)
#include "tst_soundtimestamper.moc"
