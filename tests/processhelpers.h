#pragma once

#include <QFile>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// Shared by the tests that run the program and its helpers as child processes.
namespace testing {

inline QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The data folder the children use: the test's own XDG_DATA_HOME plus the application name.
inline QString childDataDirectory()
{
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_DATA_HOME"))
        + QStringLiteral("/Lumivane");
}

/// Kills the children still running, waits for them and deletes them.
inline void endChildren(QList<QProcess *> *children)
{
    for (QProcess *child : qAsConst(*children)) {
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished(5000);
        }
        delete child;
    }
    children->clear();
}

} // namespace testing
