#include "osd/osditem.h"

#include "osd/osdcontroller.h"
#include "osd/osdlayer.h"

OsdItem::OsdItem(int id, const QPoint &pos, const QSize &size)
    : m_x(pos.x())
    , m_y(pos.y())
    , m_width(size.width())
    , m_height(size.height())
    , m_region(0, 0, size.width(), size.height())
    , m_id(id)
{}

OsdItem::~OsdItem()
{
    // An item deleted by someone else leaves its layer first, so the layer
    // never holds a dangling pointer.
    if (m_layer)
        m_layer->takeItem(m_id);
}

void OsdItem::setPos(const QPoint &pos)
{
    if (pos == this->pos())
        return;
    m_x = pos.x();
    m_y = pos.y();
    itemChanged();
}

void OsdItem::setSize(const QSize &size)
{
    m_width = size.width();
    m_height = size.height();
    m_region = QRegion(0, 0, m_width, m_height);
    itemChanged();
}

void OsdItem::setState(State state)
{
    if (state == m_state)
        return;
    const State old = m_state;
    m_state = state;
    if (m_layer)
        m_layer->update(); // its picture shows the item's state
    stateChanged();
    if (state == Disabled || old == Disabled)
        itemChanged();
}

void OsdItem::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    itemChanged();
}

void OsdItem::render(const QRect &, QPainter *)
{}

void OsdItem::stateChanged()
{}

void OsdItem::itemChanged()
{
    if (!m_layer)
        return;
    if (m_layer->m_currentItem == this && (!m_visible || m_state == Disabled)) {
        m_layer->m_currentItem = nullptr;
        // A hidden item forgets the mouse, or it would come back hovered
        // (its caption showing) with the mouse far away.
        if (!m_visible && (m_state == Hovered || m_state == Pressed)) {
            m_state = Normal;
            stateChanged();
        }
    }
    if (OsdController *controller = m_layer->controller())
        controller->layerChanged();
}
