#pragma once

// The loosest umask for a scope, for tests of the modes files and folders get.

#include <QFile>
#include <QString>

#include <sys/stat.h>

/// Sets the umask to `mask` (0 by default: nothing taken from any mode) while it
/// lives and puts the previous one back when it goes. Under umask 0 a mode other
/// than 0666 or 0777 can only come from the code under test. The umask belongs
/// to the process: threads started meanwhile create under it too.
class LooseUmask
{
public:
    explicit LooseUmask(mode_t mask = 0) : m_previous(::umask(mask)) {}
    ~LooseUmask() { ::umask(m_previous); }
    LooseUmask(const LooseUmask &) = delete;
    LooseUmask &operator=(const LooseUmask &) = delete;

private:
    mode_t m_previous;
};

/// The permission bits of `path` in octal ("600"), for messages that read as a
/// mode; "missing" when there is nothing there. Links are not followed.
inline QString modeOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    return QString::number(status.st_mode & 07777, 8);
}
