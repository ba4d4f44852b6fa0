// Telling installations apart, and the root-only check of a path.

#include "common/installation.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// Set by the build from its install folders; these are the usual layout.
#ifndef LUMIVANE_HELPER_FROM_BINDIR
#define LUMIVANE_HELPER_FROM_BINDIR "../libexec/lumivane/lumivane-update-helper"
#endif
#ifndef LUMIVANE_BINDIR_FROM_HELPER
#define LUMIVANE_BINDIR_FROM_HELPER "../../bin"
#endif

const char Installation::ProgramName[] = "lumivane";

namespace {

/// True when dpkg's list `listPath` names `path` on a line of its own.
bool listNames(const QString &listPath, const QByteArray &path)
{
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = list.readAll();
    for (int at = content.indexOf(path); at >= 0; at = content.indexOf(path, at + 1)) {
        const int end = at + path.size();
        if ((at == 0 || content.at(at - 1) == '\n') && (end == content.size() || content.at(end) == '\n'))
            return true;
    }
    return false;
}

bool isPackaged(const QString &programPath, const QString &packageDatabase)
{
    // dpkg records the paths as the package named them; with /bin a link to
    // /usr/bin either name may stand for the program's real one.
    QList<QByteArray> names = {QFile::encodeName(QFileInfo(programPath).absoluteFilePath())};
    const QString real = QFileInfo(programPath).canonicalFilePath();
    if (!real.isEmpty() && !names.contains(QFile::encodeName(real)))
        names.append(QFile::encodeName(real));
    QDirIterator lists(packageDatabase, {QStringLiteral("*.list")}, QDir::Files);
    while (lists.hasNext()) {
        const QString list = lists.next();
        for (const QByteArray &name : qAsConst(names)) {
            if (listNames(list, name))
                return true;
        }
    }
    return false;
}

} // namespace

Installation::Kind Installation::kindOf(const QString &programPath, uid_t user, const QString &packageDatabase)
{
    if (isPackaged(programPath, packageDatabase))
        return Kind::Packaged;
    const QString folder = QFileInfo(programPath).absolutePath();
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && st.st_uid == user && (st.st_mode & S_IWUSR) != 0)
        return Kind::UserOwned;
    return Kind::Administered;
}

bool Installation::isRootOnly(const QString &path, QString *reason)
{
    const auto refuse = [reason](const QString &text) {
        if (reason)
            *reason = text;
        return false;
    };
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return refuse(QStringLiteral("%1 does not exist").arg(path));
    bool first = true;
    for (QString current = real;; current = QFileInfo(current).path()) {
        struct stat st;
        if (::lstat(QFile::encodeName(current).constData(), &st) != 0)
            return refuse(QStringLiteral("%1 cannot be read").arg(current));
        if (st.st_uid != 0)
            return refuse(QStringLiteral("%1 does not belong to root").arg(current));
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // A sticky folder lets others add names, never replace root's: it only
        // passes as a folder above the path, not as the path itself.
        const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
        if (othersWrite && (first || !sticky))
            return refuse(QStringLiteral("%1 may be written by others").arg(current));
        if (current == QLatin1String("/"))
            return true;
        first = false;
    }
}

QString Installation::helperPath(const QString &applicationDirectory)
{
    return QDir::cleanPath(applicationDirectory + QLatin1Char('/') + QLatin1String(LUMIVANE_HELPER_FROM_BINDIR));
}

QString Installation::applicationDirectoryOfHelper(const QString &helperPath)
{
    return QDir::cleanPath(QFileInfo(helperPath).path() + QLatin1Char('/')
                           + QLatin1String(LUMIVANE_BINDIR_FROM_HELPER));
}
