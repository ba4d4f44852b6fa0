#pragma once

#include "device/videoframeinfo.h"
#include "picture/fieldpacer.h"
#include "picture/pictureoptions.h"
#include "settings.h"
#include "utils/glwidget.h"

#include <QColor>
#include <QOpenGLShaderProgram>
#include <QPointer>
#include <QRectF>
#include <QTimer>

class OsdController;
class QMenu;
class VideoSink;

/// The live picture: keeps the newest two frames of its VideoSink in two
/// textures and draws them as a single textured quad in the camera's shape,
/// fitted into the widget or scaled to fill it. Frames arrive as the sink's
/// signals on the GUI thread; each costs one sub-image upload.
///
/// Interlaced frames are deinterlaced in the fragment shader as the camera's
/// options say. Bob and motion-adaptive show every field: a frame is drawn
/// twice, each field at the refresh nearest its own time (picture::FieldPacer);
/// the other modes draw a frame once.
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

    /// The current camera's deinterlacing, field order and shape.
    void setPictureOptions(const picture::PictureOptions &options);
    picture::PictureOptions pictureOptions() const { return m_options; }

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
    /// The field order the picture is drawn with: the frame's, or the camera's choice.
    picture::FieldOrder fieldOrder() const;

    /// Counts of texture allocations, sub-image uploads and pictures drawn
    /// (for tests and benchmarks).
    quint64 textureAllocations() const { return m_textureAllocations; }
    quint64 frameUploads() const { return m_frameUploads; }
    quint64 picturesPresented() const { return m_picturesPresented; }
    /// The field the last picture showed: 0 a frame's first, 1 its second,
    /// -1 the whole frame (progressive, or a mode that shows frames).
    int presentedField() const { return m_presentedField; }

signals:
    /// After the buffers were swapped; `frameNumber` counts uploads so far.
    void framePresented(quint64 frameNumber);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private slots:
    void frameSizeChanged();
    void frameDataAvailable();

private:
    void updateGeometry();
    void releaseTexture();
    /// Whether frames are drawn field by field now.
    bool showsFields() const;
    /// Arms the timer for the next field that is due, if one waits.
    void scheduleNextField();

    VideoSink *m_sink = nullptr;
    QColor m_clearColor = Qt::black;
    int m_frameWidth = -1;
    int m_frameHeight = -1;
    QRectF m_textureRect;
    QRectF m_quad;
    Settings::ViewMode m_viewMode = Settings::FitInView;
    picture::PictureOptions m_options;
    VideoFrameInfo m_frameInfo;         // the newest frame's
    GLuint m_textures[2] = {0, 0};      // the newest frame's and the one before it
    int m_newest = 0;                   // index of the newest frame's texture
    bool m_hasPrevious = false;         // the other texture holds the frame before, of the same size
    picture::FieldPacer m_pacer;
    QTimer m_fieldTimer;                // wakes the view for a frame's second field
    int m_textureWidth = -1;
    int m_textureHeight = -1;
    QSize m_allocatedSize; // the texture's real size: exactly the frame's
    QPointer<QMenu> m_contextMenu;
    OsdController *m_osd = nullptr;
    QOpenGLShaderProgram m_wovenProgram; // frames shown as they are
    QOpenGLShaderProgram m_program;      // the deinterlacing modes
    int m_matrixLocation = -1;
    int m_currentLocation = -1;
    int m_previousLocation = -1;
    int m_rowsLocation = -1;
    int m_modeLocation = -1;
    int m_keptParityLocation = -1;
    int m_secondFieldLocation = -1;
    int m_hasPreviousLocation = -1;
    quint64 m_textureAllocations = 0;
    quint64 m_frameUploads = 0;
    quint64 m_picturesPresented = 0;
    int m_presentedField = -1;
};
