// The field pacer driven by a made-up clock: frames of a PAL or NTSC source
// arriving with a few milliseconds of jitter, a screen refreshing at 60 or
// 50 Hz, and what it showed at each refresh.

#include "picture/fieldpacer.h"

#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

using picture::FieldOrder;
using picture::FieldPacer;
Q_DECLARE_METATYPE(FieldOrder)

namespace {

constexpr qint64 Millisecond = 1000000;
constexpr qint64 PalFrame = 40 * Millisecond;
constexpr qint64 NtscFrame = 33366667; // 1001 / 30000 s
constexpr qint64 Refresh60 = 16666667;
constexpr qint64 Refresh50 = 20 * Millisecond;
// Capture to arrival, before the jitter.
constexpr qint64 Latency = 3 * Millisecond;
constexpr qint64 Start = 1000 * Millisecond;

enum class Timestamps { Known, Unknown };

} // namespace

Q_DECLARE_METATYPE(Timestamps)

namespace {

struct Source
{
    qint64 framePeriod = PalFrame;
    FieldOrder order = FieldOrder::TopFirst;
    qint64 jitter = 0; ///< arrivals come up to this much late, spread evenly
    Timestamps timestamps = Timestamps::Known;
    /// Whether the pacer is told the frame period.
    bool periodKnown = true;
    /// The streaming thread stops from stallFrom for stallLength: the frames
    /// due to arrive meanwhile all come at its end.
    qint64 stallFrom = 0;
    qint64 stallLength = 0;
    /// From this frame on the timestamps begin again near zero (a restarted
    /// stream); 0: never.
    quint64 restartAt = 0;
};

struct Shown
{
    qint64 refresh;
    FieldPacer::Field field;
};

/// What a screen refreshing every `refreshPeriod` from `firstRefresh` showed
/// over `length` of the source's frames (ids from 1).
std::vector<Shown> play(FieldPacer &pacer, const Source &source, qint64 refreshPeriod, qint64 firstRefresh,
                        qint64 length)
{
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    const auto jitter = [&state, &source]() -> qint64 {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return source.jitter ? qint64((state >> 33) % std::uint64_t(source.jitter + 1)) : 0;
    };
    std::vector<Shown> shown;
    quint64 id = 1;
    qint64 nextCapture = Start;
    qint64 nextArrival = Start + Latency + jitter();
    for (qint64 refresh = firstRefresh; refresh < Start + length; refresh += refreshPeriod) {
        while (nextArrival <= refresh) {
            qint64 timestamp = 0;
            if (source.timestamps == Timestamps::Known)
                timestamp = source.restartAt && id >= source.restartAt
                    ? 1 + qint64(id - source.restartAt) * source.framePeriod
                    : nextCapture;
            pacer.addFrame(id++, timestamp, nextArrival, source.periodKnown ? source.framePeriod : 0, source.order);
            nextCapture += source.framePeriod;
            nextArrival = nextCapture + Latency + jitter();
            if (nextArrival >= source.stallFrom && nextArrival < source.stallFrom + source.stallLength)
                nextArrival = source.stallFrom + source.stallLength;
        }
        shown.push_back({refresh, pacer.fieldAt(refresh, refreshPeriod)});
    }
    return shown;
}

struct Summary
{
    int refreshes = 0; ///< from the first field shown on
    int repeats = 0;   ///< refreshes that showed the field shown before
    int blank = 0;     ///< refreshes after the first field that showed none
    qint64 largestStepBack = 0;
    qint64 earliest = 0;                      ///< the least (refresh - due) of a field's first showing
    qint64 latest = 0;                        ///< the greatest
    std::set<std::pair<quint64, int>> fields; ///< every field shown
};

Summary summarise(const std::vector<Shown> &shown)
{
    Summary summary;
    const FieldPacer::Field *last = nullptr;
    for (const Shown &s : shown) {
        if (s.field.frame == 0) {
            summary.blank += last != nullptr;
            continue;
        }
        ++summary.refreshes;
        if (last && last->frame == s.field.frame && last->index == s.field.index) {
            ++summary.repeats;
        } else {
            const qint64 lateness = s.refresh - s.field.due;
            if (summary.fields.empty())
                summary.earliest = summary.latest = lateness;
            summary.earliest = std::min(summary.earliest, lateness);
            summary.latest = std::max(summary.latest, lateness);
            summary.fields.insert({s.field.frame, s.field.index});
        }
        if (last)
            summary.largestStepBack = std::max(summary.largestStepBack, last->due - s.field.due);
        last = &s.field;
    }
    return summary;
}

/// The fields of frames 1 … `frames` that were not shown, the newest
/// `spare` frames not counted (their fields may not be due yet).
std::vector<std::pair<quint64, int>> skipped(const Summary &summary, int fieldsPerFrame, quint64 spare = 2)
{
    std::vector<std::pair<quint64, int>> missing;
    const quint64 newest = summary.fields.empty() ? 0 : summary.fields.rbegin()->first;
    for (quint64 frame = 1; frame + spare <= newest; ++frame)
        for (int index = 0; index < fieldsPerFrame; ++index)
            if (!summary.fields.count({frame, index}))
                missing.push_back({frame, index});
    return missing;
}

QString describe(const std::vector<std::pair<quint64, int>> &fields)
{
    QStringList names;
    for (const auto &field : fields)
        names << QStringLiteral("%1.%2").arg(field.first).arg(field.second);
    return names.join(' ');
}

} // namespace

class TestFieldPacer : public QObject
{
    Q_OBJECT

private slots:
    void steadySources_data();
    void steadySources();
    void stalls_data();
    void stalls();
    void unknownFramePeriod();
    void firstFrameAndClear();
    void restartedClock();
};

void TestFieldPacer::steadySources_data()
{
    QTest::addColumn<qint64>("framePeriod");
    QTest::addColumn<FieldOrder>("order");
    QTest::addColumn<Timestamps>("timestamps");
    QTest::addColumn<qint64>("refreshPeriod");
    QTest::addColumn<double>("mostRepeats"); ///< share of refreshes
    QTest::addColumn<double>("mostSkipped"); ///< share of fields

    const auto top = FieldOrder::TopFirst, bottom = FieldOrder::BottomFirst;
    const auto known = Timestamps::Known;

    // 50 fields a second on 60 refreshes: one refresh in six has no new field.
    QTest::newRow("PAL on 60 Hz") << PalFrame << top << known << Refresh60 << 1.0 / 6 << 0.0;
    QTest::newRow("PAL bottom first on 60 Hz") << PalFrame << bottom << known << Refresh60 << 1.0 / 6 << 0.0;
    QTest::newRow("PAL without timestamps on 60 Hz")
        << PalFrame << top << Timestamps::Unknown << Refresh60 << 1.0 / 6 << 0.0;
    // 59.94 fields on 60 refreshes: one repeat in about 17 s, and one whenever
    // a late frame puts the screen a refresh behind.
    QTest::newRow("NTSC on 60 Hz") << NtscFrame << bottom << known << Refresh60 << 0.01 << 0.0;
    QTest::newRow("NTSC without timestamps on 60 Hz")
        << NtscFrame << bottom << Timestamps::Unknown << Refresh60 << 0.01 << 0.0;
    QTest::newRow("PAL on 50 Hz") << PalFrame << top << known << Refresh50 << 0.01 << 0.0;
    // 25 frames on 60 refreshes: 35 of every 60 refreshes repeat.
    QTest::newRow("progressive PAL on 60 Hz")
        << PalFrame << FieldOrder::Progressive << known << Refresh60 << 35.0 / 60 + 0.01 << 0.0;
    // The screen is slower than the fields: about one field in six cannot be
    // shown. A field is passed over when the one after it was due by the
    // previous refresh already.
    QTest::newRow("NTSC on 50 Hz") << NtscFrame << bottom << known << Refresh50 << 0.0 << 1.0 / 6 + 0.01;
}

void TestFieldPacer::steadySources()
{
    QFETCH(qint64, framePeriod);
    QFETCH(FieldOrder, order);
    QFETCH(Timestamps, timestamps);
    QFETCH(qint64, refreshPeriod);
    QFETCH(double, mostRepeats);
    QFETCH(double, mostSkipped);

    const int fieldsPerFrame = order == FieldOrder::Progressive ? 1 : 2;
    const qint64 fieldPeriod = framePeriod / fieldsPerFrame;
    // Several phases of the screen's refresh against the source's frames.
    for (int phase = 0; phase < 4; ++phase) {
        FieldPacer pacer;
        Source source;
        source.framePeriod = framePeriod;
        source.order = order;
        source.jitter = 4 * Millisecond;
        source.timestamps = timestamps;
        const std::vector<Shown> shown =
            play(pacer, source, refreshPeriod, Start + phase * refreshPeriod / 4, 10000 * Millisecond);
        const Summary summary = summarise(shown);
        const auto missing = skipped(summary, fieldsPerFrame);
        const QString context = QStringLiteral("phase %1: %2 refreshes, %3 repeats, %4 fields skipped: %5")
                                    .arg(phase)
                                    .arg(summary.refreshes)
                                    .arg(summary.repeats)
                                    .arg(missing.size())
                                    .arg(describe(missing).left(200));

        QVERIFY2(summary.refreshes > int(9000 * Millisecond / refreshPeriod), qPrintable(context));
        QVERIFY2(summary.largestStepBack == 0, qPrintable(context));
        QVERIFY2(summary.blank == 0, qPrintable(context));
        // One more for the start or the end of the run.
        QVERIFY2(summary.repeats <= mostRepeats * summary.refreshes + 1, qPrintable(context));
        QVERIFY2(double(missing.size()) <= mostSkipped * double(missing.size() + summary.fields.size()),
                 qPrintable(context));
        // Never shown more than half a refresh before its time, nor later
        // than one field after it and half a refresh.
        QVERIFY2(summary.earliest >= -refreshPeriod / 2, qPrintable(context));
        QVERIFY2(summary.latest < fieldPeriod + refreshPeriod / 2,
                 qPrintable(context + QStringLiteral(", %1 ns late").arg(summary.latest)));
    }
}

void TestFieldPacer::stalls_data()
{
    QTest::addColumn<qint64>("stallLength");
    QTest::addColumn<QString>("expectedSkipped");

    // PAL, top first, on 60 Hz; the stall starts just before frame 11 would
    // arrive (captured 400 ms after the first, its first field due on arrival
    // and its second 20 ms later).
    QTest::newRow("10 ms: both fields shown late") << 10 * Millisecond << QString();
    QTest::newRow("30 ms: the first field's follower is overdue, it is passed over")
        << 30 * Millisecond << QStringLiteral("11.0");
    QTest::newRow("100 ms: only the newest fields that can still be shown in time")
        << 100 * Millisecond << QStringLiteral("11.0 11.1 12.0 12.1 13.0");
}

void TestFieldPacer::stalls()
{
    QFETCH(qint64, stallLength);
    QFETCH(QString, expectedSkipped);

    FieldPacer pacer;
    Source source;
    source.stallFrom = Start + 10 * PalFrame + Latency - 1;
    source.stallLength = stallLength;
    const std::vector<Shown> shown = play(pacer, source, Refresh60, Start, 2000 * Millisecond);
    const Summary summary = summarise(shown);
    QCOMPARE(describe(skipped(summary, 2)), expectedSkipped);
    QCOMPARE(summary.largestStepBack, qint64(0));
    QCOMPARE(summary.blank, 0);
    // Back in time after the stall: every field at its nearest refresh, or
    // one later.
    QVERIFY2(summary.latest < PalFrame / 2 + Refresh60 / 2, qPrintable(QString::number(summary.latest)));
}

void TestFieldPacer::unknownFramePeriod()
{
    // Without the frame period the second field has no time: each frame shows
    // its first field until the next frame's.
    FieldPacer pacer;
    Source source;
    source.jitter = 4 * Millisecond;
    source.periodKnown = false;
    const Summary summary = summarise(play(pacer, source, Refresh60, Start, 2000 * Millisecond));
    QCOMPARE(describe(skipped(summary, 1)), QString());
    QVERIFY(std::all_of(summary.fields.begin(), summary.fields.end(),
                        [](const std::pair<quint64, int> &field) { return field.second == 0; }));
    QCOMPARE(summary.largestStepBack, qint64(0));
    QCOMPARE(summary.blank, 0);
}

void TestFieldPacer::firstFrameAndClear()
{
    FieldPacer pacer;
    QCOMPARE(pacer.fieldAt(Start, Refresh60).frame, quint64(0));
    QCOMPARE(pacer.nextDue(), qint64(-1));

    // The first frame sets the delay: its first field is due as it arrives.
    const qint64 arrival = Start + 5 * Millisecond;
    pacer.addFrame(7, Start, arrival, PalFrame, FieldOrder::BottomFirst);
    QCOMPARE(pacer.nextDue(), arrival);
    FieldPacer::Field field = pacer.fieldAt(arrival, Refresh60);
    QCOMPARE(field.frame, quint64(7));
    QCOMPARE(field.index, 0);
    QCOMPARE(field.due, arrival);
    QCOMPARE(pacer.nextDue(), arrival + PalFrame / 2);

    // Not due by the middle of the interval up to the next refresh: the same
    // field again.
    field = pacer.fieldAt(arrival + PalFrame / 2 - Refresh60 / 2 - 1, Refresh60);
    QCOMPARE(field.index, 0);
    field = pacer.fieldAt(arrival + PalFrame / 2 - Refresh60 / 2, Refresh60);
    QCOMPARE(field.index, 1);
    QCOMPARE(pacer.nextDue(), qint64(-1));

    pacer.clear();
    QCOMPARE(pacer.fieldAt(arrival + PalFrame, Refresh60).frame, quint64(0));
    QCOMPARE(pacer.nextDue(), qint64(-1));
    // After clear() the delay is measured afresh.
    pacer.addFrame(8, Start + PalFrame, Start + PalFrame + 20 * Millisecond, PalFrame, FieldOrder::TopFirst);
    QCOMPARE(pacer.nextDue(), Start + PalFrame + 20 * Millisecond);
}

void TestFieldPacer::restartedClock()
{
    // The stream restarts and its timestamps begin again near zero: the
    // fields keep coming at their pace, none held back or passed over.
    FieldPacer pacer;
    Source source;
    source.jitter = 2 * Millisecond;
    source.restartAt = 25;
    const Summary summary = summarise(play(pacer, source, Refresh60, Start, 2000 * Millisecond));
    QCOMPARE(describe(skipped(summary, 2)), QString());
    QCOMPARE(summary.largestStepBack, qint64(0));
    QVERIFY2(summary.latest < PalFrame / 2 + Refresh60 / 2, qPrintable(QString::number(summary.latest)));
    QVERIFY(summary.repeats <= summary.refreshes / 6 + 1);
}

QTEST_GUILESS_MAIN(TestFieldPacer)
#include "tst_fieldpacer.moc"
