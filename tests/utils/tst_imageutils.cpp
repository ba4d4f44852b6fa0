// The picture operations behind the on-screen display and the status screens.
#include "utils/imageutils.h"

#include <QFontMetrics>
#include <QPainter>
#include <QtTest>

// Makes QMargins known to Qt's meta type system, which the data tables need for a column of that
// type.
Q_DECLARE_METATYPE(QMargins)

namespace {

QImage solid(int w, int h, QRgb argb, QImage::Format format = QImage::Format_ARGB32)
{
    QImage image(w, h, format);
    // QColor::fromRgba keeps the alpha byte, where the plain QColor(QRgb) constructor would make
    // the colour opaque. Filling with a QColor also converts it to the image's format.
    image.fill(QColor::fromRgba(argb));
    return image;
}

/// The pixels' alpha values, row by row.
QList<QList<int>> alphas(const QImage &image)
{
    QList<QList<int>> rows;
    for (int y = 0; y < image.height(); ++y) {
        QList<int> row;
        for (int x = 0; x < image.width(); ++x)
            row.append(qAlpha(image.pixel(x, y)));
        rows.append(row);
    }
    return rows;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the test of the same name, which then runs once per row.
class TestImageUtils : public QObject
{
    Q_OBJECT

private slots:
    void cropPadFit_data();
    void cropPadFit();
    void fitKeepsPixelsInPlace();
    void colourAndOpacity();
    void blurFollowsTheExponentialRule();
    void dropShadowGeometry_data();
    void dropShadowGeometry();
    void textToImage();
    void sizes();
};

// Margins are given as left, top, right, bottom. A default QSize is invalid (-1 by -1): as target
// it means "not used", as expected size it means that the result must be a null image.
void TestImageUtils::cropPadFit_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QSize>("input");
    QTest::addColumn<QMargins>("margins");
    QTest::addColumn<QSize>("target");
    QTest::addColumn<QSize>("expected");
    // Width 10 − 1 − 3 = 6, height 8 − 2 − 4 = 2.
    QTest::newRow("crop") << "crop" << QSize(10, 8) << QMargins(1, 2, 3, 4) << QSize() << QSize(6, 2);
    // The margins 4 + 6 use up the width of 10, so no pixel is left and a null image is due.
    QTest::newRow("crop the whole width") << "crop" << QSize(10, 8) << QMargins(4, 0, 6, 0) << QSize() << QSize();
    QTest::newRow("crop the whole height") << "crop" << QSize(10, 8) << QMargins(0, 8, 0, 0) << QSize() << QSize();
    QTest::newRow("pad") << "pad" << QSize(10, 8) << QMargins(1, 2, 3, 4) << QSize() << QSize(14, 14);
    // The two axes go opposite ways, so one call has to pad the width and crop the height.
    QTest::newRow("fit wider, lower") << "fit" << QSize(48, 48) << QMargins() << QSize(50, 47) << QSize(50, 47);
    QTest::newRow("fit narrower, taller") << "fit" << QSize(48, 48) << QMargins() << QSize(45, 53) << QSize(45, 53);
    QTest::newRow("fit same") << "fit" << QSize(48, 48) << QMargins() << QSize(48, 48) << QSize(48, 48);
}

void TestImageUtils::cropPadFit()
{
    QFETCH(QString, operation);
    QFETCH(QSize, input);
    QFETCH(QMargins, margins);
    QFETCH(QSize, target);
    QFETCH(QSize, expected);
    // The source is RGB32 on purpose: the ARGB32 check further down then proves that the operation
    // converted the picture.
    const QImage source = solid(input.width(), input.height(), 0xff102030, QImage::Format_RGB32);
    QImage result;
    if (operation == "crop")
        result = utils::cropImage(source, margins);
    else if (operation == "pad")
        result = utils::padImage(source, margins, QColor(1, 2, 3, 4));
    else
        result = utils::fitImage(source, target, Qt::transparent);
    if (!expected.isValid()) {
        QVERIFY(result.isNull());
        return;
    }
    QCOMPARE(result.size(), expected);
    if (expected != input) // a fit that changes nothing returns a plain copy
        QCOMPARE(result.format(), QImage::Format_ARGB32);
    QCOMPARE(source.size(), input); // never touched
}

void TestImageUtils::fitKeepsPixelsInPlace()
{
    // 48×48 to 50×47: one column added left and right, the bottom row dropped.
    QImage source = solid(48, 48, 0xffffffff);
    // Two marked corners show where the source pixels land: red at the top left, green in the last
    // row.
    source.setPixel(0, 0, 0xffff0000);
    source.setPixel(0, 47, 0xff00ff00);
    const QImage fitted = utils::fitImage(source, QSize(50, 47), QColor(0, 0, 255));
    // The width grows by 50 − 48 = 2, one column on each side, so columns 0 and 49 hold the opaque
    // blue padding.
    QCOMPARE(fitted.pixel(0, 0), 0xff0000ffu); // padding colour
    QCOMPARE(fitted.pixel(49, 0), 0xff0000ffu);
    QCOMPARE(fitted.pixel(1, 0), 0xffff0000u);  // the source's first pixel, one to the right
    QCOMPARE(fitted.pixel(1, 46), 0xffffffffu); // row 47 (green mark) was cut
    // Padding with a translucent colour keeps its alpha.
    const QImage padded = utils::padImage(source, QMargins(1, 0, 0, 0), QColor(10, 20, 30, 40));
    QCOMPARE(padded.pixel(0, 0), qRgba(10, 20, 30, 40));
    // Cropping takes the inner pixels.
    const QImage cropped = utils::cropImage(source, QMargins(0, 47, 47, 0));
    // Cutting 47 rows from the top and 47 columns from the right leaves the single pixel (0, 47),
    // the green mark.
    QCOMPARE(cropped.size(), QSize(1, 1));
    QCOMPARE(cropped.pixel(0, 0), 0xff00ff00u);
}

void TestImageUtils::colourAndOpacity()
{
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(10, 200, 30, 255));
    source.setPixel(1, 0, qRgba(10, 200, 30, 101));

    // The colour replaces red, green and blue, while its alpha is multiplied with the pixel's own:
    // 255 × 128 / 255 = 128 for the first pixel.
    const QImage silhouette = utils::colorizeImage(source, QColor(255, 0, 0, 128));
    QCOMPARE(silhouette.pixel(0, 0), qRgba(255, 0, 0, 128));
    QCOMPARE(silhouette.pixel(1, 0), qRgba(255, 0, 0, 51)); // round(101 × 128 / 255) = 50.7

    const QImage half = utils::multiplyOpacity(source, 0.5);
    QCOMPARE(half.pixel(0, 0), qRgba(10, 200, 30, 128)); // round(127.5) = 128
    QCOMPARE(half.pixel(1, 0), qRgba(10, 200, 30, 51));  // round(50.5) = 51
    const QImage more = utils::multiplyOpacity(source, 3.0);
    QCOMPARE(qAlpha(more.pixel(0, 0)), 255); // capped
    // A negative factor counts as 0 and must not wrap round to some visible alpha.
    const QImage none = utils::multiplyOpacity(source, -2.0);
    QCOMPARE(qAlpha(none.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(none.pixel(1, 0)), 0);
    // Factor 1: the very picture, in its own format.
    const QImage rgb = solid(3, 3, 0xff336699, QImage::Format_RGB888);
    const QImage same = utils::multiplyOpacity(rgb, 1.0);
    QCOMPARE(same.format(), QImage::Format_RGB888);
    QCOMPARE(same, rgb);

    // The white 1×1 overlay covers just the top left pixel. Half of white over black is 127.5, so
    // a difference of 1 is allowed for rounding, and pixel (1, 1) must stay black.
    const QImage over = utils::overlayImage(solid(2, 2, 0xff000000), solid(1, 1, 0xffffffff), 0.5);
    QCOMPARE(over.format(), QImage::Format_ARGB32);
    QVERIFY(qAbs(qRed(over.pixel(0, 0)) - 128) <= 1);
    QCOMPARE(over.pixel(1, 1), 0xff000000u);
}

void TestImageUtils::blurFollowsTheExponentialRule()
{
    // One white opaque pixel on a transparent 7×3 picture, radius 2: the
    // values below were worked out by hand from the rule (a = 49049).
    QImage dot(7, 3, QImage::Format_ARGB32);
    dot.fill(Qt::transparent);
    dot.setPixel(3, 1, 0xffffffff);
    const QImage blurred = utils::blurImage(dot, 2);
    // The rows are not mirror images: 18 above the dot but 21 below it, and 1 at the left end of
    // the middle row but 2 at the right. A symmetric blur would fail here.
    const QList<QList<int>> expected = {{1, 4, 11, 18, 11, 4, 1}, {1, 5, 15, 25, 15, 5, 2}, {1, 4, 13, 21, 12, 5, 2}};
    QCOMPARE(alphas(blurred), expected);
    // Red drops to 25 together with alpha, so faded white is stored with lowered colour values and
    // not as 255.
    QCOMPARE(qRed(blurred.pixel(3, 1)), 25); // every channel alike

    // Radius 0: converted to ARGB32, otherwise the same pixels.
    const QImage rgb = solid(4, 4, 0xff204060, QImage::Format_RGB32);
    const QImage unblurred = utils::blurImage(rgb, 0);
    QCOMPARE(unblurred.format(), QImage::Format_ARGB32);
    QCOMPARE(unblurred.pixel(2, 2), 0xff204060u);
}

// When enlarging, each side grows by the radius, and the side the shadow moves towards grows by
// the offset as well. For radius 2 and offset (-3, -1) that gives left 2 + 3 = 5, top 2 + 1 = 3,
// right 2 and bottom 2, so the canvas is 10 + 5 + 2 = 17 by 10 + 3 + 2 = 15.
void TestImageUtils::dropShadowGeometry_data()
{
    QTest::addColumn<int>("radius");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("enlarge");
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QMargins>("margins");
    QTest::newRow("enlarged, offset 1,1") << 3 << QPoint(1, 1) << true << QSize(17, 17) << QMargins(3, 3, 4, 4);
    QTest::newRow("enlarged, no offset") << 2 << QPoint(0, 0) << true << QSize(14, 14) << QMargins(2, 2, 2, 2);
    QTest::newRow("enlarged, offset up left") << 2 << QPoint(-3, -1) << true << QSize(17, 15) << QMargins(5, 3, 2, 2);
    // Without enlarging, the canvas keeps the picture's size and the margins are zero, whatever
    // the radius and offset.
    QTest::newRow("in place") << 3 << QPoint(2, 2) << false << QSize(10, 10) << QMargins(0, 0, 0, 0);
}

void TestImageUtils::dropShadowGeometry()
{
    QFETCH(int, radius);
    QFETCH(QPoint, offset);
    QFETCH(bool, enlarge);
    QFETCH(QSize, canvas);
    QFETCH(QMargins, margins);
    const QImage source = solid(10, 10, 0xff3080c0);
    // Starting from -1 exposes a call that leaves the margins unwritten, even in the row that
    // expects zeros.
    QMargins out(-1, -1, -1, -1);
    const QImage shadowed = utils::dropShadow(source, Qt::black, radius, offset, enlarge, &out);
    QCOMPARE(shadowed.size(), canvas);
    QCOMPARE(out, margins);
    // The picture lies unchanged over its shadow; the shadow shows beside it.
    QCOMPARE(shadowed.pixel(margins.left() + 5, margins.top() + 5), 0xff3080c0u);
    if (enlarge) {
        // Picks a point outside the picture but within the shadow's reach. For radius 3 and offset
        // (1, 1) it is 17 − 1 − 1 = 15 on both axes, while the picture covers 3 to 12.
        const QPoint beyond(offset.x() >= 0 ? canvas.width() - 1 - radius / 2 : radius / 2,
                            offset.y() >= 0 ? canvas.height() - 1 - radius / 2 : radius / 2);
        const QRgb shade = shadowed.pixel(beyond);
        // Red 0 tells the black shadow from the picture, whose red is 0x30.
        QVERIFY2(qAlpha(shade) > 0 && qRed(shade) == 0, qPrintable(QString::number(shade, 16)));
    }
}

void TestImageUtils::textToImage()
{
    QFont font;
    font.setPixelSize(14);
    QVERIFY(utils::textToImage(QStringLiteral("  \t "), Qt::white, font).isNull());
    const QImage text = utils::textToImage(QStringLiteral("  Snapshot   saved "), Qt::white, font);
    const QFontMetrics metrics(font);
    // Outer blanks are trimmed and inner runs become one space, so the size must match the tidied
    // text.
    QCOMPARE(text.size(), QSize(metrics.horizontalAdvance(QStringLiteral("Snapshot saved")), metrics.height()));
    QCOMPARE(text.format(), QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(qAlpha(text.pixel(text.width() - 1, 0)), 0); // transparent background
    // Counts clearly visible pixels. The limit is low because the glyphs depend on the fonts
    // installed.
    int inked = 0;
    for (int y = 0; y < text.height(); ++y)
        for (int x = 0; x < text.width(); ++x)
            inked += qAlpha(text.pixel(x, y)) > 128;
    QVERIFY(inked > 20);

    // The whole line is drawn: a wrapped last word would leave the right end bare.
    QFont caption(QStringLiteral("Serif"));
    caption.setPixelSize(16);
    caption.setWeight(QFont::Bold);
    const QImage line = utils::textToImage(QStringLiteral("Take snapshot"), Qt::white, caption);
    // Looks at the right fifth of the picture alone; at a width of 100 that is columns 80 to 99.
    int rightInk = 0;
    for (int y = 0; y < line.height(); ++y)
        for (int x = line.width() * 4 / 5; x < line.width(); ++x)
            rightInk += qAlpha(line.pixel(x, y)) > 128;
    QVERIFY2(rightInk > 5, "the last word is missing");
}

void TestImageUtils::sizes()
{
    // Each side goes up by itself to the next power of two, with 64 as the least. Sides that
    // already fit, such as 64 by 128, stay as they are.
    const struct
    {
        QSize in, out;
    } textures[] = {{{720, 576}, {1024, 1024}}, {{320, 240}, {512, 256}}, {{32, 32}, {64, 64}},
                    {{64, 128}, {64, 128}},     {{0, 1}, {64, 64}},       {{1025, 65}, {2048, 128}}};
    for (const auto &t : textures)
        QCOMPARE(utils::nextTextureSize(t.in), t.out);
    // The result is signed, first diagonal minus second: a 3-4-5 triangle against 6-8-10 gives -5.
    QCOMPARE(utils::diagonalDifference(QSize(3, 4), QSize(6, 8)), 5 - 10);
    QCOMPARE(utils::diagonalDifference(QSize(1, 1), QSize(0, 0)), 1); // √2 rounds to 1
}

// Fonts need the application object that this macro's main() creates. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestImageUtils)
#include "tst_imageutils.moc"
