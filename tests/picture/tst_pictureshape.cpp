// The shape a frame is shown in: the pixel aspect and square-pixel size of the
// usual analogue and other sizes for each choice, and the resampling to it.

#include "picture/pictureshape.h"

#include <QtTest>

#include <cstdlib>

using picture::Shape;
Q_DECLARE_METATYPE(Shape)

namespace {

/// A frame (rows bottom-up) whose picture is four quadrants of one colour each:
/// top left red, top right green, bottom left blue, bottom right white.
QByteArray quadrants(const QSize &size)
{
    QByteArray frame(size.width() * size.height() * 4, '\0');
    for (int line = 0; line < size.height(); ++line) {
        uchar *row = reinterpret_cast<uchar *>(frame.data()) + (size.height() - 1 - line) * size.width() * 4;
        for (int x = 0; x < size.width(); ++x) {
            const bool top = line < size.height() / 2, left = x < size.width() / 2;
            const quint32 colour = top ? (left ? 0xffff0000u : 0xff00ff00u) : (left ? 0xff0000ffu : 0xffffffffu);
            for (int channel = 0; channel < 4; ++channel)
                row[x * 4 + channel] = uchar(colour >> (8 * channel));
        }
    }
    return frame;
}

/// The BGRA pixel at picture line `line` (from the top), column `x`, as 0xAARRGGBB.
quint32 pixelAt(const QByteArray &frame, const QSize &size, int x, int line)
{
    const auto *pixel =
        reinterpret_cast<const uchar *>(frame.constData()) + ((size.height() - 1 - line) * size.width() + x) * 4;
    return quint32(pixel[3]) << 24 | quint32(pixel[2]) << 16 | quint32(pixel[1]) << 8 | pixel[0];
}

/// Whether every channel of two 0xAARRGGBB values differs by at most 2 levels:
/// libyuv's filtered ARGB scaling (Debian 12's) weighs neighbours in 1/128 with
/// weights that add up to 127/128, so a flat 255 comes out as 253.
bool near(quint32 a, quint32 b)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 2)
            return false;
    return true;
}

} // namespace

class TestPictureShape : public QObject
{
    Q_OBJECT

private slots:
    void shape_data();
    void shape();
    void resampledKeepsThePicture_data();
    void resampledKeepsThePicture();
    void resampledEdges();
};

void TestPictureShape::shape_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<QSize>("pixelAspect");
    QTest::addColumn<QSize>("squarePixels");

    QTest::newRow("PAL, auto: 4:3") << QSize(720, 576) << Shape::Auto << QSize(16, 15) << QSize(768, 576);
    QTest::newRow("NTSC, auto: 4:3") << QSize(720, 480) << Shape::Auto << QSize(8, 9) << QSize(640, 480);
    QTest::newRow("PAL 704 wide, auto") << QSize(704, 576) << Shape::Auto << QSize(12, 11) << QSize(768, 576);
    QTest::newRow("PAL half width, auto") << QSize(352, 576) << Shape::Auto << QSize(24, 11) << QSize(768, 576);
    QTest::newRow("640x480, auto: already square") << QSize(640, 480) << Shape::Auto << QSize(1, 1) << QSize(640, 480);
    QTest::newRow("CIF, auto: not an analogue line count")
        << QSize(352, 288) << Shape::Auto << QSize(1, 1) << QSize(352, 288);
    QTest::newRow("PAL, wide: 16:9") << QSize(720, 576) << Shape::Wide << QSize(64, 45) << QSize(1024, 576);
    QTest::newRow("NTSC, wide: 853.3 rounds to an even 854")
        << QSize(720, 480) << Shape::Wide << QSize(32, 27) << QSize(854, 480);
    QTest::newRow("CIF, wide: any size") << QSize(352, 288) << Shape::Wide << QSize(16, 11) << QSize(512, 288);
    QTest::newRow("PAL, square") << QSize(720, 576) << Shape::Square << QSize(1, 1) << QSize(720, 576);
    QTest::newRow("odd width, square: the size itself")
        << QSize(641, 481) << Shape::Square << QSize(1, 1) << QSize(641, 481);
    QTest::newRow("no size") << QSize() << Shape::Wide << QSize(1, 1) << QSize();
}

void TestPictureShape::shape()
{
    QFETCH(QSize, size);
    QFETCH(Shape, shape);
    QFETCH(QSize, pixelAspect);
    QFETCH(QSize, squarePixels);

    QCOMPARE(picture::pixelAspect(size, shape), pixelAspect);
    QCOMPARE(picture::squarePixelSize(size, shape), squarePixels);
}

void TestPictureShape::resampledKeepsThePicture_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("target");

    QTest::newRow("PAL to 768x576 (wider)") << QSize(720, 576) << QSize(768, 576);
    QTest::newRow("NTSC to 640x480 (narrower)") << QSize(720, 480) << QSize(640, 480);
    QTest::newRow("both ways at once") << QSize(64, 48) << QSize(40, 90);
}

void TestPictureShape::resampledKeepsThePicture()
{
    QFETCH(QSize, size);
    QFETCH(QSize, target);

    const QByteArray result = picture::resampled(quadrants(size), size, target);
    QCOMPARE(result.size(), target.width() * target.height() * 4);
    // Each quadrant's middle keeps its colour: nothing turned upside down or
    // sideways, whatever the order of the rows.
    const int left = target.width() / 4, right = target.width() * 3 / 4;
    const int top = target.height() / 4, bottom = target.height() * 3 / 4;
    const struct
    {
        int x, line;
        quint32 colour;
    } checks[] = {
        {left, top, 0xffff0000u}, {right, top, 0xff00ff00u}, {left, bottom, 0xff0000ffu}, {right, bottom, 0xffffffffu}};
    for (const auto &check : checks) {
        const quint32 pixel = pixelAt(result, target, check.x, check.line);
        QVERIFY2(near(pixel, check.colour),
                 qPrintable(QStringLiteral("%1 at %2, %3 instead of %4")
                                .arg(pixel, 8, 16)
                                .arg(check.x)
                                .arg(check.line)
                                .arg(check.colour, 8, 16)));
    }
}

void TestPictureShape::resampledEdges()
{
    const QSize size(720, 576);
    const QByteArray frame = quadrants(size);
    // Same size: the frame itself, no copy.
    QCOMPARE(picture::resampled(frame, size, size).constData(), frame.constData());
    // A frame short of its size, and no size on either side.
    QVERIFY(picture::resampled(frame.left(frame.size() - 1), size, QSize(768, 576)).isEmpty());
    QVERIFY(picture::resampled(frame, size, QSize()).isEmpty());
    QVERIFY(picture::resampled(frame, QSize(), QSize(768, 576)).isEmpty());
}

QTEST_GUILESS_MAIN(TestPictureShape)
#include "tst_pictureshape.moc"
