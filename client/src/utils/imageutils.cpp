#include "utils/imageutils.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextOption>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace utils {

namespace {

QImage toArgb32(const QImage &image)
{
    return image.format() == QImage::Format_ARGB32 ? image.copy() : image.convertToFormat(QImage::Format_ARGB32);
}

/// One exponential pass over `count` pixels `stride` apart, forward then back.
/// `accumulators` carry over from the forward to the backward half.
void blurLine(uchar *first, int count, int stride, int alpha)
{
    int accumulators[4];
    for (int c = 0; c < 4; ++c)
        accumulators[c] = first[c] << 7;
    const auto step = [&](uchar *pixel) {
        for (int c = 0; c < 4; ++c) {
            accumulators[c] += ((int(pixel[c]) << 7) - accumulators[c]) * alpha >> 16;
            pixel[c] = uchar(accumulators[c] >> 7);
        }
    };
    for (int i = 1; i < count; ++i)
        step(first + i * stride);
    for (int i = count - 2; i >= 0; --i)
        step(first + i * stride);
}

} // namespace

QImage textToImage(const QString &text, const QColor &colour, const QFont &font)
{
    const QString simplified = text.simplified();
    if (simplified.isEmpty())
        return QImage();
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(simplified), metrics.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(colour);
    // One line: with word wrapping a rounding difference between the metrics
    // and the painter pushes the last word onto a second, invisible line.
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    painter.drawText(QRectF(image.rect()), simplified, option);
    painter.end();
    return image;
}

QImage cropImage(const QImage &image, const QMargins &margins)
{
    const int width = image.width() - margins.left() - margins.right();
    const int height = image.height() - margins.top() - margins.bottom();
    if (width < 1 || height < 1)
        return QImage();
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage result(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        std::memcpy(result.scanLine(y), source.constScanLine(y + margins.top()) + margins.left() * 4,
                    size_t(width) * 4);
    }
    return result;
}

QImage padImage(const QImage &image, const QMargins &margins, const QColor &colour)
{
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage result(source.width() + margins.left() + margins.right(), source.height() + margins.top() + margins.bottom(),
                  QImage::Format_ARGB32);
    result.fill(colour);
    for (int y = 0; y < source.height(); ++y) {
        std::memcpy(result.scanLine(y + margins.top()) + margins.left() * 4, source.constScanLine(y),
                    size_t(source.width()) * 4);
    }
    return result;
}

QImage fitImage(const QImage &image, const QSize &size, const QColor &colour)
{
    QImage result = image.copy();
    if (result.width() != size.width()) {
        const int d = std::abs(result.width() - size.width());
        const QMargins margins(d / 2, 0, d - d / 2, 0);
        result = result.width() < size.width() ? padImage(result, margins, colour) : cropImage(result, margins);
    }
    if (result.height() != size.height()) {
        const int d = std::abs(result.height() - size.height());
        const QMargins margins(0, d / 2, 0, d - d / 2);
        result = result.height() < size.height() ? padImage(result, margins, colour) : cropImage(result, margins);
    }
    return result;
}

QImage colorizeImage(const QImage &image, const QColor &colour)
{
    QImage result = toArgb32(image);
    const QRgb rgb = colour.rgb() & 0x00FFFFFF;
    const int colourAlpha = colour.alpha();
    for (int y = 0; y < result.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            line[x] = rgb | (QRgb(qRound(qAlpha(line[x]) * colourAlpha / 255.0)) << 24);
    }
    return result;
}

QImage overlayImage(const QImage &base, const QImage &overlay, qreal opacity)
{
    QImage result = toArgb32(base);
    QPainter painter(&result);
    painter.setOpacity(opacity);
    painter.drawImage(0, 0, overlay);
    painter.end();
    return result;
}

QImage multiplyOpacity(const QImage &image, qreal factor)
{
    if (factor == 1.0)
        return image.copy();
    factor = std::max<qreal>(factor, 0);
    QImage result = toArgb32(image);
    for (int y = 0; y < result.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const int alpha = std::min(qRound(qAlpha(line[x]) * factor), 255);
            line[x] = (line[x] & 0x00FFFFFF) | (QRgb(alpha) << 24);
        }
    }
    return result;
}

QImage blurImage(const QImage &image, int radius)
{
    QImage result = toArgb32(image);
    if (radius < 1 || result.isNull())
        return result;
    constexpr int passes = 3;
    const int alpha = qRound(65536 * (1 - std::exp(-2.3 / (double(radius) / passes + 1))));
    const int width = result.width();
    const int height = result.height();
    const int rowStride = int(result.bytesPerLine());
    uchar *bits = result.bits();
    for (int y = 0; y < height; ++y) {
        for (int pass = 0; pass < passes; ++pass)
            blurLine(bits + y * rowStride, width, 4, alpha);
    }
    for (int x = 0; x < width; ++x) {
        for (int pass = 0; pass < passes; ++pass)
            blurLine(bits + x * 4, height, rowStride, alpha);
    }
    return result;
}

QImage dropShadow(const QImage &image, const QColor &colour, int radius, const QPoint &offset, bool enlarge,
                  QMargins *margins)
{
    const int r = radius;
    QImage shadow = colorizeImage(image, colour);
    shadow = padImage(shadow, QMargins(r, r, r, r), Qt::transparent);
    shadow = blurImage(shadow, r);

    QSize canvasSize = image.size();
    QPoint sourceAt(0, 0);
    QPoint shadowAt(offset.x() - r, offset.y() - r);
    if (enlarge) {
        canvasSize = QSize(image.width() + std::abs(offset.x()) + 2 * r, image.height() + std::abs(offset.y()) + 2 * r);
        sourceAt = QPoint(r + std::max(0, -offset.x()), r + std::max(0, -offset.y()));
        shadowAt = QPoint(std::max(0, offset.x()), std::max(0, offset.y()));
    }
    QImage canvas(canvasSize, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage(shadowAt, shadow);
    painter.drawImage(sourceAt, image);
    painter.end();
    if (margins) {
        *margins = QMargins(sourceAt.x(), sourceAt.y(), canvasSize.width() - sourceAt.x() - image.width(),
                            canvasSize.height() - sourceAt.y() - image.height());
    }
    return canvas;
}

QRect cursorScreenGeometry()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void centerWidget(QWidget *widget, QWidget *reference)
{
    if (!widget || !widget->isWindow())
        return;
    QRect area;
    if (!reference)
        area = cursorScreenGeometry();
    else if (reference->isWindow())
        area = reference->frameGeometry();
    else
        area = QRect(reference->mapToGlobal(QPoint(0, 0)), reference->size());
    const QRect frame = widget->frameGeometry();
    widget->move((area.left() + area.right()) / 2 - frame.width() / 2,
                 (area.top() + area.bottom()) / 2 - frame.height() / 2);
}

int diagonalDifference(const QSize &a, const QSize &b)
{
    const auto diagonal = [](const QSize &s) {
        return qRound(std::sqrt(double(s.width()) * s.width() + double(s.height()) * s.height()));
    };
    return diagonal(a) - diagonal(b);
}

QSize nextTextureSize(const QSize &size)
{
    const auto side = [](int value) {
        int result = 64;
        while (result < value)
            result *= 2;
        return result;
    };
    return QSize(side(size.width()), side(size.height()));
}

void fillRect(qreal x, qreal y, qreal w, qreal h, const QColor &colour, QPainter *painter)
{
    if (painter)
        painter->fillRect(QRectF(x, y, w, h), QBrush(colour));
}

} // namespace utils
