#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace utils {

/// The frames of a spinning indicator, taken from an animated picture and
/// tinted: each pixel's brightness becomes its opacity in the tint colour.
class IndicatorAnimation
{
public:
    /// Replaces the frames with those of `fileName`. An invalid `size` keeps the
    /// frames' own size; an invalid `colour` keeps their colours.
    void loadAnimation(const QString &fileName, const QSize &size, const QColor &colour, bool shadow);

    const QList<QPixmap> &frames() const { return m_frames; }
    int frameCount() const { return m_frames.size(); }

private:
    QList<QPixmap> m_frames;
};

} // namespace utils
