#include "utils/indicatoranimation.h"

#include "utils/imageutils.h"

#include <QDebug>
#include <QImage>
#include <QMovie>

namespace utils {

namespace {

QPixmap processFrame(const QImage &frame, const QSize &size, const QColor &colour, bool shadow)
{
    QImage image = frame.convertToFormat(QImage::Format_ARGB32);
    if (size.isValid() && image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (colour.isValid()) {
        const QRgb rgb = colour.rgb() & 0x00FFFFFF;
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int brightness = qRound((qBlue(line[x]) + qGreen(line[x]) + qRed(line[x])) / 3.0);
                line[x] = rgb | (QRgb(brightness) << 24);
            }
        }
    }
    if (shadow)
        image = dropShadow(image, QColor(0, 0, 0, 160), 2, QPoint(1, 1), true);
    return QPixmap::fromImage(image);
}

} // namespace

void IndicatorAnimation::loadAnimation(const QString &fileName, const QSize &size, const QColor &colour, bool shadow)
{
    m_frames.clear();
    QMovie movie(fileName);
    if (!movie.isValid()) {
        qWarning() << "utils::IndicatorAnimation: Couldn't load animation:" << fileName;
        return;
    }
    const int count = movie.frameCount();
    for (int i = 0; i < count && movie.jumpToFrame(i); ++i)
        m_frames.append(processFrame(movie.currentImage(), size, colour, shadow));
    if (m_frames.isEmpty())
        qWarning() << "utils::IndicatorAnimation: Empty animation:" << fileName;
}

} // namespace utils
