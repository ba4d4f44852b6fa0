// The one clock of a recording over a simulated hour: a sound card whose rate
// is off against the monotonic clock, time stamps with jitter, and the picture
// kept within half a frame of the sound by single drops or repeats.
#include "recording/recordingclock.h"

#include <QRandomGenerator>
#include <QtTest>

using recording::RecordingClock;

namespace {

constexpr qint64 Origin = 7000000000000;
constexpr qint64 ChunkFrames = 480; // 10 ms at 48 kHz
constexpr int SoundRate = 48000;

} // namespace

class TestRecordingClock : public QObject
{
    Q_OBJECT

private slots:
    void pictureStaysWithSound_data();
    void pictureStaysWithSound();
    void withoutSound_data();
    void withoutSound();
    void pictureBeforeSound();
};

void TestRecordingClock::pictureStaysWithSound_data()
{
    QTest::addColumn<int>("rateNumerator");
    QTest::addColumn<int>("rateDenominator");
    QTest::addColumn<double>("ppm");         // the sound card's clock against the monotonic clock
    QTest::addColumn<qint64>("videoJitter"); // ns, either way
    QTest::addColumn<qint64>("soundJitter");
    QTest::addColumn<int>("corrections"); // expected, either way by one
    QTest::addColumn<double>("bound");    // ms

    // 300 ppm over an hour is 1.08 s: 27 frames of 40 ms, 32.4 of 33.4 ms.
    QTest::newRow("PAL, sound 300 ppm fast") << 25 << 1 << 300.0 << 0ll << 0ll << 27 << 20.0;
    QTest::newRow("PAL, sound 300 ppm slow") << 25 << 1 << -300.0 << 0ll << 0ll << -27 << 20.0;
    QTest::newRow("NTSC, sound 300 ppm fast") << 30000 << 1001 << 300.0 << 0ll << 0ll << 32 << 16.7;
    QTest::newRow("NTSC, sound 300 ppm slow") << 30000 << 1001 << -300.0 << 0ll << 0ll << -32 << 16.7;
    QTest::newRow("PAL, clocks agree") << 25 << 1 << 0.0 << 0ll << 0ll << 0 << 20.0;
    // Jitter: the corrections still all go one way (no drop and repeat in
    // turn at the boundary); a picture may be off by its own jitter (1 ms) and
    // what the sound's jitter leaves in the fitted line more.
    QTest::newRow("PAL, 300 ppm fast, jittery stamps") << 25 << 1 << 300.0 << 1000000ll << 3000000ll << 27 << 22.0;
    QTest::newRow("PAL, 300 ppm slow, jittery stamps") << 25 << 1 << -300.0 << 1000000ll << 3000000ll << -27 << 22.0;
    QTest::newRow("PAL, clocks agree, jittery stamps") << 25 << 1 << 0.0 << 1000000ll << 3000000ll << 0 << 22.0;
}

void TestRecordingClock::pictureStaysWithSound()
{
    QFETCH(int, rateNumerator);
    QFETCH(int, rateDenominator);
    QFETCH(double, ppm);
    QFETCH(qint64, videoJitter);
    QFETCH(qint64, soundJitter);
    QFETCH(int, corrections);
    QFETCH(double, bound);

    QRandomGenerator random(1234);
    const auto jitter = [&](qint64 amount) {
        return amount > 0 ? qint64(random.bounded(int(2 * amount + 1))) - amount : 0;
    };
    RecordingClock clock(rateNumerator, rateDenominator, SoundRate);
    const double speed = 1 + ppm * 1e-6;
    // The monotonic moment of sample n, and the file time of monotonic time t.
    const auto sampleTime = [&](qint64 n) { return Origin + qint64(double(n) * 1e9 / (SoundRate * speed)); };
    const auto truth = [&](qint64 t) { return double(t - Origin) * speed / 1e6; }; // ms
    const double frameMs = 1000.0 * rateDenominator / rateNumerator;
    const qint64 hour = 3600ll * rateNumerator / rateDenominator;

    qint64 chunk = 0;
    qint64 written = 0;
    int drops = 0;
    int repeats = 0;
    double worst = 0;
    for (qint64 frame = 0; frame < hour; ++frame) {
        const qint64 start = Origin + frame * rateDenominator * 1000000000 / rateNumerator;
        // The sound that came before this frame did.
        while (sampleTime(chunk * ChunkFrames) <= start) {
            QCOMPARE(clock.soundChunk(sampleTime(chunk * ChunkFrames) + jitter(soundJitter), ChunkFrames), 0);
            ++chunk;
        }
        const RecordingClock::Placement placement = clock.placeFrame(start + jitter(videoJitter));
        if (!placement.written) {
            ++drops;
            continue;
        }
        repeats += int(placement.repeats);
        QVERIFY(placement.repeats <= 1);
        QCOMPARE(placement.slot, written + placement.repeats);
        written = placement.slot + 1;
        worst = std::max(worst, std::abs(placement.slot * frameMs - truth(start)));
    }
    QCOMPARE(clock.soundSamples(), chunk * ChunkFrames);
    if (corrections >= 0)
        QCOMPARE(drops, 0);
    if (corrections <= 0)
        QCOMPARE(repeats, 0);
    QVERIFY2(std::abs(repeats - drops - corrections) <= 1,
             qPrintable(QString("%1 repeats, %2 drops").arg(repeats).arg(drops)));
    QVERIFY2(worst <= bound, qPrintable(QString("%1 ms apart").arg(worst)));
}

void TestRecordingClock::withoutSound_data()
{
    QTest::addColumn<QList<qint64>>("starts"); // ms after the first frame
    QTest::addColumn<QList<qint64>>("places"); // -1: dropped
    QTest::addColumn<QList<qint64>>("repeats");

    QTest::newRow("steady") << QList<qint64>{0, 40, 80, 120} << QList<qint64>{0, 1, 2, 3} << QList<qint64>{0, 0, 0, 0};
    QTest::newRow("a frame lost by the source is repeated")
        << QList<qint64>{0, 40, 120, 160} << QList<qint64>{0, 1, 3, 4} << QList<qint64>{0, 0, 1, 0};
    QTest::newRow("a gap of a second is filled")
        << QList<qint64>{0, 40, 1080} << QList<qint64>{0, 1, 27} << QList<qint64>{0, 0, 25};
    QTest::newRow("frames closer than the rate are dropped")
        << QList<qint64>{0, 10, 40, 50, 80} << QList<qint64>{0, -1, 1, -1, 2} << QList<qint64>{0, 0, 0, 0, 0};
    QTest::newRow("within half a frame: no correction")
        << QList<qint64>{0, 59, 61, 139} << QList<qint64>{0, 1, 2, 3} << QList<qint64>{0, 0, 0, 0};
}

void TestRecordingClock::withoutSound()
{
    QFETCH(QList<qint64>, starts);
    QFETCH(QList<qint64>, places);
    QFETCH(QList<qint64>, repeats);
    RecordingClock clock(25, 1, 0);
    for (int i = 0; i < starts.size(); ++i) {
        const RecordingClock::Placement placement = clock.placeFrame(Origin + starts[i] * 1000000);
        QCOMPARE(placement.written ? placement.slot : -1, places[i]);
        QCOMPARE(placement.repeats, repeats[i]);
        QCOMPARE(placement.correctionMs != 0, placement.repeats > 0 || !placement.written);
    }
}

void TestRecordingClock::pictureBeforeSound()
{
    // Frames from before the first sound are not part of the recording; the
    // first frame after it lands on its own slot.
    RecordingClock clock(25, 1, SoundRate);
    QCOMPARE(clock.soundChunk(Origin, ChunkFrames), 0);
    QVERIFY(clock.placeFrame(Origin - 100000000).beforeStart);
    const RecordingClock::Placement first = clock.placeFrame(Origin + 81000000);
    QVERIFY(first.written);
    QCOMPARE(first.slot, 2);

    // Without sound yet the picture starts the clock; the sound then joins at
    // its own moment: silence before it, or its early samples left out.
    RecordingClock late(25, 1, SoundRate);
    late.startAt(Origin);
    QCOMPARE(late.soundChunk(Origin + 500000000, ChunkFrames), 24000);
    QCOMPARE(late.soundSamples(), 24000 + ChunkFrames);
    RecordingClock early(25, 1, SoundRate);
    early.startAt(Origin);
    QCOMPARE(early.soundChunk(Origin - 5000000, ChunkFrames), -240);
    QCOMPARE(early.soundSamples(), ChunkFrames - 240);
    QCOMPARE(early.placeFrame(Origin + 400000000).slot, 10);
}

QTEST_GUILESS_MAIN(TestRecordingClock)
#include "tst_recordingclock.moc"
