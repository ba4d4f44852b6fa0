#pragma once

#include <QGLWidget>

namespace gl {

/// The OpenGL widget base: always draws through a gl::Context, so its textures
/// are shared with every other widget of the program.
class Widget : public QGLWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr, const QGLWidget *shareWidget = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());
};

} // namespace gl
