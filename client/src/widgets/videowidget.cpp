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
#include <QScreen>
#include <QWindow>

#include <ctime>

namespace {

constexpr GLenum kBgra = 0x80E1; // GL_BGRA_EXT
constexpr int kPositionAttribute = 0;
constexpr int kTextureCoordinateAttribute = 1;

const char kVertexShader[] =
    "attribute vec4 position;attribute vec4 inputTextureCoordinate;uniform mediump mat4 matrix;"
    "varying vec2 textureCoordinate;void main() {gl_Position = matrix * position;"
    "textureCoordinate = inputTextureCoordinate.xy;}";

// Frames shown as they are (progressive ones, and deinterlacing off): one plain
// texture read, which software renderers draw on their fastest path.
const char kWovenFragmentShader[] = "varying highp vec2 textureCoordinate;uniform sampler2D current;"
                                    "void main() {gl_FragColor = texture2D(current, textureCoordinate);}";

// The deinterlacing modes. Rows are sampled at their centres, so the linear filter mixes columns only.
// The texture holds the frame bottom-up: memory row r is picture line
// rows - 1 - r, and the picture's top field is on its even lines.
//
// mode: 1 blend ([1 2 1] down each column of the woven frame),
// 2 bob (the kept field, the other's lines interpolated from it),
// 3 motion adaptive, in the manner of yadif: a missing line is the spatial
// interpolation clamped to the range its temporal neighbours allow. Where the
// fields agree over time that range is narrow and the woven line comes
// through; where things move it is wide and the interpolation shows.
// keptParity: the picture-line parity of the field shown (0 top, 1 bottom);
// secondField: 1 when that field is the frame's newer one.
const char kFragmentShader[] = R"(
varying highp vec2 textureCoordinate;
uniform sampler2D current;
uniform sampler2D previous;
uniform highp float rows;
uniform mediump float mode;
uniform mediump float keptParity;
uniform mediump float secondField;
uniform mediump float hasPrevious;

highp vec4 rowOf(sampler2D frame, highp float x, highp float row)
{
    return texture2D(frame, vec2(x, (clamp(row, 0.0, rows - 1.0) + 0.5) / rows));
}

void main()
{
    highp float x = textureCoordinate.x;
    highp float row = clamp(floor(textureCoordinate.y * rows), 0.0, rows - 1.0);
    highp vec4 own = rowOf(current, x, row);
    if (mode < 1.5) {
        gl_FragColor = 0.5 * own + 0.25 * (rowOf(current, x, row - 1.0) + rowOf(current, x, row + 1.0));
        return;
    }
    highp float line = rows - 1.0 - row;
    if (abs(mod(line, 2.0) - keptParity) < 0.5) {
        gl_FragColor = own;
        return;
    }
    // The kept field's lines above and below (one of them at an edge).
    highp vec4 above = line > 0.5 ? rowOf(current, x, row + 1.0) : rowOf(current, x, row - 1.0);
    highp vec4 below = line < rows - 1.5 ? rowOf(current, x, row - 1.0) : above;
    highp vec4 spatial = 0.5 * (above + below);
    if (mode < 2.5 || hasPrevious < 0.5) {
        gl_FragColor = spatial;
        return;
    }
    highp vec4 earlier = rowOf(previous, x, row);
    highp vec4 keptBefore = 0.5 * (abs(rowOf(previous, x, row + 1.0) - above)
                                 + abs(rowOf(previous, x, row - 1.0) - below));
    highp vec4 temporal;
    highp vec4 range;
    if (secondField > 0.5) {
        // The missing line is this frame's older field, one field period
        // back; the previous frame's line of that parity is three back.
        temporal = own;
        range = max(abs(own - earlier), keptBefore);
    } else {
        // The missing line lies between the previous frame's newer field and
        // this frame's: one field period on either side.
        temporal = 0.5 * (earlier + own);
        range = max(0.5 * abs(earlier - own), keptBefore);
    }
    gl_FragColor = clamp(spatial, temporal - range, temporal + range);
}
)";

// Null when no context is current, so callers test the result before making a GL call.
QOpenGLFunctions *glFunctions()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->functions() : nullptr;
}

/// Now on the clock frames are stamped with.
qint64 monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// The screen's refresh period in nanoseconds (60 Hz when it does not say).
qint64 refreshPeriodOf(const QWidget *widget)
{
    const QScreen *screen = widget->window()->windowHandle() ? widget->window()->windowHandle()->screen() : nullptr;
    const qreal rate = screen ? screen->refreshRate() : 0;
    return qint64(1e9 / (rate >= 20 && rate <= 500 ? rate : 60.0));
}

} // namespace

VideoWidget::VideoWidget(QWidget *parent, Qt::WindowFlags flags) : gl::Widget(parent, nullptr, flags)
{
    setMinimumSize(160, 120);
    setMouseTracking(true); // the on-screen display follows the pointer
    setAutoBufferSwap(false);
    m_fieldTimer.setSingleShot(true);
    m_fieldTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_fieldTimer, &QTimer::timeout, this, [this] { updateGL(); });
    if (context() && context()->isValid())
        m_osd = new OsdController(this);
    else
        qDebug() << "VideoWidget: OSD rendering is not supported";
}

VideoWidget::~VideoWidget()
{
    if (isValid()) {
        makeCurrent();
        releaseTexture();
        m_program.removeAllShaders();
        m_wovenProgram.removeAllShaders();
    }
    delete m_osd;
}

void VideoWidget::releaseTexture()
{
    if (m_textures[0]) {
        if (QOpenGLFunctions *f = glFunctions())
            f->glDeleteTextures(2, m_textures);
    }
    m_textures[0] = m_textures[1] = 0;
    m_hasPrevious = false;
    m_allocatedSize = QSize();
    m_pacer.clear();
    m_fieldTimer.stop();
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
        m_textureWidth = m_textureHeight = -1;
    }
    if (!sink)
        return;
    m_sink = sink;
    connect(sink, &VideoSink::frameSizeChanged, this, &VideoWidget::frameSizeChanged);
    connect(sink, &VideoSink::frameDataAvailable, this, &VideoWidget::frameDataAvailable);
    connect(sink, &QObject::destroyed, this, [this] { m_sink = nullptr; });
    if (sink->frameSize().isValid())
        frameSizeChanged();
}

void VideoWidget::setViewMode(Settings::ViewMode mode)
{
    m_viewMode = mode;
    updateGeometry();
}

void VideoWidget::setPictureOptions(const picture::PictureOptions &options)
{
    if (options == m_options)
        return;
    m_options = options;
    updateGeometry();
    update();
}

picture::FieldOrder VideoWidget::fieldOrder() const
{
    return m_options.fieldOrderFor(m_frameInfo.fieldOrder);
}

bool VideoWidget::showsFields() const
{
    return fieldOrder() != picture::FieldOrder::Progressive
        && (m_options.deinterlace == picture::DeinterlaceMode::Bob
            || m_options.deinterlace == picture::DeinterlaceMode::Adaptive);
}

void VideoWidget::setContextMenu(QMenu *menu)
{
    m_contextMenu = menu;
}

void VideoWidget::initializeGL()
{
    // Both programs take the quad's attributes at the same places.
    const auto build = [](QOpenGLShaderProgram *program, const char *fragmentShader) {
        program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
        program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader);
        program->bindAttributeLocation("position", kPositionAttribute);
        program->bindAttributeLocation("inputTextureCoordinate", kTextureCoordinateAttribute);
        if (!program->link())
            qWarning().noquote() << "VideoWidget: The picture's shader did not link:" << program->log();
    };
    build(&m_wovenProgram, kWovenFragmentShader);
    build(&m_program, kFragmentShader);
    m_matrixLocation = m_program.uniformLocation("matrix");
    m_currentLocation = m_program.uniformLocation("current");
    m_previousLocation = m_program.uniformLocation("previous");
    m_rowsLocation = m_program.uniformLocation("rows");
    m_modeLocation = m_program.uniformLocation("mode");
    m_keptParityLocation = m_program.uniformLocation("keptParity");
    m_secondFieldLocation = m_program.uniformLocation("secondField");
    m_hasPreviousLocation = m_program.uniformLocation("hasPrevious");
}

void VideoWidget::resizeGL(int w, int h)
{
    if (QOpenGLFunctions *f = glFunctions()) {
        f->glViewport(0, 0, w, h);
        f->glDisable(GL_DEPTH_TEST);
    }
    updateGeometry();
}

void VideoWidget::frameSizeChanged()
{
    if (!m_sink || !isValid())
        return;
    if (QGLContext::currentContext() != context())
        makeCurrent();
    QOpenGLFunctions *f = glFunctions();
    const QSize size = m_sink->frameSize();
    const QByteArray frame = m_sink->frameData();
    if (!f || size.width() < 1 || size.height() < 1 || frame.size() < qint64(size.width()) * size.height() * 4)
        return;

    // Two textures of exactly the frame's size, reused while the size stays:
    // the newest frame and the one before it.
    if (!m_textures[0])
        f->glGenTextures(2, m_textures);
    for (GLuint texture : m_textures) {
        f->glBindTexture(GL_TEXTURE_2D, texture);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size.width(), size.height(), 0, kBgra, GL_UNSIGNED_BYTE,
                        frame.constData());
    }
    m_allocatedSize = size;
    m_hasPrevious = false;
    m_pacer.clear();
    ++m_textureAllocations;

    m_frameWidth = size.width();
    m_frameHeight = size.height();
    m_frameInfo = m_sink->frameInfo();
    if (m_textureWidth < m_frameWidth || m_textureHeight < m_frameHeight) {
        const QSize recorded = utils::nextTextureSize(size);
        m_textureWidth = qMax(m_textureWidth, recorded.width());
        m_textureHeight = qMax(m_textureHeight, recorded.height());
    }
    updateGeometry();
}

void VideoWidget::frameDataAvailable()
{
    if (!m_sink || !m_textures[0] || !isValid())
        return;
    const QByteArray frame = m_sink->frameData();
    const VideoFrameInfo info = m_sink->frameInfo();
    if (info.size != m_allocatedSize || frame.size() < qint64(m_allocatedSize.width()) * m_allocatedSize.height() * 4)
        return; // a frame of another size waits for its format change
    if (QGLContext::currentContext() != context())
        makeCurrent();
    QOpenGLFunctions *f = glFunctions();
    if (!f)
        return;
    // The older texture takes the new frame; the newest becomes the previous one.
    m_hasPrevious = m_frameUploads > 0;
    m_newest = 1 - m_newest;
    f->glBindTexture(GL_TEXTURE_2D, m_textures[m_newest]);
    f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_frameWidth, m_frameHeight, kBgra, GL_UNSIGNED_BYTE, frame.constData());
    ++m_frameUploads;
    m_frameInfo = info;
    m_pacer.addFrame(m_frameUploads, info.timestamp, monotonicNow(), info.framePeriod, fieldOrder());
    updateGL();
}

void VideoWidget::scheduleNextField()
{
    const qint64 due = m_pacer.nextDue();
    if (due < 0 || !showsFields())
        return;
    // Woken half a refresh early, the paint lands on the refresh nearest the
    // field's time.
    const qint64 wait = due - refreshPeriodOf(this) / 2 - monotonicNow();
    m_fieldTimer.start(int(qBound<qint64>(0, (wait + 999999) / 1000000, 1000))); // never early

}

void VideoWidget::updateGeometry()
{
    const int w = width();
    const int h = height();
    if (m_frameWidth < 1 || m_frameHeight < 1 || m_textureWidth < 1 || m_textureHeight < 1 || w < 1 || h < 1) {
        m_quad = QRectF();
        m_textureRect = QRectF();
        return;
    }
    // The camera's shape: the frame's pixels need not be square.
    const QSize pixel = picture::pixelAspect(QSize(m_frameWidth, m_frameHeight), m_options.shape);
    const double aspect = double(m_frameWidth) * pixel.width() / (double(m_frameHeight) * pixel.height());
    const double widgetAspect = double(w) / h;
    double x = 0, y = 0, pictureWidth, pictureHeight;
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
    // The texture is exactly the frame's size: its whole, so that the screen's
    // pixels meet the frame's at their centres when the sizes agree.
    m_textureRect = QRectF(0, 0, 1, 1);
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
    if (f && m_sink && m_textures[0] && !m_quad.isNull()) {
        using picture::DeinterlaceMode;
        using picture::FieldOrder;
        const FieldOrder order = fieldOrder();
        float mode = 0; // weave: progressive frames, and deinterlacing off
        if (order != FieldOrder::Progressive) {
            switch (m_options.deinterlace) {
            case DeinterlaceMode::Weave: mode = 0; break;
            case DeinterlaceMode::Blend: mode = 1; break;
            case DeinterlaceMode::Bob: mode = 2; break;
            case DeinterlaceMode::Adaptive: mode = 3; break;
            }
        }
        // Which field of the newest frame is due; a frame's second field
        // follows its first, the newest frame's first field comes when it does.
        int field = 1;
        if (showsFields()) {
            const picture::FieldPacer::Field due = m_pacer.fieldAt(monotonicNow(), refreshPeriodOf(this));
            field = due.frame == m_frameUploads ? due.index : 1;
        }
        const bool topKept = (order == FieldOrder::TopFirst) == (field == 0);

        f->glActiveTexture(GL_TEXTURE1);
        f->glBindTexture(GL_TEXTURE_2D, m_textures[m_hasPrevious ? 1 - m_newest : m_newest]);
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, m_textures[m_newest]);
        f->glViewport(0, 0, width() * devicePixelRatioF(), height() * devicePixelRatioF());
        QMatrix4x4 matrix;
        matrix.ortho(0, 1, 0, 1, -1, 1);
        QOpenGLShaderProgram &program = mode == 0 ? m_wovenProgram : m_program;
        program.bind();
        if (mode == 0) {
            program.setUniformValue("matrix", matrix);
            program.setUniformValue("current", 0);
        } else {
            program.setUniformValue(m_matrixLocation, matrix);
            program.setUniformValue(m_currentLocation, 0);
            program.setUniformValue(m_previousLocation, 1);
            program.setUniformValue(m_rowsLocation, GLfloat(m_frameHeight));
            program.setUniformValue(m_modeLocation, mode);
            program.setUniformValue(m_keptParityLocation, topKept ? 0.0f : 1.0f);
            program.setUniformValue(m_secondFieldLocation, field == 1 ? 1.0f : 0.0f);
            program.setUniformValue(m_hasPreviousLocation, m_hasPrevious ? 1.0f : 0.0f);
        }

        const GLfloat x = m_quad.x(), y = m_quad.y();
        const GLfloat r = m_quad.x() + m_quad.width(), t = m_quad.y() + m_quad.height();
        const GLfloat s0 = m_textureRect.x(), t0 = m_textureRect.y();
        const GLfloat s1 = s0 + m_textureRect.width(), t1 = t0 + m_textureRect.height();
        const GLfloat vertices[] = {x, y, r, y, r, t, x, t};
        const GLfloat coordinates[] = {s0, t0, s1, t0, s1, t1, s0, t1};
        program.setAttributeArray(kPositionAttribute, vertices, 2);
        program.setAttributeArray(kTextureCoordinateAttribute, coordinates, 2);
        program.enableAttributeArray(kPositionAttribute);
        program.enableAttributeArray(kTextureCoordinateAttribute);
        f->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        program.disableAttributeArray(kPositionAttribute);
        program.disableAttributeArray(kTextureCoordinateAttribute);
        program.release();
        ++m_picturesPresented;
        m_presentedField = showsFields() ? field : -1;
    }
    painter.endNativePainting();
    if (m_osd)
        m_osd->render(&painter);
    painter.end();
    swapBuffers();
    emit framePresented(m_frameUploads);
    scheduleNextField();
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
