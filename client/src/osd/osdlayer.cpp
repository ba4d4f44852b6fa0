/*
 * Keeps a layer's items in a list that sets the paint order and in a hash by ID, and turns the
 * controller's mouse calls into item states and hook calls. hitTest() chooses m_currentItem;
 * press(), release() and drag() act on that choice and search for no target of their own, so a hit
 * test has to come before them. Changes to the items or to visibility are reported through
 * layerChanged(), while update() only asks for a repaint. Without a controller the layer still
 * holds items, but it reports nothing.
 */
#include "osd/osdlayer.h"

#include "osd/osdcontroller.h"
#include "osd/osditem.h"
#include "osd/osdsettings.h"

#include <QDebug>

OsdLayer::OsdLayer(QObject *parent) : QObject(parent)
{}

OsdLayer::~OsdLayer()
{
    // The controller lets go first, while the items and lists are still whole. Hooks called from
    // here on run this class's empty versions, because the subclass part is already destroyed.
    if (m_controller)
        m_controller->removeLayer(this);
    const QList<OsdItem *> items = m_items;
    m_items.clear();
    m_itemsById.clear();
    m_currentItem = nullptr;
    for (OsdItem *item : items) {
        // With its layer cleared, the item's destructor does not call takeItem() on the layer that
        // is deleting it.
        item->m_layer = nullptr;
        delete item;
    }
}

void OsdLayer::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (m_controller) {
        // The subclass gets the current size before the controller hears of the change, so its
        // layout fits when the layer shows.
        if (visible)
            resizeLayer(m_controller->size());
        m_controller->layerChanged();
    }
}

void OsdLayer::setAlwaysVisible(bool alwaysVisible)
{
    if (alwaysVisible == m_alwaysVisible)
        return;
    m_alwaysVisible = alwaysVisible;
    if (m_controller)
        m_controller->layerChanged();
}

void OsdLayer::addItem(OsdItem *item)
{
    if (!item)
        return;
    if (item->m_layer == this) {
        qDebug() << "OsdLayer: Layer already contains this item";
        return;
    }
    // The old layer has to let go first: an item listed in two layers would be deleted twice.
    if (item->m_layer)
        item->m_layer->takeItem(item->id());
    if (m_itemsById.contains(item->id())) {
        qDebug() << "OsdLayer: Layer already contains item with same ID";
        return;
    }
    m_items.append(item);
    m_itemsById.insert(item->id(), item);
    item->m_layer = this;
    if (m_controller && item->isVisible())
        m_controller->layerChanged();
}

OsdItem *OsdLayer::takeItem(int id)
{
    OsdItem *item = m_itemsById.take(id);
    if (!item)
        return nullptr;
    m_items.removeOne(item);
    item->m_layer = nullptr;
    // The item leaves without itemLeft() being called and keeps the state it had.
    if (m_currentItem == item)
        m_currentItem = nullptr;
    if (m_controller && item->isVisible())
        m_controller->layerChanged();
    return item;
}

void OsdLayer::deleteItems()
{
    if (m_items.isEmpty())
        return;
    // OpenGL objects can be freed only while their context is current, so this comes before the
    // item destructors run.
    makeCurrent();
    const QList<OsdItem *> items = m_items;
    m_items.clear();
    m_itemsById.clear();
    m_currentItem = nullptr;
    m_backgroundPressed = false;
    for (OsdItem *item : items) {
        item->m_layer = nullptr;
        delete item;
    }
    if (m_controller)
        m_controller->layerChanged();
}

OsdItem *OsdLayer::itemAt(const QPoint &pos) const
{
    // paint() draws the list from front to back, so the last item lies on top and the search
    // starts there.
    for (int i = m_items.size() - 1; i >= 0; --i) {
        OsdItem *item = m_items.at(i);
        // The region is in item coordinates: for an item at (10, 20), the point (15, 22) is tested
        // as (5, 2).
        if (item->isVisible() && item->isEnabled() && item->region().contains(pos - item->pos()))
            return item;
    }
    return nullptr;
}

QSize OsdLayer::size() const
{
    return m_controller ? m_controller->size() : QSize(-1, -1);
}

const OsdSettings &OsdLayer::settings() const
{
    return m_controller ? m_controller->settings() : OsdSettings::global();
}

OsdTextRenderer *OsdLayer::textRenderer() const
{
    return m_controller ? m_controller->textRenderer() : nullptr;
}

OsdPanelFrame *OsdLayer::panelFrame() const
{
    return m_controller ? m_controller->panelFrame() : nullptr;
}

void OsdLayer::makeCurrent()
{
    if (m_controller)
        m_controller->makeCurrent();
}

void OsdLayer::update()
{
    // No change is lost here, since attach() marks the picture dirty in any case.
    if (!m_controller)
        return;
    m_pictureDirty = true;
    m_controller->requestUpdate();
}

void OsdLayer::attach(OsdController *controller, int id, int zOrder)
{
    m_picture = QImage();
    m_pictureDirty = true;
    m_controller = controller;
    m_id = id;
    m_zOrder = zOrder;
    m_backgroundMouse = false;
    // The hooks run with the new m_controller already set. On a detach it is null by now, so
    // makeCurrent() does nothing in resetLayer() and releaseLayer(). Background mouse is switched
    // off just above, so a layer that wants it has to ask again on each attach.
    resetLayer();
    m_currentItem = nullptr;
    if (controller)
        prepareLayer();
    else
        releaseLayer();
}

bool OsdLayer::hitTest(const QPoint &pos)
{
    if (!m_visible)
        return false;
    OsdItem *item = itemAt(pos);
    if (item != m_currentItem) {
        if (OsdItem *old = m_currentItem) {
            // Cleared before the state change, so the hooks of the old item find no current item.
            m_currentItem = nullptr;
            if (old->state() != OsdItem::Normal)
                old->setState(OsdItem::Normal);
            itemLeft(old);
        }
        m_currentItem = item;
        if (item) {
            if (item->state() != OsdItem::Hovered)
                item->setState(OsdItem::Hovered);
            if (m_controller)
                m_controller->setCursor(item->cursor());
            itemEntered(item);
        }
    }
    // Read again rather than taken from `item`, because a hook may have hidden, disabled or
    // removed the item meanwhile.
    return m_currentItem != nullptr;
}

void OsdLayer::leave()
{
    if (OsdItem *item = m_currentItem) {
        if (item->state() != OsdItem::Normal)
            item->setState(OsdItem::Normal);
        itemLeft(item);
        m_currentItem = nullptr;
    }
}

void OsdLayer::press(const QPoint &pos)
{
    if (OsdItem *item = m_currentItem) {
        // For an item the drag origin is the item's own position, for the background it is the
        // pointer's.
        m_pressOrigin = item->pos();
        item->setState(OsdItem::Pressed);
        itemPressed(item);
    } else if (m_backgroundMouse) {
        m_pressOrigin = pos;
        m_backgroundPressed = true;
        mousePressed(pos);
    }
}

void OsdLayer::release(const QPoint &pos)
{
    if (OsdItem *item = m_currentItem) {
        item->setState(OsdItem::Hovered);
        itemReleased(item);
        // A click needs the item to be still current after itemReleased() and still under the
        // pointer, so dragging off it and letting go gives a release without a click. The first
        // test also covers an item deleted by the hook, as the pointer is then only compared.
        if (m_currentItem == item && itemAt(pos) == item)
            itemClicked(item);
    } else if (m_backgroundPressed) {
        m_backgroundPressed = false;
        mouseReleased(pos);
    }
}

void OsdLayer::drag(const QPoint &delta)
{
    // Turning background mouse off during a drag stops the drags, but release() still reports the
    // end of the press.
    if (m_currentItem)
        itemDragged(m_currentItem, m_pressOrigin, delta);
    else if (m_backgroundMouse && m_backgroundPressed)
        mouseDragged(m_pressOrigin, delta);
}

void OsdLayer::paint(QPainter *painter, const QRect &clip)
{
    paintLayer(painter);
    // Items cover what paintLayer() drew. Disabled items are painted too; only hidden ones are
    // skipped.
    for (OsdItem *item : qAsConst(m_items)) {
        if (item->isVisible())
            item->render(clip, painter);
    }
}

void OsdLayer::prepareLayer()
{}
void OsdLayer::releaseLayer()
{}
void OsdLayer::resetLayer()
{}
void OsdLayer::resizeLayer(const QSize &)
{}
void OsdLayer::paintLayer(QPainter *)
{}
void OsdLayer::mousePressed(const QPoint &)
{}
void OsdLayer::mouseReleased(const QPoint &)
{}
void OsdLayer::mouseDragged(const QPoint &, const QPoint &)
{}
void OsdLayer::itemEntered(OsdItem *)
{}
void OsdLayer::itemLeft(OsdItem *)
{}
void OsdLayer::itemPressed(OsdItem *)
{}
void OsdLayer::itemReleased(OsdItem *)
{}
void OsdLayer::itemClicked(OsdItem *)
{}
void OsdLayer::itemDragged(OsdItem *, const QPoint &, const QPoint &)
{}
