// The choice of the capture graph's output format, on capability records made
// here: what a video mode asks of a device, which record and size answer it,
// how ties are broken, and when nothing does.

#include "device/directshow/formatselection.h"

#include <QtTest>

#include <optional>
#include <vector>

using platform::LONG;
using platform::REFERENCE_TIME;

using Offered = std::vector<OfferedFormat>;
// The column and fetch macros of Qt Test store values as `QVariant`, so each of these types has to
// be known to the meta-type system before its first use, and the declarations must stay outside
// any namespace.
Q_DECLARE_METATYPE(Offered)
Q_DECLARE_METATYPE(OutputFormat)
Q_DECLARE_METATYPE(std::optional<OutputFormat>)
Q_DECLARE_METATYPE(std::optional<FormatChoice>)

namespace {

// Intervals count units of 100 ns, so a longer interval is a slower rate: 10,000,000 / 25 =
// 400000. For 30 and 15 the division leaves a fraction that is cut off, and the tests compare
// exactly.
constexpr REFERENCE_TIME Fps25 = 400000;
constexpr REFERENCE_TIME Fps30 = 333333;
constexpr REFERENCE_TIME Fps15 = 666666;

/// A record of one fixed size.
OfferedFormat fixed(int index, LONG width, LONG height, REFERENCE_TIME interval, int bitCount = 16)
{
    OfferedFormat record;
    record.index = index;
    record.width = width;
    record.height = height;
    record.interval = interval;
    record.bitCount = bitCount;
    // Equal bounds leave one size to choose, whatever the step.
    record.minimumSize = {width, height};
    record.maximumSize = {width, height};
    record.granularityX = 1;
    record.granularityY = 1;
    return record;
}

/// A record settable from `minimum` to `maximum` in steps of `step`.
OfferedFormat range(int index, platform::SIZE minimum, platform::SIZE maximum, platform::SIZE step,
                    REFERENCE_TIME interval, int bitCount = 16)
{
    // The record's current size is its maximum. `fixed()` has already set the upper bound, so only
    // the lower bound and the steps are replaced.
    OfferedFormat record = fixed(index, maximum.cx, maximum.cy, interval, bitCount);
    record.minimumSize = minimum;
    record.granularityX = step.cx;
    record.granularityY = step.cy;
    return record;
}

// Serves as the device's default and the expected result in `wanted()`, and as the request in
// `choose()`.
OutputFormat want(LONG width, LONG height, REFERENCE_TIME interval, int bitCount = 16)
{
    OutputFormat format;
    format.width = width;
    format.height = height;
    format.interval = interval;
    format.bitCount = bitCount;
    return format;
}

// Returns an optional so that these rows have the same column type as the rows that expect
// nothing.
std::optional<FormatChoice> choice(int index, LONG width, LONG height)
{
    return FormatChoice{index, width, height};
}

} // namespace

// Qt Test pairs each test with the `_data` slot of the same name and runs it once per row. Both
// functions tested work on plain values, so no capture device is needed.
class TestFormatSelection : public QObject
{
    Q_OBJECT

private slots:
    void wanted_data();
    void wanted();
    void choose_data();
    void choose();
};

void TestFormatSelection::wanted_data()
{
    QTest::addColumn<VideoMode>("mode");
    QTest::addColumn<std::optional<OutputFormat>>("expected");

    QTest::newRow("nothing asked: the default stays") << VideoMode() << std::optional<OutputFormat>();
    QTest::newRow("an empty size alone asks nothing") << VideoMode(QSize(0, 0)) << std::optional<OutputFormat>();
    QTest::newRow("size only: rate and depth of the default")
        << VideoMode(QSize(320, 240)) << std::optional<OutputFormat>(want(320, 240, Fps25, 16));
    // The rate becomes an interval: 10,000,000 / 30 = 333333, the fraction dropped.
    QTest::newRow("rate only: size and depth of the default")
        << VideoMode(QSize(), 30) << std::optional<OutputFormat>(want(720, 576, 333333, 16));
    // A negative size and a rate of 0 both count as not asked.
    QTest::newRow("depth only") << VideoMode(QSize(-1, -1), 0, 24)
                                << std::optional<OutputFormat>(want(720, 576, Fps25, 24));
    QTest::newRow("everything asked") << VideoMode(QSize(640, 480), 15, 32)
                                      << std::optional<OutputFormat>(want(640, 480, Fps15, 32));
    // With the height at 0 the width of 640 is dropped too; the result is 720x576, not a mix such
    // as 640x576.
    QTest::newRow("half a size is no size")
        << VideoMode(QSize(640, 0), 15) << std::optional<OutputFormat>(want(720, 576, Fps15, 16));
}

void TestFormatSelection::wanted()
{
    QFETCH(VideoMode, mode);
    QFETCH(std::optional<OutputFormat>, expected);

    // The device's default: 720x576, 25 frames per second, 16 bits.
    const std::optional<OutputFormat> wanted = wantedOutputFormat(mode, want(720, 576, Fps25, 16));
    // Presence is compared first, because reading through an empty optional below would be
    // undefined.
    QCOMPARE(wanted.has_value(), expected.has_value());
    if (!expected)
        return;
    QCOMPARE(wanted->width, expected->width);
    QCOMPARE(wanted->height, expected->height);
    QCOMPARE(wanted->interval, expected->interval);
    QCOMPARE(wanted->bitCount, expected->bitCount);
}

void TestFormatSelection::choose_data()
{
    QTest::addColumn<Offered>("offered");
    QTest::addColumn<OutputFormat>("wanted");
    QTest::addColumn<std::optional<FormatChoice>>("expected");

    // The diagonals are about 922, 865, 800, 455 and 400, which decide the rows that find no exact
    // size.
    const Offered grabber = {fixed(0, 720, 576, Fps25), fixed(1, 720, 480, Fps30), fixed(2, 640, 480, Fps30),
                             fixed(3, 352, 288, Fps25), fixed(4, 320, 240, Fps30)};

    QTest::newRow("the exact size") << grabber << want(352, 288, Fps25) << choice(3, 352, 288);
    // 400x300 has a diagonal of 500: 455 is too small, and 800 is the nearest above it.
    QTest::newRow("no exact size: the next larger diagonal") << grabber << want(400, 300, Fps25) << choice(2, 640, 480);
    QTest::newRow("larger than every size: nothing")
        << grabber << want(1920, 1080, Fps25) << std::optional<FormatChoice>();
    // The 720x576 record needs 400000 per frame, more than the 333333 wanted, and the faster
    // records are all smaller.
    QTest::newRow("slower than wanted is left out")
        << grabber << want(720, 576, Fps30) << std::optional<FormatChoice>();
    QTest::newRow("faster than wanted is taken") << grabber << want(320, 240, Fps15) << choice(4, 320, 240);
    QTest::newRow("another depth is left out") << grabber << want(320, 240, Fps25, 24) << std::optional<FormatChoice>();
    QTest::newRow("empty list: nothing") << Offered{} << want(320, 240, Fps25) << std::optional<FormatChoice>();

    // Both records are fast enough; the intervals differ from the wanted one by 66667 and 0, so
    // the later record wins.
    QTest::newRow("same size: the rate nearest the wanted one")
        << Offered{fixed(0, 640, 480, Fps30), fixed(1, 640, 480, Fps25)} << want(640, 480, Fps25)
        << choice(1, 640, 480);
    QTest::newRow("the size goes before the rate") << Offered{fixed(0, 720, 576, Fps25), fixed(1, 640, 480, Fps30)}
                                                   << want(640, 480, Fps25) << choice(1, 640, 480);
    QTest::newRow("equal in all: the first listed") << Offered{fixed(0, 640, 480, Fps25), fixed(1, 640, 480, Fps25)}
                                                    << want(640, 480, Fps25) << choice(0, 640, 480);
    // Both diagonals are 800, so the matching shape gains nothing and list order decides.
    QTest::newRow("equal diagonals of other shapes: the first listed")
        << Offered{fixed(0, 480, 640, Fps25), fixed(1, 640, 480, Fps25)} << want(640, 480, Fps25)
        << choice(0, 480, 640);

    // One step up from the minimum gives 160 + 160 by 120 + 120. The choice carries this size, not
    // the record's current 640x480.
    QTest::newRow("a range is set to a size inside it")
        << Offered{range(0, {160, 120}, {640, 480}, {160, 120}, Fps25)} << want(320, 240, Fps25) << choice(0, 320, 240);
    // The maximum, with a diagonal of 800, would be large enough, but without a step only 320x240
    // counts, and 400 is below 500.
    QTest::newRow("granularity 0 offers the minimum only") << Offered{range(0, {320, 240}, {640, 480}, {0, 0}, Fps25)}
                                                           << want(400, 300, Fps25) << std::optional<FormatChoice>();
    QTest::newRow("a record without a size is left out")
        << Offered{fixed(0, 0, 0, Fps25), fixed(5, 352, 288, Fps25)} << want(352, 288, Fps25) << choice(5, 352, 288);
    // The record stands at position 0 but is returned as 7, so callers must not take the index for
    // a place in the list.
    QTest::newRow("the record's own index is returned")
        << Offered{fixed(7, 352, 288, Fps25)} << want(320, 240, Fps25) << choice(7, 352, 288);
}

void TestFormatSelection::choose()
{
    QFETCH(Offered, offered);
    QFETCH(OutputFormat, wanted);
    QFETCH(std::optional<FormatChoice>, expected);

    const std::optional<FormatChoice> chosen = chooseOutputFormat(offered, wanted);
    QCOMPARE(chosen.has_value(), expected.has_value());
    if (!expected)
        return;
    QCOMPARE(chosen->index, expected->index);
    QCOMPARE(chosen->width, expected->width);
    QCOMPARE(chosen->height, expected->height);
}

// Runs with a core application and no GUI. The include after it is needed because a `Q_OBJECT`
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestFormatSelection)
#include "tst_formatselection.moc"
