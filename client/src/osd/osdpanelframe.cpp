/*
 * Blurs the corner of a coloured square once, cuts a corner and two edge strips from it and
 * mirrors them into the eight fade pieces, which draw() then places around a plain fill.
 */
#include "osd/osdpanelframe.h"

#include "utils/imageutils.h"

#include <QPainter>

OsdPanelFrame::OsdPanelFrame(const QColor &colour, int radius) : m_colour(colour), m_radius(radius)
{
    const int r = radius;
    if (r < 1)
        return; // a hard edge: the fill alone

    // A square of the colour in the top-left quarter of a transparent canvas,
    // blurred: its bottom-right corner and its edges are the fade.
    QColor clear = colour;
    // Same colour with zero alpha, so the blur fades the opacity without drifting towards another
    // colour.
    clear.setAlpha(0);
    QImage canvas(40 * r, 40 * r, QImage::Format_ARGB32);
    canvas.fill(clear);
    {
        QPainter painter(&canvas);
        // Source mode replaces the pixels, so the colour's own alpha lands unchanged.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(0, 0, 20 * r, 20 * r, colour);
    }
    canvas = utils::blurImage(canvas, r);

    // The cut starts just inside the square's edge. For r = 5 the edge is at 100 and d is 97, so
    // the 10 pixels from 97 to 106 are scaled down to 5.
    const int d = 20 * r - (3 * r) / 4;
    const auto scaled = [](const QImage &part, int w, int h) {
        return part.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage corner = scaled(canvas.copy(d, d, 2 * r, 2 * r), r, r);
    m_bottomRight = gl::Image(corner);
    m_bottomLeft = gl::Image(corner.mirrored(true, false));
    m_topRight = gl::Image(corner.mirrored(false, true));
    m_topLeft = gl::Image(corner.mirrored(true, true));

    // Taken halfway along the side, far from the corners, so one pixel row can be stretched to the
    // full height.
    const QImage horizontal = scaled(canvas.copy(d, 10 * r, 2 * r, 1), r, 1);
    m_right = gl::Image(horizontal);
    m_left = gl::Image(horizontal.mirrored(true, false));

    const QImage vertical = scaled(canvas.copy(10 * r, d, 1, 2 * r), 1, r);
    m_bottom = gl::Image(vertical);
    m_top = gl::Image(vertical.mirrored(false, true));
}

void OsdPanelFrame::draw(qreal x, qreal y, qreal w, qreal h, QPainter *painter) const
{
    if (!painter)
        return;
    utils::fillRect(x, y, w, h, m_colour, painter);
    const qreal r = m_radius;
    // Below 1 the constructor made no pieces to draw.
    if (r < 1)
        return;
    m_topLeft.draw(x - r, y - r, r, r, painter);
    m_topRight.draw(x + w, y - r, r, r, painter);
    m_bottomLeft.draw(x - r, y + h, r, r, painter);
    m_bottomRight.draw(x + w, y + h, r, r, painter);
    m_left.draw(x - r, y, r, h, painter);
    m_right.draw(x + w, y, r, h, painter);
    m_top.draw(x, y - r, w, r, painter);
    m_bottom.draw(x, y + h, w, r, painter);
}
