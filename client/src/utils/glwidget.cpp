#include "utils/glwidget.h"

#include "utils/glcontext.h"

namespace gl {

Widget::Widget(QWidget *parent, const QGLWidget *shareWidget, Qt::WindowFlags flags)
    : QGLWidget(new Context(QGLFormat::defaultFormat()), parent, shareWidget, flags)
{}

} // namespace gl
