#pragma once

#include "utils/glimage.h"

#include <QColor>

class QPainter;

/// The translucent bars behind menus and messages: a rectangle of one colour
/// whose edges fade out over `radius` pixels. The fade is cut once from a
/// blurred square into eight pieces; drawing is a fill and eight image draws.
class OsdPanelFrame
{
public:
    OsdPanelFrame(const QColor &colour, int radius);

    /// The rectangle (x, y, w, h) in the colour, its fade outside it.
    void draw(qreal x, qreal y, qreal w, qreal h, QPainter *painter) const;

    QColor colour() const { return m_colour; }
    int radius() const { return m_radius; }

private:
    QColor m_colour;
    int m_radius;
    gl::Image m_topLeft, m_topRight, m_bottomLeft, m_bottomRight;
    gl::Image m_left, m_right, m_top, m_bottom;
};
