#pragma once

#include "settings.h"
#include "utils/glwidget.h"

#include <QColor>
#include <QOpenGLShaderProgram>
#include <QPointer>
#include <QRectF>

class OsdController;
class QMenu;
class VideoSink;

/// The live picture: keeps the newest frame of its VideoSink in one texture and
/// draws it as a single textured quad, fitted into the widget or scaled to fill
/// it. Frames arrive as the sink's signals on the GUI thread; each costs one
/// sub-image upload and one repaint.
class VideoWidget : public gl::Widget
{
    Q_OBJECT

public:
    explicit VideoWidget(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~VideoWidget() override;

    /// Replaces the frame source (null: none). A sink that already knows its
    /// format is shown from its current frame at once.
    void setVideoSink(VideoSink *sink);
    VideoSink *videoSink() const { return m_sink; }

    void setViewMode(Settings::ViewMode mode);
    Settings::ViewMode viewMode() const { return m_viewMode; }

    void setContextMenu(QMenu *menu);

    /// The on-screen display over the picture; null when OpenGL did not come up.
    OsdController *osdController() const { return m_osd; }

    /// Where the picture lies, in normalised widget coordinates (0…1, origin at
    /// the bottom left), and the texture coordinates drawn; zero when nothing is drawn.
    QRectF quadRect() const { return m_quad; }
    QRectF textureRect() const { return m_textureRect; }
    /// The size recorded for the texture: at least 64 and a power of two per side.
    QSize textureSize() const { return QSize(m_textureWidth, m_textureHeight); }
    QSize frameSize() const { return QSize(m_frameWidth, m_frameHeight); }

    /// Counts of texture allocations and sub-image uploads (for tests and benchmarks).
    quint64 textureAllocations() const { return m_textureAllocations; }
    quint64 frameUploads() const { return m_frameUploads; }

signals:
    /// After the buffers were swapped; `frameNumber` counts uploads so far.
    void framePresented(quint64 frameNumber);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private slots:
    void frameFormatChanged();
    void frameDataAvailable();

private:
    void updateGeometry();
    void releaseTexture();

    VideoSink *m_sink = nullptr;
    QColor m_clearColor = Qt::black;
    int m_frameWidth = -1;
    int m_frameHeight = -1;
    QRectF m_textureRect;
    QRectF m_quad;
    Settings::ViewMode m_viewMode = Settings::FitInView;
    GLuint m_texture = 0;
    int m_textureWidth = -1;
    int m_textureHeight = -1;
    QSize m_allocatedSize; // the texture's real size: exactly the frame's
    QPointer<QMenu> m_contextMenu;
    OsdController *m_osd = nullptr;
    QOpenGLShaderProgram m_program;
    int m_positionLocation = -1;
    int m_textureCoordinateLocation = -1;
    int m_samplerLocation = -1;
    int m_matrixLocation = -1;
    quint64 m_textureAllocations = 0;
    quint64 m_frameUploads = 0;
};
