#pragma once

#include <QGLContext>

namespace gl {

/// An OpenGL context that shares its objects (textures above all) with every
/// other context the program creates on the GUI thread: the first one made
/// becomes the share context of all later ones, so a picture uploaded in one
/// widget can be drawn in another.
class Context : public QGLContext
{
public:
    explicit Context(const QGLFormat &format);
    ~Context() override;

    bool create(const QGLContext *shareContext = nullptr) override;

private:
    bool isGuiThread() const;
};

} // namespace gl
