#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QSize>

class QPainter;
class QWidget;

/// Picture preparation for the on-screen display and the status screens:
/// recolouring, padding, blurring and shadows, done once when a picture is
/// loaded, never per frame. Every function leaves its input alone and works
/// on 32-bit ARGB (not premultiplied).
namespace utils {

/// The text (trimmed, inner white space collapsed) on a transparent picture of
/// its advance width and line height; null for empty text.
QImage textToImage(const QString &text, const QColor &colour, const QFont &font);

/// The picture without the margins; null when nothing is left.
QImage cropImage(const QImage &image, const QMargins &margins);

/// The picture enlarged by the margins, the new pixels in `colour`.
QImage padImage(const QImage &image, const QMargins &margins, const QColor &colour);

/// The picture brought to `size` by centred padding (with `colour`) or centred
/// cropping, each axis on its own; an odd difference goes to the right or bottom.
QImage fitImage(const QImage &image, const QSize &size, const QColor &colour);

/// The picture's silhouette in `colour`: its alpha scaled by the colour's.
QImage colorizeImage(const QImage &image, const QColor &colour);

/// `base` with `overlay` painted over it at (0, 0) with `opacity`.
QImage overlayImage(const QImage &base, const QImage &overlay, qreal opacity);

/// Every alpha multiplied by `factor` (0 or less: transparent; exactly 1: an
/// unchanged copy in the picture's own format).
QImage multiplyOpacity(const QImage &image, qreal factor);

/// The exponential blur (three passes, integer arithmetic); below 1 the picture
/// is only converted.
QImage blurImage(const QImage &image, int radius);

/// The picture over a soft shadow: its silhouette in `colour`, blurred by
/// `radius` and moved by `offset`. With `enlarge` the canvas grows to hold the
/// whole shadow; otherwise the shadow is cut at the picture's edges. `margins`,
/// when given, receives where the picture lies on the canvas.
QImage dropShadow(const QImage &image, const QColor &colour, int radius, const QPoint &offset, bool enlarge,
                  QMargins *margins = nullptr);

/// Available geometry of the screen under the mouse cursor.
QRect cursorScreenGeometry();

/// Moves a top-level window to the centre of `reference` (a window, a widget,
/// or the screen under the cursor when null).
void centerWidget(QWidget *widget, QWidget *reference = nullptr);

/// Rounded diagonal of `a` minus rounded diagonal of `b`.
int diagonalDifference(const QSize &a, const QSize &b);

/// Each side raised to at least 64 and then to the next power of two.
QSize nextTextureSize(const QSize &size);

void fillRect(qreal x, qreal y, qreal w, qreal h, const QColor &colour, QPainter *painter);

} // namespace utils
