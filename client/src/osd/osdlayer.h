#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QSize>

class OsdController;
class OsdItem;
class OsdPanelFrame;
class OsdSettings;
class OsdTextRenderer;
class QPainter;

/// One sheet of the on-screen display: its items and how they answer the
/// mouse. The controller attaches it, paints it in z order and hands it the
/// mouse while one of its items is under the pointer; subclasses react through
/// the virtual hooks.
class OsdLayer : public QObject
{
    Q_OBJECT

public:
    explicit OsdLayer(QObject *parent = nullptr);
    /// Leaves the controller and deletes the items.
    ~OsdLayer() override;

    OsdController *controller() const { return m_controller; }
    int id() const { return m_id; }
    int zOrder() const { return m_zOrder; }

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    bool isAlwaysVisible() const { return m_alwaysVisible; }
    /// An always-visible layer stays when auto-hide hides the others.
    void setAlwaysVisible(bool alwaysVisible);

    /// Takes ownership. An item of another layer moves here; an item whose ID
    /// is taken here is refused (and then belongs to no layer).
    void addItem(OsdItem *item);
    /// Gives the item back to the caller; null when there is none with the ID.
    OsdItem *takeItem(int id);
    OsdItem *item(int id) const { return m_itemsById.value(id); }
    QList<OsdItem *> items() const { return m_items; }
    /// The topmost visible, enabled item whose region holds the point.
    OsdItem *itemAt(const QPoint &pos) const;
    /// The item under the mouse (hovered or pressed), if any.
    OsdItem *currentItem() const { return m_currentItem; }

    /// The controller's size, or (-1, -1) outside a controller.
    QSize size() const;
    /// The controller's look, or the global one outside a controller.
    const OsdSettings &settings() const;
    OsdTextRenderer *textRenderer() const;
    OsdPanelFrame *panelFrame() const;
    /// Makes the display's GL context current (nothing outside a controller).
    void makeCurrent();
    /// Asks for a repaint of the display.
    void update();

protected:
    virtual void prepareLayer();
    virtual void releaseLayer();
    virtual void resetLayer();
    virtual void resizeLayer(const QSize &size);
    virtual void paintLayer(QPainter *painter);
    virtual void mousePressed(const QPoint &pos);
    virtual void mouseReleased(const QPoint &pos);
    virtual void mouseDragged(const QPoint &origin, const QPoint &delta);
    virtual void itemEntered(OsdItem *item);
    virtual void itemLeft(OsdItem *item);
    virtual void itemPressed(OsdItem *item);
    virtual void itemReleased(OsdItem *item);
    virtual void itemClicked(OsdItem *item);
    virtual void itemDragged(OsdItem *item, const QPoint &origin, const QPoint &delta);

    /// Lets the background (no item under the mouse) receive presses and drags.
    void setBackgroundMouse(bool enabled) { m_backgroundMouse = enabled; }
    /// Deletes every item and tells the controller (for layers whose items
    /// live only while they are attached).
    void deleteItems();

private:
    friend class OsdController;
    friend class OsdItem;

    /// Called by the controller; a null controller detaches.
    void attach(OsdController *controller, int id, int zOrder);
    /// Finds the item under `pos`, moving the hover to it; true when there is one.
    bool hitTest(const QPoint &pos);
    /// The mouse went elsewhere: the current item returns to normal.
    void leave();
    void press(const QPoint &pos);
    void release(const QPoint &pos);
    void drag(const QPoint &delta);
    void paint(QPainter *painter, const QRect &clip);

    OsdController *m_controller = nullptr;
    int m_id = -1;
    int m_zOrder = -1;
    bool m_visible = true;
    bool m_backgroundMouse = false;
    bool m_backgroundPressed = false;
    bool m_alwaysVisible = false;
    QList<OsdItem *> m_items;
    QHash<int, OsdItem *> m_itemsById;
    OsdItem *m_currentItem = nullptr;
    QPoint m_pressOrigin;
    // What the layer last painted, cut to the painted pixels; the controller
    // redraws it only after a change (see OsdController::render).
    QImage m_picture;
    QPointF m_pictureOffset;
    bool m_pictureDirty = true;
};
