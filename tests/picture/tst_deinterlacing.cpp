// Deinterlacing on small frames whose lines have known values: which field is
// kept, how the other lines are made, the edges of the picture, and the frames
// that come back untouched or not at all.

#include "picture/deinterlacing.h"

#include <QtTest>

#include <vector>

using picture::DeinterlaceMode;
using picture::FieldOrder;
using Lines = std::vector<int>;
Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(DeinterlaceMode)
Q_DECLARE_METATYPE(FieldOrder)

namespace {

// 21 pixels make a line of 84 bytes: the deinterlacer's blocks of 32 bytes and
// the bytes left over after them both get work.
constexpr int Width = 21;

/// A frame whose picture line L (counted from the top) has the value
/// lines[L] + x in blue, one more in green, two more in red at column x, and
/// an opaque alpha. Rows are stored bottom-up: the last line comes first.
QByteArray frameOf(const Lines &lines)
{
    const int height = int(lines.size());
    QByteArray frame(Width * height * 4, '\0');
    for (int line = 0; line < height; ++line) {
        char *row = frame.data() + (height - 1 - line) * Width * 4;
        for (int x = 0; x < Width; ++x) {
            row[x * 4 + 0] = char(lines[line] + x);
            row[x * 4 + 1] = char(lines[line] + x + 1);
            row[x * 4 + 2] = char(lines[line] + x + 2);
            row[x * 4 + 3] = char(255);
        }
    }
    return frame;
}

/// The line values (blue at column 0, top first) of a frame laid out as frameOf() does.
QString describe(const QByteArray &frame, int height)
{
    QStringList lines;
    for (int line = 0; line < height; ++line) {
        const auto *row = reinterpret_cast<const uchar *>(frame.constData()) + (height - 1 - line) * Width * 4;
        lines << QString::number(row[0]);
    }
    return lines.join(' ');
}

} // namespace

class TestDeinterlacing : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void untouched_data();
    void untouched();
    void shortFrames();
};

void TestDeinterlacing::lines_data()
{
    QTest::addColumn<DeinterlaceMode>("mode");
    QTest::addColumn<FieldOrder>("order");
    QTest::addColumn<Lines>("input");
    QTest::addColumn<Lines>("expected");

    // Lines 1, 3 and 5 are the bottom field, the newest when the top field
    // comes first; lines 0, 2 and 4 the top field.
    const Lines six = {100, 102, 100, 160, 200, 40};
    const auto bob = DeinterlaceMode::Bob, blend = DeinterlaceMode::Blend, adaptive = DeinterlaceMode::Adaptive;
    const auto top = FieldOrder::TopFirst, bottom = FieldOrder::BottomFirst;

    QTest::newRow("bob, top first: the bottom field, the first line from its one neighbour")
        << bob << top << six << Lines{102, 102, 131, 160, 100, 40};
    QTest::newRow("bob, bottom first: the top field, the last line from its one neighbour")
        << bob << bottom << six << Lines{100, 100, 100, 150, 200, 200};
    QTest::newRow("bob, odd height: the last line is of the older field")
        << bob << top << Lines{100, 102, 100, 160, 200} << Lines{102, 102, 131, 160, 160};
    QTest::newRow("bob, one line of the older field: nothing to take it from") << bob << top << Lines{77} << Lines{77};

    // [1 2 1] / 4 over the woven lines; at an edge the one neighbour counts twice.
    QTest::newRow("blend, top first") << blend << top << six << Lines{101, 101, 116, 155, 150, 120};
    QTest::newRow("blend does not depend on the order")
        << blend << bottom << six << Lines{101, 101, 116, 155, 150, 120};
    QTest::newRow("blend, one line") << blend << top << Lines{77} << Lines{77};

    // The older field's values are kept within 4 levels of the span of the
    // newest field's lines around them, and pulled to its edge beyond.
    QTest::newRow("adaptive, top first: line 4 pulled down to its neighbours")
        << adaptive << top << six << Lines{100, 102, 100, 160, 164, 40};
    QTest::newRow("adaptive, bottom first: the last line pulled up to its one neighbour")
        << adaptive << bottom << six << Lines{100, 102, 100, 160, 200, 196};
    QTest::newRow("adaptive, within the tolerance of equal neighbours")
        << adaptive << top << Lines{96, 100, 104, 100, 99, 100} << Lines{96, 100, 104, 100, 99, 100};
    QTest::newRow("adaptive, just beyond the tolerance")
        << adaptive << top << Lines{95, 100, 105, 100, 99, 100} << Lines{96, 100, 104, 100, 99, 100};
    QTest::newRow("adaptive, odd height")
        << adaptive << top << Lines{100, 102, 100, 160, 200} << Lines{100, 102, 100, 160, 164};
}

void TestDeinterlacing::lines()
{
    QFETCH(DeinterlaceMode, mode);
    QFETCH(FieldOrder, order);
    QFETCH(Lines, input);
    QFETCH(Lines, expected);

    const int height = int(input.size());
    const QByteArray frame = frameOf(input);
    const QByteArray result = picture::deinterlaced(frame, QSize(Width, height), order, mode);
    QCOMPARE(describe(result, height), describe(frameOf(expected), height));
    // Every pixel and channel, alpha included, follows its line's value.
    QVERIFY(result == frameOf(expected));
    // The input is left alone.
    QVERIFY(frame == frameOf(input));
}

void TestDeinterlacing::untouched_data()
{
    QTest::addColumn<DeinterlaceMode>("mode");
    QTest::addColumn<FieldOrder>("order");

    for (const auto mode :
         {DeinterlaceMode::Weave, DeinterlaceMode::Blend, DeinterlaceMode::Bob, DeinterlaceMode::Adaptive})
        QTest::addRow("progressive, mode %d", int(mode)) << mode << FieldOrder::Progressive;
    QTest::newRow("weave, top first") << DeinterlaceMode::Weave << FieldOrder::TopFirst;
    QTest::newRow("weave, bottom first") << DeinterlaceMode::Weave << FieldOrder::BottomFirst;
}

void TestDeinterlacing::untouched()
{
    QFETCH(DeinterlaceMode, mode);
    QFETCH(FieldOrder, order);

    const QByteArray frame = frameOf({100, 102, 100, 160, 200, 40});
    const QByteArray result = picture::deinterlaced(frame, QSize(Width, 6), order, mode);
    // The same buffer, not a copy.
    QCOMPARE(result.constData(), frame.constData());
}

void TestDeinterlacing::shortFrames()
{
    const QByteArray frame = frameOf({100, 102, 100, 160, 200, 40});
    for (const auto mode :
         {DeinterlaceMode::Weave, DeinterlaceMode::Blend, DeinterlaceMode::Bob, DeinterlaceMode::Adaptive}) {
        for (const auto order : {FieldOrder::Progressive, FieldOrder::TopFirst, FieldOrder::BottomFirst}) {
            // One line more than the frame holds, and a frame of no size.
            QVERIFY(picture::deinterlaced(frame, QSize(Width, 7), order, mode).isEmpty());
            QVERIFY(picture::deinterlaced(frame, QSize(Width + 1, 6), order, mode).isEmpty());
            QVERIFY(picture::deinterlaced(frame, QSize(0, 6), order, mode).isEmpty());
        }
    }
}

QTEST_GUILESS_MAIN(TestDeinterlacing)
#include "tst_deinterlacing.moc"
