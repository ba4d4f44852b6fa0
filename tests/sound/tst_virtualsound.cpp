// The virtual grabber's sound: beeps at the whole seconds of the timeline and
// the sample count of a skewed clock, pulled for simulated hours, and the
// paced delivery on its own thread.

#include "sound/virtualsound.h"
#include "sound/monotonicclock.h"

#include <QtTest>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

using sound::SoundChunk;
using sound::VirtualSound;

namespace {

constexpr qint64 T0 = 7000000000;
constexpr qint64 Hour = 3600 * VirtualSound::Second;

} // namespace

class TestVirtualSound : public QObject
{
    Q_OBJECT

private slots:
    void beeps_data();
    void beeps();
    void paced();
};

void TestVirtualSound::beeps_data()
{
    QTest::addColumn<double>("ppm");
    QTest::addColumn<qint64>("beep");

    for (const double ppm : {0.0, 100.0, -250.0}) {
        for (const qint64 beep : {qint64(0), qint64(1), qint64(10 * 3600)}) {
            QTest::addRow("%+g ppm, beep %lld", ppm, static_cast<long long>(beep)) << ppm << beep;
        }
    }
}

// Beep k starts with the first sample taken at or after t0 + k s, loud, and
// ends with the last sample taken within 40 ms of it; around it is silence;
// it is a 1 kHz tone; the chunks that carry it say when their first sample
// was taken; an hour holds 48000 * 3600 * (1 + ppm) samples.
void TestVirtualSound::beeps()
{
    QFETCH(double, ppm);
    QFETCH(qint64, beep);

    const VirtualSound source(T0, ppm);
    const double perNs = 48000.0 * (1.0 + ppm * 1e-6) / 1e9;
    const qint64 start = source.beepStart(beep);
    QCOMPARE(start, T0 + beep * VirtualSound::Second);

    const qint64 first = source.sampleAt(start);
    QVERIFY(source.sampleTime(first) >= start);
    QVERIFY(source.sampleTime(first) - start < qint64(1 / perNs) + 1);
    if (first > 0) {
        QVERIFY(source.sampleTime(first - 1) < start);
        QCOMPARE(source.sampleValue(first - 1), int16_t(0));
    }

    // The chunk that holds the first sample, as a test would pull it.
    const SoundChunk chunk = source.chunkAt(start);
    const qint64 chunkFirst = first / VirtualSound::ChunkFrames * VirtualSound::ChunkFrames;
    QCOMPARE(chunk.rate, 48000);
    QCOMPARE(chunk.frames(), VirtualSound::ChunkFrames);
    QCOMPARE(chunk.firstSampleTime, source.sampleTime(chunkFirst));
    const std::size_t at = std::size_t(first - chunkFirst) * 2;
    QVERIFY(chunk.samples[at] > VirtualSound::Amplitude * 9 / 10);
    QCOMPARE(chunk.samples[at + 1], chunk.samples[at]);
    // Half a cycle of 1 kHz later (24 samples), the trough.
    QVERIFY(source.sampleValue(first + 24) < -VirtualSound::Amplitude * 9 / 10);

    const qint64 end = source.sampleAt(start + VirtualSound::BeepLength);
    QVERIFY(std::llabs(end - first - qint64(std::llround(VirtualSound::BeepLength * perNs))) <= 1);
    int loud = 0;
    for (qint64 i = first; i < end; ++i)
        loud += std::abs(source.sampleValue(i)) > VirtualSound::Amplitude / 2 ? 1 : 0;
    QVERIFY(loud > (end - first) / 2);
    QCOMPARE(source.sampleValue(end), int16_t(0));
    QCOMPARE(source.sampleValue(source.sampleAt(start + VirtualSound::Second) - 1), int16_t(0));

    const qint64 hour = source.sampleAt(start + Hour) - first;
    QVERIFY(std::llabs(hour - qint64(std::llround(3600.0 * 48000.0 * (1.0 + ppm * 1e-6)))) <= 1);

    // Consecutive chunks follow on: the next one starts where this one's
    // samples end.
    const SoundChunk next = source.chunk(chunkFirst / VirtualSound::ChunkFrames + 1);
    QCOMPARE(next.firstSampleTime, source.sampleTime(chunkFirst + VirtualSound::ChunkFrames));
}

// Paced, chunks come one after another, each only once its last sample has
// been taken, on the source's thread.
void TestVirtualSound::paced()
{
    struct Seen
    {
        SoundChunk chunk;
        qint64 deliveredAt;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Seen> seen;

    VirtualSound source(sound::monotonicNow(), 500.0);
    source.start([&](const SoundChunk &chunk) {
        const qint64 now = sound::monotonicNow();
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back({chunk, now});
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        QVERIFY(changed.wait_for(guard, std::chrono::seconds(20), [&] { return seen.size() >= 5; }));
    }
    source.stop();
    const std::vector<Seen> taken = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }();

    const qint64 firstIndex = source.sampleAt(taken.front().chunk.firstSampleTime) / VirtualSound::ChunkFrames;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        const qint64 index = firstIndex + qint64(i);
        QCOMPARE(taken[i].chunk.firstSampleTime, source.sampleTime(index * VirtualSound::ChunkFrames));
        QVERIFY(taken[i].deliveredAt >= source.sampleTime((index + 1) * VirtualSound::ChunkFrames - 1));
        QCOMPARE(taken[i].chunk.samples, source.chunk(index).samples);
    }
}

QTEST_GUILESS_MAIN(TestVirtualSound)
#include "tst_virtualsound.moc"
