/*
 * Paints a stack of layers over a GL widget and hands them its mouse events. eventFilter() finds
 * the layer under the pointer and passes on press, drag and release; render() repaints changed
 * layers into cached pictures and draws these from bottom to top. Both set m_inHandler, during
 * which layerChanged() and the update requests only set flags that finishHandler() settles at the
 * end. While m_pressed is set, mouse moves reach the hover layer as drags and do not choose a new
 * one. Layers are not owned, so the destructor only detaches them.
 */
#include "osd/osdcontroller.h"

#include "common/assert.h"
#include "osd/osdlayer.h"
#include "osd/osdpanelframe.h"
#include "osd/osdsettings.h"
#include "osd/osdtextrenderer.h"

#include <QCursor>
#include <QDebug>
#include <QGLWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

constexpr int kTextCacheSize = 64;

std::atomic<int> s_nextLayerId{0};

/// Sets a flag for the lifetime of the guard and restores the old value.
class FlagGuard
{
public:
    // Restoring the old value instead of false lets guards nest: an inner one that ends leaves the
    // outer handler's flag set.
    explicit FlagGuard(bool &flag) : m_flag(flag), m_old(flag) { m_flag = true; }
    ~FlagGuard() { m_flag = m_old; }

private:
    bool &m_flag;
    bool m_old;
};

} // namespace

OsdController::OsdController(QGLWidget *widget) : m_widget(widget)
{
    LV_ASSERT(widget);
    makeCurrent();
    const OsdSettings &global = OsdSettings::global();
    m_textRenderer = std::make_unique<OsdTextRenderer>(global.value(OsdSettings::TextFont),
                                                       global.value(OsdSettings::TextColor), kTextCacheSize);
    m_panelFrame =
        std::make_unique<OsdPanelFrame>(global.value(OsdSettings::PanelColor), global.value(OsdSettings::PanelRadius));
    // Without tracking, Qt sends move events only while a button is down, and hovering would go
    // unnoticed.
    widget->setMouseTracking(true);
    m_settings = std::make_unique<const OsdSettings>(global);
    m_width = widget->width();
    m_height = widget->height();

    m_hideTimer = new QTimer(this);
    m_hideTimer->setInterval(kHideInterval);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &OsdController::hideLayers);
}

OsdController::~OsdController()
{
    if (m_enabled)
        m_widget->removeEventFilter(this);
    makeCurrent();
    // The members are emptied before the layers are detached, so a layer that calls back from
    // attach() finds no list of half-detached layers.
    const QList<OsdLayer *> layers = m_layers;
    m_layers.clear();
    m_layersById.clear();
    m_hoverLayer = nullptr;
    m_pressed = false;
    for (OsdLayer *layer : layers)
        layer->attach(nullptr, -1, -1);
    m_widget->update();
}

void OsdController::addLayer(OsdLayer *layer, int id, int zOrder)
{
    if (!layer)
        return;
    if (id >= 0 && m_layersById.contains(id)) {
        qDebug() << "OsdController: Layer with specified ID is already managed by controller";
        return;
    }
    if (layer->controller() == this) {
        qDebug() << "OsdController: Controller already manages specified layer object";
        return;
    }
    // A layer belongs to one controller at a time, so it leaves its old one first.
    if (layer->controller())
        layer->controller()->removeLayer(layer);
    if (id < 0)
        id = s_nextLayerId.fetch_add(1);

    m_layersById.insert(id, layer);
    makeCurrent();
    layer->attach(this, id, zOrder);
    int index = 0;
    // Passing equal values puts the new layer above its peers: z order 5 added to 0, 5, 5, 8 lands
    // at index 3.
    while (index < m_layers.size() && m_layers.at(index)->zOrder() <= zOrder)
        ++index;
    m_layers.insert(index, layer);

    // A disabled display skips this; setEnabled() sizes the visible layers through
    // refreshGeometry() later.
    if (m_enabled && layer->isVisible()) {
        layer->resizeLayer(size());
        layerChanged();
    }
}

bool OsdController::removeLayer(OsdLayer *layer)
{
    if (!layer || layer->controller() != this)
        return false;
    m_layers.removeOne(layer);
    // The entry must go while the layer still has its id, since attach() below hands it -1.
    m_layersById.remove(layer->id());
    makeCurrent();
    layer->attach(nullptr, -1, -1);
    // A press in progress ends with its layer; otherwise m_pressed would stay set with no layer to
    // release.
    if (m_hoverLayer == layer) {
        m_hoverLayer = nullptr;
        m_pressed = false;
    }
    if (m_enabled && layer->isVisible())
        layerChanged();
    return true;
}

void OsdController::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled) {
        // Mouse events were not followed while disabled, so the position is read afresh before
        // refreshGeometry() looks for the hover layer.
        m_mousePosition = cursorPosition();
        refreshGeometry();
        m_widget->installEventFilter(this);
    } else {
        m_widget->removeEventFilter(this);
        for (OsdLayer *layer : qAsConst(m_layers)) {
            layer->resetLayer();
            layer->m_currentItem = nullptr;
        }
        m_hoverLayer = nullptr;
        m_pressed = false;
    }
    repaint();
}

void OsdController::setAutoHide(bool autoHide)
{
    if (autoHide == m_autoHide)
        return;
    m_autoHide = autoHide;
    if (autoHide) {
        // With the pointer over the widget the layers stay until the timer fires, and nothing
        // needs repainting yet. Otherwise they hide at once.
        if (m_widget->rect().contains(m_mousePosition)) {
            m_hideTimer->start();
            return;
        }
        m_hidden = true;
    } else {
        m_hideTimer->stop();
        m_hidden = false;
    }
    repaint();
}

void OsdController::hideLayers()
{
    if (m_autoHide && !m_hidden) {
        m_hidden = true;
        repaint();
    }
}

void OsdController::makeCurrent()
{
    if (m_widget->isValid())
        m_widget->makeCurrent();
}

void OsdController::setCursor(Qt::CursorShape shape)
{
    m_widget->setCursor(shape);
}

void OsdController::invalidatePictures()
{
    for (OsdLayer *layer : qAsConst(m_layers))
        layer->m_pictureDirty = true;
}

void OsdController::refreshGeometry()
{
    m_width = m_widget->width();
    m_height = m_widget->height();
    invalidatePictures();
    const QSize current = size();
    for (OsdLayer *layer : qAsConst(m_layers)) {
        if (layer->isVisible())
            layer->resizeLayer(current);
    }
    updateHoverLayer();
}

void OsdController::layerChanged()
{
    m_hoverDirty = true;
    invalidatePictures(); // items moved, showed, hid or changed state
    if (m_inHandler)
        return; // the running handler finishes the work
    // While the button is down the target stays and m_hoverDirty remains set for a later
    // finishHandler(). The guard keeps a layer that reports a change during the search from
    // starting another one.
    if (!m_pressed) {
        FlagGuard guard(m_inHandler);
        updateHoverLayer();
    }
    repaint();
}

void OsdController::updateHoverLayer()
{
    OsdLayer *candidate = nullptr;
    if (m_widget->rect().contains(m_mousePosition)) {
        // Searches from the top of the stack down, so the uppermost layer that is hit wins.
        for (int i = m_layers.size() - 1; i >= 0; --i) {
            if (m_layers.at(i)->hitTest(m_mousePosition)) {
                candidate = m_layers.at(i);
                break;
            }
        }
    }
    if (candidate != m_hoverLayer) {
        if (m_hoverLayer)
            m_hoverLayer->leave();
        m_hoverLayer = candidate;
        if (!candidate)
            m_widget->unsetCursor();
    }
    // Cleared last, so changes that layers report from hitTest() or leave() do not ask for another
    // search.
    m_hoverDirty = false;
}

void OsdController::requestUpdate()
{
    // Requests are merged: after the first, later ones return here until render() clears the flag.
    if (m_updatePending)
        return;
    m_updatePending = true;
    if (!m_inHandler)
        m_widget->update();
}

void OsdController::repaint()
{
    m_updatePending = true;
    if (!m_inHandler)
        m_widget->update();
}

namespace {

/// The smallest rectangle holding every pixel that is not fully transparent.
QRect paintedBounds(const QImage &image)
{
    // The start values are beyond any pixel, so the first painted row replaces them. Painted
    // pixels at columns 3 and 9 of row 2 alone give a rectangle at (3, 2), 7 wide and 1 high.
    int top = -1, bottom = -1, left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        int first = 0;
        while (first < image.width() && line[first] == 0) // premultiplied: transparent is 0
            ++first;
        if (first == image.width())
            continue;
        // Needs no lower bound: the scan from the left has already found a painted pixel in this
        // row.
        int last = image.width() - 1;
        while (line[last] == 0)
            --last;
        if (top < 0)
            top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

void OsdController::preparePicture(OsdLayer *layer, const QRect &clip)
{
    layer->m_pictureDirty = false; // a change made while painting calls for another round
    const qreal ratio = m_widget->devicePixelRatioF();
    // The canvas is in device pixels: 800x600 at ratio 1.5 becomes 1200x900. Layers still paint in
    // logical coordinates, because the ratio is set on the image.
    QImage canvas(QSize(m_width, m_height) * ratio, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        layer->m_picture = QImage();
        return;
    }
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        layer->paint(&painter, clip);
    }
    const QRect bounds = paintedBounds(canvas);
    // Only the painted part is kept, so a small button does not hold or draw a picture of the
    // whole widget. A layer that painted nothing gets a null picture, which render() skips.
    layer->m_picture = bounds.isEmpty() ? QImage() : canvas.copy(bounds);
    layer->m_picture.setDevicePixelRatio(ratio);
    // The bounds are in device pixels and the offset in logical ones: 300 at ratio 1.5 becomes
    // 200.
    layer->m_pictureOffset = QPointF(bounds.topLeft()) / ratio;
}

QPoint OsdController::cursorPosition() const
{
    return m_widget->mapFromGlobal(QCursor::pos());
}

void OsdController::releaseMouse(const QPoint &pos)
{
    if (m_hoverLayer)
        m_hoverLayer->release(pos);
    m_pressed = false;
}

bool OsdController::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_enabled || watched != m_widget)
        return QObject::eventFilter(watched, event);

    FlagGuard guard(m_inHandler);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || m_pressed)
            break;
        // A press without a motion before it (synthetic events) still lands on
        // what is under it.
        if (mouse->pos() != m_mousePosition) {
            m_mousePosition = mouse->pos();
            updateHoverLayer();
        }
        if (m_hoverLayer) {
            // Drags are measured from here, not from the previous move: a press at (100, 50) and a
            // move to (130, 45) give (30, -5).
            m_pressPosition = m_mousePosition;
            m_pressed = true;
            m_hoverLayer->press(m_mousePosition);
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !m_pressed)
            break;
        m_mousePosition = mouse->pos();
        // The layer that took the press gets its release first, even if the pointer is now
        // elsewhere; only then is the new target looked up.
        releaseMouse(m_mousePosition);
        updateHoverLayer();
        break;
    }
    case QEvent::Enter:
    case QEvent::MouseMove: {
        // Coming back in at the spot where it left, the pointer sends no
        // movement (the window system knows no change): entering counts as one.
        m_mousePosition = event->type() == QEvent::Enter ? cursorPosition() : static_cast<QMouseEvent *>(event)->pos();
        if (m_pressed) {
            if (m_hoverLayer)
                m_hoverLayer->drag(m_mousePosition - m_pressPosition);
        } else {
            updateHoverLayer();
        }
        if (m_autoHide && m_hidden) {
            m_hideTimer->start();
            m_hidden = false;
            m_updatePending = true;
        }
        break;
    }
    case QEvent::Leave:
        m_mousePosition = cursorPosition();
        if (m_hoverLayer) {
            if (m_pressed)
                releaseMouse(m_mousePosition);
            m_hoverLayer->leave();
            m_hoverLayer = nullptr;
            m_widget->unsetCursor();
        }
        if (m_autoHide && !m_hidden) {
            m_hideTimer->stop();
            m_hidden = true;
            m_updatePending = true;
        }
        break;
    default: break;
    }

    finishHandler();
    // Events are watched, not consumed: QObject::eventFilter() returns false, so the widget still
    // handles them.
    return QObject::eventFilter(watched, event);
}

void OsdController::finishHandler()
{
    // Runs while the caller's guard is still alive, so changes reported during this search only
    // set flags. With the button down the flag stays set, and the search waits for a handler that
    // ends after the release.
    if (m_hoverDirty) {
        if (!m_pressed)
            updateHoverLayer();
        m_updatePending = true;
    }
    if (m_updatePending)
        m_widget->update();
}

void OsdController::render(QPainter *painter)
{
    if (!m_enabled || !painter)
        return;
    FlagGuard guard(m_inHandler);
    // A new widget size is noticed here, before painting, so the layers are laid out and their
    // pictures renewed for this very frame.
    if (m_widget->size() != size())
        refreshGeometry();

    const int m = m_settings->value(OsdSettings::Margin);
    // QRect's corner points are inclusive, hence the - 1: 800x600 with margin 10 gives (10, 10) to
    // (789, 589), 780x580 in size.
    const QRect clip(QPoint(m, m), QPoint(m_width - m - 1, m_height - m - 1));
    for (OsdLayer *layer : qAsConst(m_layers)) {
        if (m_hidden && !layer->isAlwaysVisible())
            continue;
        if (!layer->isVisible())
            continue;
        if (layer->m_pictureDirty)
            preparePicture(layer, clip);
        if (!layer->m_picture.isNull())
            painter->drawImage(layer->m_pictureOffset, layer->m_picture);
    }

    m_updatePending = false;
    finishHandler();
}
