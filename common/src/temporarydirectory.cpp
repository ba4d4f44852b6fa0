/*
 * Makes private temporary folders whose life is tied to shared handles: the Data behind a handle
 * removes its folder, contents included, when it is destroyed. create() makes a top folder named
 * from the program and a random part, and createChild() makes numbered folders inside one. A
 * child's Data keeps a handle to its parent, so the parent folder stays until its children are
 * gone. isTemporaryName() recognises what create() builds, so both depend on the same prefix,
 * alphabet and length.
 */
#include "common/temporarydirectory.h"

#include "common/utils.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSharedData>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace utils {

static const char kAlphabet[] = "ybndrfg8ejkmcpqxvt2uwisza345h769";
static constexpr int kRandomNameLength = 26;

class TemporaryDirectory::Data : public QSharedData
{
public:
    ~Data()
    {
        removeDirectory(path);
        // `parent` is released after this body, so a parent outlives its children.
    }

    QString path;
    QString name;
    QAtomicInt nextChildNumber{1};
    TemporaryDirectory parent;
};

TemporaryDirectory::TemporaryDirectory() = default;
TemporaryDirectory::TemporaryDirectory(const TemporaryDirectory &other) = default;
TemporaryDirectory::TemporaryDirectory(TemporaryDirectory &&other) noexcept = default;
TemporaryDirectory &TemporaryDirectory::operator=(const TemporaryDirectory &other) = default;
TemporaryDirectory &TemporaryDirectory::operator=(TemporaryDirectory &&other) noexcept = default;
TemporaryDirectory::~TemporaryDirectory() = default;

TemporaryDirectory::TemporaryDirectory(Data *data) : d(data)
{}

QString TemporaryDirectory::randomName()
{
    // The 16 bytes are 128 bits, taken five at a time from the low end: 25 full characters and 3
    // bits left over, 26 in all, which is kRandomNameLength. A first byte 0x4A gives 0x4A & 31 =
    // 10, 'k', and its upper three bits wait for the next byte.
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    QString name;
    quint32 buffer = 0;
    int bits = 0;
    for (char byte : bytes) {
        buffer |= quint32(quint8(byte)) << bits;
        bits += 8;
        while (bits >= 5) {
            name += QLatin1Char(kAlphabet[buffer & 31]);
            buffer >>= 5;
            bits -= 5;
        }
    }
    if (bits > 0)
        name += QLatin1Char(kAlphabet[buffer & 31]);
    return name;
}

static QString folderBaseName()
{
    QString base = programBaseName().simplified();
    for (QChar &c : base) {
        if (c.isSpace())
            c = QLatin1Char('-');
    }
    return base + QLatin1Char('-');
}

bool TemporaryDirectory::isTemporaryName(const QString &name)
{
    const QString base = folderBaseName();
    if (!name.startsWith(base) || name.size() != base.size() + kRandomNameLength)
        return false;
    for (QChar c : name.mid(base.size())) {
        // strchr() also finds the closing zero of the alphabet, so a zero character is refused
        // first; the limit of 127 keeps the cast from turning U+0179 into 'y'.
        if (c.unicode() == 0 || c.unicode() > 127 || !std::strchr(kAlphabet, char(c.unicode())))
            return false;
    }
    return true;
}

TemporaryDirectory TemporaryDirectory::create()
{
    const QString base = folderBaseName();

    const QDir temp(QDir::tempPath());
    QString candidate;
    // Private to the user from the start; a name someone else got to first
    // (mkdir never reuses an existing entry, nor follows a planted link) is skipped.
    bool created = false;
    for (int attempt = 0; attempt < 16 && !created; ++attempt) {
        candidate = base + randomName();
        created = ::mkdir(QFile::encodeName(temp.filePath(candidate)).constData(), 0700) == 0;
        // Only a taken name is worth another try; a missing or read-only temp folder would fail
        // each time.
        if (!created && errno != EEXIST)
            break;
    }
    if (!created)
        return TemporaryDirectory(); // never a handle that would remove a folder it did not make

    auto *data = new Data;
    data->path = QDir::fromNativeSeparators(temp.absoluteFilePath(candidate));
    data->name = candidate;
    return TemporaryDirectory(data);
}

TemporaryDirectory TemporaryDirectory::createChild(const TemporaryDirectory &parent)
{
    if (parent.isNull())
        return TemporaryDirectory();
    // Gives the number before the addition, so children are 0001, 0002 and so on, and two threads
    // cannot draw the same one. A failed mkdir() shows only through exists() on the result.
    const int number = parent.d->nextChildNumber.fetchAndAddOrdered(1);
    const QString folder = zeroPadded(number, 4);
    ::mkdir(QFile::encodeName(parent.d->path + QLatin1Char('/') + folder).constData(), 0700);

    auto *data = new Data;
    data->path = parent.d->path + QLatin1Char('/') + folder;
    data->parent = parent;
    return TemporaryDirectory(data);
}

QString TemporaryDirectory::path() const
{
    return d ? d->path : QString();
}

QString TemporaryDirectory::name() const
{
    return d ? d->name : QString();
}

bool TemporaryDirectory::exists() const
{
    return d && dirExists(d->path);
}

} // namespace utils
