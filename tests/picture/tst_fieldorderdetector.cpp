// The field order detector on made-up streams: a bar moving sideways over a
// banded background, its fields taken one field period apart in either order,
// or whole frames at once, or a still picture; with and without grain.

#include "picture/fieldorderdetector.h"

#include <QtTest>

#include <cstdint>

using picture::FieldOrder;
Q_DECLARE_METATYPE(FieldOrder)

namespace {

/// How a made-up stream takes its lines.
enum class Take { TopFirst, BottomFirst, Progressive, Still };
/// Whether the picture has a grain of a few levels that changes with every frame.
enum class Grain { None, Some };

} // namespace

Q_DECLARE_METATYPE(Take)
Q_DECLARE_METATYPE(Grain)

namespace {

constexpr QSize Pal(384, 288);

/// The left edge of the bar `field` field periods into the stream: 7 pixels a
/// field, back and forth across the picture.
int barLeft(int field, int width)
{
    constexpr int Speed = 7, BarWidth = 40;
    const int span = width - BarWidth - 2;
    const int travelled = (field * Speed) % (2 * span);
    return 1 + (travelled < span ? travelled : 2 * span - travelled);
}

/// Frame `index` of a stream taken as `take`, rows bottom-up. Its fields are
/// fields 2 * index and 2 * index + 1 of the scene, in the order taken.
QByteArray frameOf(Take take, int index, const QSize &size = Pal, Grain grain = Grain::None)
{
    QByteArray frame(size.width() * size.height() * 4, '\0');
    std::uint32_t noise = 2463534242u + std::uint32_t(index) * 7919u;
    for (int line = 0; line < size.height(); ++line) {
        const bool topLine = line % 2 == 0;
        int field = 2 * index;
        switch (take) {
        case Take::TopFirst: field += topLine ? 0 : 1; break;
        case Take::BottomFirst: field += topLine ? 1 : 0; break;
        case Take::Progressive: break;
        case Take::Still: field = 0; break;
        }
        const int left = barLeft(field, size.width());
        const bool barLines = line >= size.height() / 4 && line < size.height() * 3 / 4;
        // Bands 8 lines high: vertical detail that combs in every weave alike.
        const int background = (line / 8) % 2 ? 90 : 60;
        uchar *row = reinterpret_cast<uchar *>(frame.data()) + (size.height() - 1 - line) * size.width() * 4;
        for (int x = 0; x < size.width(); ++x) {
            int value = barLines && x >= left && x < left + 40 ? 200 : background;
            if (grain == Grain::Some) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                value += int(noise % 7) - 3;
            }
            uchar *pixel = row + x * 4;
            pixel[0] = pixel[1] = pixel[2] = uchar(value);
            pixel[3] = 255;
        }
    }
    return frame;
}

/// The orders the detector held after each frame of a stream.
QVector<FieldOrder> run(picture::FieldOrderDetector &detector, Take take, int frames, int first = 0,
                        const QSize &size = Pal, Grain grain = Grain::None)
{
    QVector<FieldOrder> held;
    for (int index = first; index < first + frames; ++index)
        held << detector.addFrame(frameOf(take, index, size, grain), size);
    return held;
}

/// How often the held order changed.
int changes(FieldOrder start, const QVector<FieldOrder> &held)
{
    int count = 0;
    for (const FieldOrder order : held) {
        count += order != start;
        start = order;
    }
    return count;
}

} // namespace

class TestFieldOrderDetector : public QObject
{
    Q_OBJECT

private slots:
    void streams_data();
    void streams();
    void aFewContraryFramesDoNotFlip();
    void aLongHeldOrderGivesWay();
    void sizeChangeKeepsTheVotes();
    void shortFrameIsIgnored();
};

void TestFieldOrderDetector::streams_data()
{
    QTest::addColumn<Take>("take");
    QTest::addColumn<Grain>("grain");
    QTest::addColumn<FieldOrder>("label");
    QTest::addColumn<FieldOrder>("expected");

    const auto top = FieldOrder::TopFirst, bottom = FieldOrder::BottomFirst, progressive = FieldOrder::Progressive;

    QTest::newRow("top first, labelled so") << Take::TopFirst << Grain::None << top << top;
    QTest::newRow("bottom first, labelled so") << Take::BottomFirst << Grain::None << bottom << bottom;
    QTest::newRow("progressive, labelled so") << Take::Progressive << Grain::None << progressive << progressive;
    QTest::newRow("top first, with grain, labelled so") << Take::TopFirst << Grain::Some << top << top;
    QTest::newRow("bottom first, with grain, labelled so") << Take::BottomFirst << Grain::Some << bottom << bottom;

    QTest::newRow("top first labelled bottom first") << Take::TopFirst << Grain::None << bottom << top;
    QTest::newRow("bottom first labelled top first") << Take::BottomFirst << Grain::None << top << bottom;
    QTest::newRow("top first labelled progressive") << Take::TopFirst << Grain::None << progressive << top;
    QTest::newRow("bottom first labelled progressive") << Take::BottomFirst << Grain::Some << progressive << bottom;
    QTest::newRow("progressive labelled top first") << Take::Progressive << Grain::None << top << progressive;
    QTest::newRow("progressive, with grain, labelled bottom first")
        << Take::Progressive << Grain::Some << bottom << progressive;

    QTest::newRow("still, labelled top first") << Take::Still << Grain::None << top << top;
    QTest::newRow("still, with grain, labelled bottom first") << Take::Still << Grain::Some << bottom << bottom;
    QTest::newRow("still, with grain, labelled progressive")
        << Take::Still << Grain::Some << progressive << progressive;
}

void TestFieldOrderDetector::streams()
{
    QFETCH(Take, take);
    QFETCH(Grain, grain);
    QFETCH(FieldOrder, label);
    QFETCH(FieldOrder, expected);

    picture::FieldOrderDetector detector(label);
    const QVector<FieldOrder> held = run(detector, take, 60, 0, Pal, grain);
    QCOMPARE(held.last(), expected);
    QCOMPARE(detector.order(), expected);
    if (expected == label) {
        QCOMPARE(changes(label, held), 0);
        return;
    }
    // One change, within 25 frames of movement (the first frame has nothing
    // to be compared with), and it holds.
    QCOMPARE(changes(label, held), 1);
    QVERIFY2(held.indexOf(expected) <= 25, qPrintable(QString::number(held.indexOf(expected))));
}

void TestFieldOrderDetector::aFewContraryFramesDoNotFlip()
{
    // Eight frames that say bottom first (an edit of another stream, say) at
    // the very start, when the label has no votes behind it yet, then the
    // label's own order.
    picture::FieldOrderDetector detector(FieldOrder::TopFirst);
    QVector<FieldOrder> held = run(detector, Take::BottomFirst, 8);
    held += run(detector, Take::TopFirst, 30, 8);
    held += run(detector, Take::BottomFirst, 8, 38);
    QCOMPARE(changes(FieldOrder::TopFirst, held), 0);
}

void TestFieldOrderDetector::aLongHeldOrderGivesWay()
{
    // The source changes without the mode changing: after a long run of
    // interlaced frames, progressive ones.
    picture::FieldOrderDetector detector(FieldOrder::TopFirst);
    const QVector<FieldOrder> before = run(detector, Take::TopFirst, 200);
    QCOMPARE(changes(FieldOrder::TopFirst, before), 0);
    const QVector<FieldOrder> after = run(detector, Take::Progressive, 40, 200);
    QCOMPARE(after.last(), FieldOrder::Progressive);
    QCOMPARE(changes(FieldOrder::TopFirst, after), 1);
    QVERIFY2(after.indexOf(FieldOrder::Progressive) < 25,
             qPrintable(QString::number(after.indexOf(FieldOrder::Progressive))));
}

void TestFieldOrderDetector::sizeChangeKeepsTheVotes()
{
    const QSize smaller(320, 240);
    // From scratch, at the smaller size.
    picture::FieldOrderDetector fresh(FieldOrder::Progressive);
    const int fromScratch = run(fresh, Take::TopFirst, 40, 0, smaller).indexOf(FieldOrder::TopFirst);
    QVERIFY(fromScratch > 0);

    // Some votes at the first size, not yet enough to change; then the size
    // changes. The first frame of the new size is not compared with the last
    // of the old one, and the votes already cast still count.
    picture::FieldOrderDetector detector(FieldOrder::Progressive);
    const QVector<FieldOrder> before = run(detector, Take::TopFirst, fromScratch / 2);
    QCOMPARE(changes(FieldOrder::Progressive, before), 0);
    const int afterChange = run(detector, Take::TopFirst, 40, fromScratch / 2, smaller).indexOf(FieldOrder::TopFirst);
    QVERIFY(afterChange > 0);
    QVERIFY2(
        afterChange < fromScratch,
        qPrintable(QStringLiteral("%1 frames after the change, %2 from scratch").arg(afterChange).arg(fromScratch)));
}

void TestFieldOrderDetector::shortFrameIsIgnored()
{
    picture::FieldOrderDetector detector(FieldOrder::BottomFirst);
    QCOMPARE(detector.addFrame(QByteArray(100, '\0'), Pal), FieldOrder::BottomFirst);
    QCOMPARE(detector.addFrame(frameOf(Take::TopFirst, 0), QSize()), FieldOrder::BottomFirst);
    // A short frame between two good ones does not break their comparison.
    detector.addFrame(frameOf(Take::TopFirst, 0), Pal);
    for (int index = 1; index < 30; ++index) {
        detector.addFrame(frameOf(Take::TopFirst, index).left(1000), Pal);
        detector.addFrame(frameOf(Take::TopFirst, index), Pal);
    }
    QCOMPARE(detector.order(), FieldOrder::TopFirst);
}

QTEST_GUILESS_MAIN(TestFieldOrderDetector)
#include "tst_fieldorderdetector.moc"
