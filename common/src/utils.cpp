#include "common/utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace utils {

QString dataDirectoryPath()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // A relative value is ignored like an unset one, as the XDG rules demand; the folder would
    // otherwise depend on the working directory.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QLatin1Char('/') + QCoreApplication::applicationName());
}

bool createDataDirectory()
{
    return createPrivateDirectory(dataDirectoryPath());
}

// Modes are set through a descriptor of the folder or file itself, never by its
// path, which a link planted in between would redirect.
bool createPrivateDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QDir().mkpath(QFileInfo(clean).absolutePath());
    const QByteArray native = QFile::encodeName(clean);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) == 0 && (status.st_mode & 07777) != 0700)
        ::fchmod(fd, 0700); // the umask took bits at creation, or an older, wider folder
    ::close(fd);
    return true;
}

int openPrivateFile(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    return fd;
}

QString programBaseName()
{
    // Cuts at the last dot only: "tool.real.bin" gives "tool.real".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

bool dirExists(const QString &path)
{
    // Follows symbolic links, so a link to a folder counts as one here, although clearDirectory()
    // refuses it.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

namespace {

/// Removes everything inside the open folder `dirFd` (which it closes) without
/// following any symbolic link: a link is removed as a link, never entered.
bool clearOpenDirectory(int dirFd)
{
    // On success the stream owns dirFd and closedir() closes it; until then the descriptor stays
    // valid for the calls below.
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, ".."))
            continue;
        struct stat status;
        // Looks at the entry itself, not a link's target. The first failure stops the work, and
        // what was deleted by then stays deleted.
        if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(status.st_mode)) {
            // O_NOFOLLOW makes this fail if the folder was swapped for a link since the check
            // above. The recursive call closes child, and each level of nesting keeps one
            // descriptor open.
            const int child = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !clearOpenDirectory(child) || ::unlinkat(dirFd, name, AT_REMOVEDIR) != 0) {
                ok = false;
                break;
            }
        } else if (::unlinkat(dirFd, name, 0) != 0) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

/// The folder that clearing or removing `path` may touch: the parent folder
/// (links above the last name are followed, as for any path) and the last name.
/// Refuses an empty path and a root folder.
bool splitRemovablePath(const QString &path, QString *parent, QString *name)
{
    if (path.trimmed().isEmpty())
        return false;
    // Makes the path absolute and resolves dots and a trailing slash as text: "/tmp/x/../y/" gives
    // the parent "/tmp" and the name "y".
    const QFileInfo info(QDir::cleanPath(QDir(path).absolutePath()));
    *name = info.fileName();
    if (name->isEmpty() || *name == QLatin1String(".") || *name == QLatin1String(".."))
        return false; // "/", or a path ending in dots
    *parent = info.absolutePath();
    // Empty when the parent does not exist.
    const QString canonicalParent = QFileInfo(*parent).canonicalFilePath();
    return !canonicalParent.isEmpty();
}

/// Opens `name` inside `parent` as a folder, refusing a symbolic link; -1 on failure.
int openFolderNoFollow(const QString &parent, const QString &name, int *parentFd)
{
    *parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*parentFd < 0)
        return -1;
    // *parentFd stays open even when this fails, and the caller has to close it; removeDirectory()
    // still needs it to deal with a link.
    return ::openat(*parentFd, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

bool clearDirectory(const QString &path)
{
    QString parent, name;
    if (!splitRemovablePath(path, &parent, &name))
        return false;
    int parentFd = -1;
    const int fd = openFolderNoFollow(parent, name, &parentFd);
    if (parentFd >= 0)
        ::close(parentFd);
    // The emptied folder itself stays. A missing folder or a link gives false.
    return fd >= 0 && clearOpenDirectory(fd);
}

bool removeDirectory(const QString &path)
{
    QString parent, name;
    if (!splitRemovablePath(path, &parent, &name))
        return false;
    int parentFd = -1;
    const int fd = openFolderNoFollow(parent, name, &parentFd);
    if (parentFd < 0)
        return false;
    const QByteArray encodedName = QFile::encodeName(name);
    bool removed = false;
    if (fd >= 0) {
        // unlinkat() removes only an empty folder, hence the clearing first.
        removed = clearOpenDirectory(fd) && ::unlinkat(parentFd, encodedName.constData(), AT_REMOVEDIR) == 0;
    } else if (errno == ELOOP || errno == ENOTDIR) {
        // A symbolic link planted under the name: the link goes, its target stays.
        struct stat status;
        // A plain file under the name fails with ENOTDIR as well; the link test leaves it in place
        // and the result is false.
        removed = ::fstatat(parentFd, encodedName.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode) && ::unlinkat(parentFd, encodedName.constData(), 0) == 0;
    }
    ::close(parentFd);
    return removed;
}

void splitAtFirst(const QString &text, QChar separator, QString *key, QString *value)
{
    // "a = b = c" split at '=' gives "a" and "b = c". Without a separator the whole text is the
    // key and the value is null; either output may be left out.
    const int at = text.indexOf(separator);
    if (key)
        *key = (at < 0 ? text : text.left(at)).trimmed();
    if (value)
        *value = at < 0 ? QString() : text.mid(at + 1).trimmed();
}

QString removeWhitespace(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (QChar c : text) {
        if (!c.isSpace())
            result += c;
    }
    return result;
}

QString zeroPadded(qint64 number, int width)
{
    // The width is a minimum: 7 at width 4 gives "0007", while 12345 stays "12345".
    return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

bool toBool(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    // Only the first character counts, in either case: "Yes", "true" and "10" are true, "on" is
    // false.
    const QString first = trimmed.left(1).toCaseFolded();
    return first == QLatin1String("1") || first == QLatin1String("t") || first == QLatin1String("y");
}

QByteArray fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Gives the 16 raw bytes, not hex text; an empty array means the file could not be read.
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

QByteArray compress(const QByteArray &data, int level)
{
    return qCompress(data, level);
}

QByteArray uncompress(const QByteArray &data)
{
    // Expects the four length bytes that qCompress() puts before the zlib data. Damaged input
    // gives an empty array, just as compressed empty data does.
    return qUncompress(data);
}

QHash<QString, QString> parseConfiguration(const QString &text)
{
    QHash<QString, QString> values;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        QString key, value;
        splitAtFirst(trimmed, QLatin1Char('='), &key, &value);
        values.insert(key, value);
    }
    return values;
}

} // namespace utils
