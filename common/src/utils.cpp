#include "common/utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace utils {

QString dataDirectoryPath()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QLatin1Char('/') + QCoreApplication::applicationName());
}

bool createDataDirectory()
{
    const QString path = dataDirectoryPath();
    QDir().mkpath(path);
    return dirExists(path);
}

QString programBaseName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

bool dirExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

static bool clearCanonicalDirectory(const QString &path)
{
    QDir dir(path);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            if (!clearCanonicalDirectory(entry.absoluteFilePath()) || !dir.rmdir(entry.fileName()))
                return false;
        } else if (!dir.remove(entry.fileName())) {
            return false;
        }
    }
    return true;
}

static QString canonicalRemovablePath(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QString();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir() || QDir(canonical).isRoot())
        return QString();
    return canonical;
}

bool clearDirectory(const QString &path)
{
    const QString canonical = canonicalRemovablePath(path);
    return !canonical.isEmpty() && clearCanonicalDirectory(canonical);
}

bool removeDirectory(const QString &path)
{
    const QString canonical = canonicalRemovablePath(path);
    if (canonical.isEmpty() || !clearCanonicalDirectory(canonical))
        return false;
    QFileInfo info(canonical);
    return info.dir().rmdir(info.fileName());
}

void splitAtFirst(const QString &text, QChar separator, QString *key, QString *value)
{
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
    return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
}

bool toBool(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QString first = trimmed.left(1).toCaseFolded();
    return first == QLatin1String("1") || first == QLatin1String("t") || first == QLatin1String("y");
}

QByteArray fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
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
    return qUncompress(data);
}

} // namespace utils
