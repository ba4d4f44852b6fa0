// What a frame tells of its signal (colour, flatness), on pictures a decoder
// gives: colour bars, the same bars without colour, black, grey with noise;
// and the "No signal" picture made from the last one.

#include "picture/nosignalpicture.h"
#include "picture/signalmeasure.h"

#include <QtTest>

#include <random>

namespace {

constexpr int Width = 720;
constexpr int Height = 576;

/// A BGRA frame (rows bottom-up) of `Width` × `Height` from `pixel(x, y)`
/// (0xRRGGBB, y from the top).
template<typename Pixel>
QByteArray frameOf(Pixel pixel)
{
    QByteArray frame(Width * Height * 4, '\0');
    auto *p = reinterpret_cast<uchar *>(frame.data());
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const quint32 rgb = pixel(x, y);
            uchar *q = p + ((Height - 1 - y) * Width + x) * 4;
            q[0] = uchar(rgb);
            q[1] = uchar(rgb >> 8);
            q[2] = uchar(rgb >> 16);
            q[3] = 255;
        }
    }
    return frame;
}

/// The 75 % colour bars: white, yellow, cyan, green, magenta, red, blue, black.
quint32 bar(int x, int)
{
    static const quint32 bars[] = {0xbfbfbf, 0xbfbf00, 0x00bfbf, 0x00bf00, 0xbf00bf, 0xbf0000, 0x0000bf, 0x000000};
    return bars[x * 8 / Width];
}

/// The bars' luma as grey: what a decoder set to the wrong colour system shows.
quint32 greyBar(int x, int y)
{
    const quint32 rgb = bar(x, y);
    const int luma = int(0.299 * (rgb >> 16) + 0.587 * ((rgb >> 8) & 0xff) + 0.114 * (rgb & 0xff) + 0.5);
    return quint32(luma) * 0x010101;
}

quint32 at(const QByteArray &frame, int x, int y)
{
    const auto *p = reinterpret_cast<const uchar *>(frame.constData()) + ((Height - 1 - y) * Width + x) * 4;
    return (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | p[0];
}

} // namespace

class TestSignalMeasure : public QObject
{
    Q_OBJECT

private slots:
    void measures_data();
    void measures();
    void noSignalPicture();
};

void TestSignalMeasure::measures_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("colour");
    QTest::addColumn<bool>("flat");

    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-3, 3);
    QTest::newRow("colour bars") << frameOf(bar) << true << false;
    QTest::newRow("the bars without colour") << frameOf(greyBar) << false << false;
    QTest::newRow("black") << frameOf([](int, int) { return 0x101010u; }) << false << true;
    QTest::newRow("blue screen") << frameOf([](int, int) { return 0x0000c0u; }) << true << true;
    // A black-and-white source: grey with noise in every channel.
    QTest::newRow("grey with noise") << frameOf([&](int, int) {
        const int level = 120 + noise(random);
        const int r = level + noise(random), g = level + noise(random), b = level + noise(random);
        return quint32(r << 16 | g << 8 | b);
    }) << false << false;
    // Colour only at the edges, where grabbers put blanking: not measured.
    QTest::newRow("colour at the edge only")
        << frameOf([](int x, int) { return x < 8 ? 0xff0000u : 0x404040u; }) << false << true;
    QTest::newRow("short frame") << QByteArray(100, '\x7f') << false << true;
}

void TestSignalMeasure::measures()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, colour);
    QFETCH(bool, flat);
    const picture::SignalMeasure measure = picture::measureSignal(frame, QSize(Width, Height));
    QCOMPARE(measure.hasColour(), colour);
    QCOMPARE(measure.isFlat(), flat);
}

void TestSignalMeasure::noSignalPicture()
{
    const QSize size(Width, Height);
    const QByteArray last = frameOf(bar);
    const QByteArray picture = picture::noSignalPicture(last, size);
    QCOMPARE(picture.size(), last.size());
    // Away from the sign: the last picture at a third.
    QCOMPARE(at(picture, 10, 10), (0xbf / 3) * 0x010101u);
    QCOMPARE(at(picture, Width - 10, Height - 10), 0u);
    QCOMPARE(at(picture, Width * 3 / 16, 20), quint32(0xbf / 3) << 16 | quint32(0xbf / 3) << 8); // yellow
    // The sign in the middle: bright letters on a dark panel, within 40 % of
    // the width and centred.
    int bright = 0, brightOutside = 0;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const quint32 rgb = at(picture, x, y);
            if ((rgb & 0xff) > 0xe0 && ((rgb >> 8) & 0xff) > 0xe0 && (rgb >> 16) > 0xe0) {
                const bool inside = x >= Width * 3 / 10 && x < Width * 7 / 10 && std::abs(y - Height / 2) < Height / 8;
                (inside ? bright : brightOutside) += 1;
            }
        }
    }
    QVERIFY2(bright > 1000, qPrintable(QString::number(bright)));
    QCOMPARE(brightOutside, 0);

    // Without a last picture: black under the sign; nothing for no size.
    const QByteArray black = picture::noSignalPicture(QByteArray(), size);
    QCOMPARE(black.size(), last.size());
    QCOMPARE(at(black, 10, 10), 0u);
    QVERIFY(picture::noSignalPicture(last, QSize()).isEmpty());
}

QTEST_GUILESS_MAIN(TestSignalMeasure)
#include "tst_signalmeasure.moc"
