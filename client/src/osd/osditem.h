#pragma once

#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <Qt>

class OsdLayer;
class QPainter;

/// Something on the on-screen display that reacts to the mouse: a rectangle
/// with a hit region, a state and an ID unique within its layer. The layer
/// owns its items and drives their states from the mouse.
class OsdItem
{
public:
    enum State { Normal = 0, Hovered = 1, Pressed = 2, Disabled = 3 };

    OsdItem(int id, const QPoint &pos = QPoint(0, 0), const QSize &size = QSize(0, 0));
    virtual ~OsdItem();

    OsdItem(const OsdItem &) = delete;
    OsdItem &operator=(const OsdItem &) = delete;

    int id() const { return m_id; }
    OsdLayer *layer() const { return m_layer; }

    int x() const { return m_x; }
    int y() const { return m_y; }
    QPoint pos() const { return QPoint(m_x, m_y); }
    void setPos(const QPoint &pos);
    int width() const { return m_width; }
    int height() const { return m_height; }
    QSize size() const { return QSize(m_width, m_height); }
    /// Also makes the hit region the whole rectangle.
    void setSize(const QSize &size);
    QRect rect() const { return QRect(m_x, m_y, m_width, m_height); }
    /// The hit region, in item coordinates.
    QRegion region() const { return m_region; }

    State state() const { return m_state; }
    void setState(State state);
    bool isEnabled() const { return m_state != Disabled; }

    Qt::CursorShape cursor() const { return m_cursor; }
    void setCursor(Qt::CursorShape cursor) { m_cursor = cursor; }

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);

    /// Paints the item; `clip` is the rectangle it should keep its extras
    /// (captions) inside. Nothing in the base.
    virtual void render(const QRect &clip, QPainter *painter);

protected:
    /// After every state change; nothing in the base.
    virtual void stateChanged();
    /// The item moved, resized, hid, showed or was disabled: the mouse target
    /// may have changed.
    void itemChanged();
    void setRegion(const QRegion &region) { m_region = region; }

private:
    friend class OsdLayer;

    int m_x;
    int m_y;
    int m_width;
    int m_height;
    QRegion m_region;
    OsdLayer *m_layer = nullptr;
    State m_state = Normal;
    Qt::CursorShape m_cursor = Qt::ArrowCursor;
    int m_id;
    bool m_visible = true;
};
