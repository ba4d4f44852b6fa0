// The output's queue held level against an output card whose clock is off the
// capture's, over a simulated hour: a model output consumes 48 kHz × (1 + ppm)
// while 10 ms chunks arrive on the capture's clock, stretched as DriftControl
// says, and the output's delay is read with a period's jitter.

#include "sound/driftcontrol.h"

#include <QtTest>

#include <cmath>

using sound::DriftControl;

namespace {

constexpr int Rate = 48000;
constexpr long Chunk = 480;    // 10 ms
constexpr long Buffer = 1920;  // 40 ms: more is dropped
constexpr long Period = 480;   // the delay is read to within a period

struct Run
{
    double lowest = 1e9;  ///< frames queued before a write
    double highest = -1e9; ///< after a write
    double worstOffTarget = 0; ///< frames, after the first minute
    double target = 0;
};

/// An hour of chunks into a model output running `ppm` fast (< 0: slow).
Run simulate(double ppm)
{
    DriftControl control(Rate, Period, Buffer - 2 * Period);
    Run run;
    double queued = Period; // the period of silence an output starts with
    double carry = 0;       // the fraction of a frame the resampler owes
    unsigned noise = 12345;
    const long chunks = 3600L * Rate / Chunk;
    for (long i = 0; i < chunks; ++i) {
        noise = noise * 1103515245u + 12345u;
        const long reading = std::max(0L, long(queued) - long((noise >> 16) % Period)); // up to a period low
        const int perSecond = control.correction(reading, Chunk);
        const double written = Chunk + double(perSecond) * Chunk / Rate + carry;
        carry = written - std::floor(written);
        run.lowest = std::min(run.lowest, queued);
        queued += std::floor(written);
        run.highest = std::max(run.highest, queued);
        queued -= Chunk * (1 + ppm * 1e-6); // what the output played meanwhile
        if (i * Chunk > 60L * Rate)
            run.worstOffTarget = std::max(run.worstOffTarget, std::abs(control.level() - control.target()));
    }
    run.target = control.target();
    return run;
}

} // namespace

class TestDriftControl : public QObject
{
    Q_OBJECT

private slots:
    void heldLevel_data();
    void heldLevel();
    void resetSettlesAgain();
};

void TestDriftControl::heldLevel_data()
{
    QTest::addColumn<double>("ppm");
    QTest::addColumn<bool>("held"); ///< within reach of MaxPerMille
    QTest::newRow("same clock") << 0.0 << true;
    QTest::newRow("300 ppm fast") << 300.0 << true;
    QTest::newRow("300 ppm slow") << -300.0 << true;
    QTest::newRow("a cheap card: 0.2 % fast") << 2000.0 << true;
    QTest::newRow("0.45 % slow") << -4500.0 << true;
    // Beyond what is stretched unheard: the queue drifts, and the output's
    // drops and fills take over.
    QTest::newRow("1 % fast") << 10000.0 << false;
}

void TestDriftControl::heldLevel()
{
    QFETCH(double, ppm);
    QFETCH(bool, held);
    const Run run = simulate(ppm);
    if (!held) {
        QVERIFY2(run.lowest < 0, qPrintable(QString::number(run.lowest)));
        return;
    }
    // Never dry, never more than the buffer, and level within 2 ms of where
    // it settled once the first minute is over.
    QVERIFY2(run.lowest > 0, qPrintable(QString::number(run.lowest)));
    QVERIFY2(run.highest <= Buffer, qPrintable(QString::number(run.highest)));
    QVERIFY2(run.worstOffTarget <= Rate / 500, qPrintable(QString::number(run.worstOffTarget)));
    QVERIFY(run.target > 0);
}

void TestDriftControl::resetSettlesAgain()
{
    // No correction while the level settles; after a reset, none again until
    // it has settled anew, at the new level.
    DriftControl control(Rate, Period, Buffer - 2 * Period);
    for (long seen = 0; seen < 2L * Rate; seen += Chunk)
        QCOMPARE(control.correction(900, Chunk), 0);
    QVERIFY(control.settled());
    QCOMPARE(control.target(), 900.0);
    QVERIFY(control.correction(1900, Chunk) < 0); // too much queued: faster
    control.reset();
    QVERIFY(!control.settled());
    QCOMPARE(control.correction(600, Chunk), 0);
    for (long seen = Chunk; seen < 2L * Rate; seen += Chunk)
        control.correction(600, Chunk);
    QCOMPARE(control.target(), 600.0);
    QVERIFY(control.correction(100, Chunk) > 0); // too little: slower
    // A level that settles below the least is raised to it, one above the
    // most lowered to it.
    for (const long level : {50L, 1900L}) {
        control.reset();
        for (long seen = 0; seen < 2L * Rate; seen += Chunk)
            control.correction(level, Chunk);
        QCOMPARE(control.target(), double(level < Period ? Period : Buffer - 2 * Period));
    }
}

QTEST_APPLESS_MAIN(TestDriftControl)
#include "tst_driftcontrol.moc"
