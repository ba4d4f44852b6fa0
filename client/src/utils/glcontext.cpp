#include "utils/glcontext.h"

#include <QCoreApplication>
#include <QDebug>
#include <QList>
#include <QThread>

namespace gl {

namespace {

/// The live shared contexts, oldest first; GUI thread only.
QList<QGLContext *> &sharedContexts()
{
    static QList<QGLContext *> contexts;
    return contexts;
}

} // namespace

Context::Context(const QGLFormat &format) : QGLContext(format)
{}

Context::~Context()
{
    if (isGuiThread() && isValid())
        sharedContexts().removeAll(this);
}

bool Context::isGuiThread() const
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

bool Context::create(const QGLContext *shareContext)
{
    if (!isGuiThread() || shareContext) {
        if (!QGLContext::create(shareContext)) {
            qWarning() << "gl::Context: Error creating OpenGL context";
            return false;
        }
    } else {
        QList<QGLContext *> &contexts = sharedContexts();
        const QGLContext *share = contexts.isEmpty() ? nullptr : contexts.first();
        if (!QGLContext::create(share)) {
            qWarning() << "gl::Context: Error creating OpenGL context";
            return false;
        }
        if (share && !isSharing())
            qDebug() << "gl::Context: Created context is not shared";
        else
            contexts.append(this);
    }

    makeCurrent();
    qDebug().noquote()
        << QStringLiteral("gl::Context: Version flags: 0x%1").arg(quint32(QGLFormat::openGLVersionFlags()), 0, 16);
    if (isValid())
        return true;
    qWarning() << "gl::Context: Error initializing GL context";
    return false;
}

} // namespace gl
