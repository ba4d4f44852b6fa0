#include "picture/nosignalpicture.h"

#include <QImage>

#include <algorithm>

namespace picture {

namespace {

/// The sign, white text on a dark panel with alpha, top-down ARGB32
/// premultiplied; loaded once (QImage reads resources on any thread).
const QImage &sign()
{
    static const QImage image =
        QImage(QStringLiteral(":/images/no-signal.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return image;
}

} // namespace

QByteArray noSignalPicture(const QByteArray &last, const QSize &size)
{
    const int width = size.width();
    const int height = size.height();
    if (width <= 0 || height <= 0)
        return QByteArray();
    const qint64 bytes = qint64(width) * height * 4;
    QByteArray picture(int(bytes), '\0');
    auto *out = reinterpret_cast<unsigned char *>(picture.data());
    if (last.size() >= bytes) {
        const auto *in = reinterpret_cast<const unsigned char *>(last.constData());
        for (qint64 i = 0; i < bytes; i += 4) {
            out[i] = in[i] / 3;
            out[i + 1] = in[i + 1] / 3;
            out[i + 2] = in[i + 2] / 3;
            out[i + 3] = 255;
        }
    } else {
        for (qint64 i = 3; i < bytes; i += 4)
            out[i] = 255;
    }

    // The sign takes about 40 % of the width, centred, its own shape kept.
    const QImage &source = sign();
    if (source.isNull())
        return picture;
    const int signWidth = std::max(1, width * 2 / 5);
    const QImage scaled = source.scaledToWidth(signWidth, Qt::SmoothTransformation);
    const int x0 = (width - scaled.width()) / 2;
    const int y0 = (height - scaled.height()) / 2;
    for (int y = 0; y < scaled.height(); ++y) {
        const int row = y0 + y;
        if (row < 0 || row >= height)
            continue;
        const auto *signRow = reinterpret_cast<const QRgb *>(scaled.constScanLine(y));
        // Frames are stored bottom-up: the picture's top row is the last one.
        unsigned char *frameRow = out + qint64(height - 1 - row) * width * 4;
        for (int x = 0; x < scaled.width(); ++x) {
            const int column = x0 + x;
            if (column < 0 || column >= width)
                continue;
            const QRgb pixel = signRow[x]; // premultiplied
            const int alpha = qAlpha(pixel);
            unsigned char *p = frameRow + column * 4;
            p[0] = static_cast<unsigned char>(qBlue(pixel) + p[0] * (255 - alpha) / 255);
            p[1] = static_cast<unsigned char>(qGreen(pixel) + p[1] * (255 - alpha) / 255);
            p[2] = static_cast<unsigned char>(qRed(pixel) + p[2] * (255 - alpha) / 255);
        }
    }
    return picture;
}

} // namespace picture
