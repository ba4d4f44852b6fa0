/*
 * Carries frames from the sink to the screen through OpenGL. A format change allocates the texture
 * and uploads the current picture; later frames of that size overwrite its contents and trigger a
 * repaint. updateGeometry() turns frame size, widget size and view mode into a normalised quad,
 * which paintGL() draws before the on-screen display is painted over it. Texture work needs this
 * widget's context to be current, so the slots and the clean-up see to that first.
 */
#include "widgets/videowidget.h"

#include "device/videosink.h"
#include "osd/osdcontroller.h"
#include "utils/imageutils.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QMatrix4x4>
#include <QMenu>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>

namespace {

constexpr GLenum kBgra = 0x80E1; // GL_BGRA_EXT

const char kVertexShader[] =
    "attribute vec4 position;attribute vec4 inputTextureCoordinate;uniform mediump mat4 matrix;"
    "varying vec2 textureCoordinate;void main() {gl_Position = matrix * position;"
    "textureCoordinate = inputTextureCoordinate.xy;}";
const char kFragmentShader[] = "varying highp vec2 textureCoordinate;uniform sampler2D videoFrame;"
                               "void main() {gl_FragColor = texture2D(videoFrame, textureCoordinate);}";

// Null when no context is current, so callers test the result before making a GL call.
QOpenGLFunctions *glFunctions()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->functions() : nullptr;
}

} // namespace

VideoWidget::VideoWidget(QWidget *parent, Qt::WindowFlags flags) : gl::Widget(parent, nullptr, flags)
{
    setMinimumSize(160, 120);
    setMouseTracking(true); // the on-screen display follows the pointer
    // paintGL() swaps the buffers itself, once the on-screen display is painted and before it
    // announces the frame.
    setAutoBufferSwap(false);
    if (context() && context()->isValid())
        m_osd = new OsdController(this);
    else
        qDebug() << "VideoWidget: OSD rendering is not supported";
}

VideoWidget::~VideoWidget()
{
    if (isValid()) {
        // Textures are deleted in the current context, so this widget's own has to be made current
        // first.
        makeCurrent();
        releaseTexture();
        m_program.removeAllShaders();
    }
    delete m_osd;
}

void VideoWidget::releaseTexture()
{
    if (m_texture) {
        if (QOpenGLFunctions *f = glFunctions())
            f->glDeleteTextures(1, &m_texture);
    }
    // A zero id also makes frameDataAvailable() ignore frames until a format change has created a
    // new texture.
    m_texture = 0;
    m_allocatedSize = QSize();
}

void VideoWidget::setVideoSink(VideoSink *sink)
{
    if (m_sink) {
        disconnect(m_sink, nullptr, this, nullptr);
        m_sink = nullptr;
        if (isValid()) {
            makeCurrent();
            releaseTexture();
        }
        // The recorded size otherwise only grows, so it is reset here for the next source to start
        // afresh.
        m_textureWidth = m_textureHeight = -1;
    }
    if (!sink)
        return;
    m_sink = sink;
    connect(sink, &VideoSink::frameFormatChanged, this, &VideoWidget::frameFormatChanged);
    connect(sink, &VideoSink::frameDataAvailable, this, &VideoWidget::frameDataAvailable);
    // A destroyed sink clears just the pointer: paintGL() then draws no picture, and the texture
    // is kept for the next format change to reuse.
    connect(sink, &QObject::destroyed, this, [this] { m_sink = nullptr; });
    if (sink->frameFormat() != 0xFFFF)
        frameFormatChanged();
}

void VideoWidget::setViewMode(Settings::ViewMode mode)
{
    m_viewMode = mode;
    updateGeometry();
}

void VideoWidget::setContextMenu(QMenu *menu)
{
    m_contextMenu = menu;
}

void VideoWidget::initializeGL()
{
    m_program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    m_program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    m_program.link();
    m_positionLocation = m_program.attributeLocation("position");
    m_textureCoordinateLocation = m_program.attributeLocation("inputTextureCoordinate");
    m_samplerLocation = m_program.uniformLocation("videoFrame");
    m_matrixLocation = m_program.uniformLocation("matrix");
    if (QOpenGLFunctions *f = glFunctions()) {
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
}

void VideoWidget::resizeGL(int w, int h)
{
    if (QOpenGLFunctions *f = glFunctions()) {
        f->glViewport(0, 0, w, h);
        f->glDisable(GL_DEPTH_TEST);
    }
    updateGeometry();
}

void VideoWidget::frameFormatChanged()
{
    if (!m_sink || !isValid())
        return;
    if (QGLContext::currentContext() != context())
        makeCurrent();
    QOpenGLFunctions *f = glFunctions();
    const QSize size = m_sink->frameSize();
    const QByteArray frame = m_sink->frameData();
    // Four bytes per pixel: 640x480 needs 1,228,800 bytes. A shorter buffer is refused because GL
    // would read past its end, and the qint64 cast keeps the product from overflowing an int.
    if (!f || size.width() < 1 || size.height() < 1 || frame.size() < qint64(size.width()) * size.height() * 4)
        return;

    // One texture of exactly the frame's size, reused while the size stays.
    if (!m_texture)
        f->glGenTextures(1, &m_texture);
    f->glBindTexture(GL_TEXTURE_2D, m_texture);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The frame's exact size need not be a power of two. Clamped edges, with filters that use no
    // mipmaps, keep such a texture usable on OpenGL ES 2 as well.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size.width(), size.height(), 0, kBgra, GL_UNSIGNED_BYTE,
                    frame.constData());
    m_allocatedSize = size;
    ++m_textureAllocations;

    m_frameWidth = size.width();
    m_frameHeight = size.height();
    // The recorded size never shrinks here: once it is 1024x512, a 320x240 frame leaves it alone,
    // although the texture itself has just been reallocated at 320x240.
    if (m_textureWidth < m_frameWidth || m_textureHeight < m_frameHeight) {
        const QSize recorded = utils::nextTextureSize(size);
        m_textureWidth = qMax(m_textureWidth, recorded.width());
        m_textureHeight = qMax(m_textureHeight, recorded.height());
    }
    updateGeometry();
}

void VideoWidget::frameDataAvailable()
{
    if (!m_sink || !m_texture || !isValid())
        return;
    const QByteArray frame = m_sink->frameData();
    if (m_sink->frameSize() != m_allocatedSize
        || frame.size() < qint64(m_allocatedSize.width()) * m_allocatedSize.height() * 4)
        return; // a frame of another size waits for its format change
    if (QGLContext::currentContext() != context())
        makeCurrent();
    QOpenGLFunctions *f = glFunctions();
    if (!f)
        return;
    f->glBindTexture(GL_TEXTURE_2D, m_texture);
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_frameWidth, m_frameHeight, kBgra, GL_UNSIGNED_BYTE, frame.constData());
    // Counted before the repaint so that framePresented() carries this frame's number.
    ++m_frameUploads;
    updateGL();
}

void VideoWidget::updateGeometry()
{
    const int w = width();
    const int h = height();
    if (m_frameWidth < 1 || m_frameHeight < 1 || m_textureWidth < 1 || m_textureHeight < 1 || w < 1 || h < 1) {
        // A null quad tells paintGL() to draw no picture.
        m_quad = QRectF();
        m_textureRect = QRectF();
        return;
    }
    const double aspect = double(m_frameWidth) / m_frameHeight;
    const double widgetAspect = double(w) / h;
    double x = 0, y = 0, pictureWidth, pictureHeight;
    // Here the picture takes the full height; otherwise it takes the full width. A 640x480 frame
    // in a 1600x900 widget with FitInView becomes 1200x900 at x = 200, a quad of (0.125, 0, 0.75,
    // 1). ScaleAndCrop takes the other branch: 1600x1200 at y = -150, and the parts outside the
    // widget are clipped.
    if ((widgetAspect > aspect && m_viewMode == Settings::FitInView)
        || (widgetAspect < aspect && m_viewMode == Settings::ScaleAndCrop)) {
        pictureHeight = h;
        pictureWidth = aspect * h;
        x = (w - pictureWidth) / 2;
    } else {
        pictureWidth = w;
        pictureHeight = w / aspect;
        y = (h - pictureHeight) / 2;
    }
    m_quad = QRectF(x / w, y / h, pictureWidth / w, pictureHeight / h);
    m_textureRect =
        QRectF(0.5 / m_textureWidth, 0.5 / m_textureHeight, 1 - 0.5 / m_textureWidth, 1 - 0.5 / m_textureHeight);
}

void VideoWidget::paintGL()
{
    QPainter painter(this);
    painter.beginNativePainting();
    QOpenGLFunctions *f = glFunctions();
    if (f) {
        f->glClearColor(m_clearColor.redF(), m_clearColor.greenF(), m_clearColor.blueF(), m_clearColor.alphaF());
        f->glClear(GL_COLOR_BUFFER_BIT);
    }
    if (f && m_sink && m_texture && !m_quad.isNull()) {
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, m_texture);
        // The viewport is in device pixels: 800x600 at a ratio of 2 gives 1600x1200.
        f->glViewport(0, 0, width() * devicePixelRatioF(), height() * devicePixelRatioF());
        m_program.bind();
        QMatrix4x4 matrix;
        // Maps 0…1 on both axes to the whole viewport, with y = 0 at the bottom, to match m_quad.
        matrix.ortho(0, 1, 0, 1, -1, 1);
        m_program.setUniformValue(m_matrixLocation, matrix);

        const GLfloat x = m_quad.x(), y = m_quad.y();
        const GLfloat r = m_quad.x() + m_quad.width(), t = m_quad.y() + m_quad.height();
        const GLfloat s0 = m_textureRect.x(), t0 = m_textureRect.y();
        const GLfloat s1 = s0 + m_textureRect.width(), t1 = t0 + m_textureRect.height();
        // Corners run anticlockwise from the bottom left, in the same order as the texture
        // coordinates below. The frame's first row lies at the low end of t and so is drawn at the
        // bottom. Both arrays are read during glDrawArrays() and must live until then.
        const GLfloat vertices[] = {x, y, r, y, r, t, x, t};
        const GLfloat coordinates[] = {s0, t0, s1, t0, s1, t1, s0, t1};
        m_program.setAttributeArray(m_positionLocation, vertices, 2);
        m_program.setAttributeArray(m_textureCoordinateLocation, coordinates, 2);
        m_program.setUniformValue(m_samplerLocation, 0);
        m_program.enableAttributeArray(m_positionLocation);
        m_program.enableAttributeArray(m_textureCoordinateLocation);
        f->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        m_program.disableAttributeArray(m_positionLocation);
        m_program.disableAttributeArray(m_textureCoordinateLocation);
        m_program.release();
    }
    painter.endNativePainting();
    // Painted after endNativePainting(), which gives the painter its GL state back, so the display
    // lies over the picture. The painter has to end before the swap for its drawing to be in the
    // presented buffer.
    if (m_osd)
        m_osd->render(&painter);
    painter.end();
    swapBuffers();
    // A repaint without a new upload, after a resize for instance, emits the same number again.
    emit framePresented(m_frameUploads);
}

void VideoWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // The guarded pointer turns null when the menu is deleted, and the event then goes to the base
    // class.
    if (m_contextMenu) {
        m_contextMenu->exec(event->globalPos());
        return;
    }
    gl::Widget::contextMenuEvent(event);
}
