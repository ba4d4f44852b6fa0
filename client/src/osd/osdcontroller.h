#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QSize>

#include <memory>

class OsdLayer;
class OsdPanelFrame;
class OsdSettings;
class OsdTextRenderer;
class QGLWidget;
class QMouseEvent;
class QPainter;
class QTimer;

/// The on-screen display of one GL widget: layers in z order painted over the
/// video, the mouse routed to the topmost layer with an item under it, and an
/// optional auto-hide after a while without mouse movement (the pointer
/// entering the widget counts as movement). Owns the look
/// (OsdSettings), the text renderer and the panel frame every layer draws with.
///
/// GUI thread only. While the event filter or render() runs, changes the
/// layers make are only recorded ("hover dirty", "update pending") and handled
/// once at the end, so a layer reacting to the mouse never re-enters the
/// hover computation.
class OsdController : public QObject
{
    Q_OBJECT

public:
    /// How long the layers stay after they were revealed, with auto-hide on.
    static constexpr int kHideInterval = 5000;

    /// `widget` must not be null.
    explicit OsdController(QGLWidget *widget);
    ~OsdController() override;

    /// Manages the layer (not owned) under `id` (-1: the next free number of a
    /// process-wide counter), painted above layers of lower `zOrder` and above
    /// earlier layers of the same z order.
    void addLayer(OsdLayer *layer, int id = -1, int zOrder = 0);
    /// False when the layer is not managed here.
    bool removeLayer(OsdLayer *layer);
    OsdLayer *layer(int id) const { return m_layersById.value(id); }
    /// The layers from bottom to top.
    QList<OsdLayer *> layers() const { return m_layers; }

    bool isEnabled() const { return m_enabled; }
    /// Only an enabled display paints and follows the mouse.
    void setEnabled(bool enabled);

    bool autoHide() const { return m_autoHide; }
    void setAutoHide(bool autoHide);
    /// True while auto-hide keeps the layers hidden.
    bool layersHidden() const { return m_hidden; }

    /// Paints the visible layers; the widget calls it after the video. Each
    /// layer is painted into a picture of its own when it changed and drawn
    /// from there, so a frame without changes costs one image draw per layer.
    void render(QPainter *painter);

    QSize size() const { return QSize(m_width, m_height); }
    const OsdSettings &settings() const { return *m_settings; }
    OsdTextRenderer *textRenderer() const { return m_textRenderer.get(); }
    OsdPanelFrame *panelFrame() const { return m_panelFrame.get(); }
    QGLWidget *widget() const { return m_widget; }
    /// The layer that has the mouse now, if any.
    OsdLayer *hoverLayer() const { return m_hoverLayer; }

    void makeCurrent();
    void setCursor(Qt::CursorShape shape);

    /// A layer or an item changed in a way that may move the mouse target.
    void layerChanged();
    /// A layer asks for a repaint.
    void requestUpdate();

public slots:
    /// Hides the layers now when auto-hide is on.
    void hideLayers();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refreshGeometry();
    /// Every layer paints afresh at the next render.
    void invalidatePictures();
    void preparePicture(OsdLayer *layer, const QRect &clip);
    void updateHoverLayer();
    void releaseMouse(const QPoint &pos);
    /// The end of the event filter and of render(): what the layers changed
    /// meanwhile moves the mouse target and asks for one repaint.
    void finishHandler();
    void repaint();
    QPoint cursorPosition() const;

    QGLWidget *m_widget;
    int m_width = 0;
    int m_height = 0;
    bool m_enabled = false;
    QList<OsdLayer *> m_layers;
    QMap<int, OsdLayer *> m_layersById;
    QPoint m_mousePosition{-1, -1};
    QPoint m_pressPosition{0, 0};
    OsdLayer *m_hoverLayer = nullptr;
    bool m_pressed = false;
    QTimer *m_hideTimer = nullptr;
    bool m_autoHide = false;
    bool m_hidden = false;
    bool m_updatePending = false;
    bool m_hoverDirty = false;
    bool m_inHandler = false;
    std::unique_ptr<const OsdSettings> m_settings;
    std::unique_ptr<OsdTextRenderer> m_textRenderer;
    std::unique_ptr<OsdPanelFrame> m_panelFrame;
};
