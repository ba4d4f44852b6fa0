// The file work of an update: staging and checking the signed files, building
// the new release beside the installation, and replacing the installed files.

#include "common/updateapplier.h"

#include "releasemetadata.h"

#include "common/bundlefile.h"
#include "common/error.h"
#include "common/signature.h"
#include "common/utils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char CurrentIndexName[] = "current.xml";

struct PathStatus
{
    bool exists = false;
    bool isDirectory = false; ///< a real folder, not a link to one
    bool isSymLink = false;
    qint64 size = 0;
    mode_t mode = 0;
};

/// What stands under `path` itself; a symbolic link is never followed.
PathStatus pathStatus(const QString &path)
{
    PathStatus status;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        status.exists = true;
        status.isDirectory = S_ISDIR(st.st_mode);
        status.isSymLink = S_ISLNK(st.st_mode);
        status.size = st.st_size;
        status.mode = st.st_mode;
    }
    return status;
}

bool isRealDirectory(const QString &path)
{
    return pathStatus(path).isDirectory;
}

QString childPath(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

/// A descriptor for reading the regular file `path`: never through a symbolic
/// link, never blocking on a FIFO. -1 for anything else.
int openRegularFile(const QString &path, struct stat *st)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// Reads up to `size` bytes; 0 at the end, -1 on an error.
ssize_t readSome(int fd, char *buffer, size_t size)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

/// Copies what is left to read of `in` to `out`; false on a read or write error.
bool copyContent(int in, int out)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = readSome(in, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 || !writeAll(out, buffer, n))
            return false;
    }
}

/// Copies a regular file to a new name with its permission bits. The source is
/// never read through a link; the destination must not exist (not even as a
/// link). A failed copy leaves no destination behind.
bool copyRegularFile(const QString &source, const QString &destination)
{
    struct stat st;
    const int in = openRegularFile(source, &st);
    if (in < 0)
        return false;
    const mode_t mode = st.st_mode & 0777;
    const QByteArray target = QFile::encodeName(destination);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    bool ok = out >= 0;
    if (ok) {
        ok = copyContent(in, out);
        ok = ok && ::fchmod(out, mode) == 0; // the umask applied at creation
        ok = ::close(out) == 0 && ok;
        if (!ok)
            ::unlink(target.constData());
    }
    ::close(in);
    return ok;
}

bool copySymLink(const QString &source, const QString &destination)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(source).constData(), target.data(), size_t(target.size()));
    if (n <= 0 || n >= target.size())
        return false;
    target.truncate(int(n));
    return ::symlink(target.constData(), QFile::encodeName(destination).constData()) == 0;
}

/// Creates a folder with exactly `mode`: the umask may take bits from mkdir's,
/// so they are set again through a descriptor of the new folder itself, never
/// by its path (which a link planted in between would redirect).
bool makeDirectory(const QString &path, mode_t mode)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), mode) != 0)
        return false;
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool set = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return set;
}

/// Creates a folder with the permission bits of `model` (when that is a folder).
bool createDirectoryLike(const QString &path, const QString &model)
{
    const PathStatus modelStatus = pathStatus(model);
    return makeDirectory(path, modelStatus.isDirectory ? (modelStatus.mode & 0777) : 0755);
}

struct FileDigest
{
    qint64 size = 0;
    QByteArray md5; ///< empty when the file cannot be read
    QByteArray sha256;
};

FileDigest fileDigest(const QString &path)
{
    FileDigest digest;
    struct stat st;
    const int fd = openRegularFile(path, &st);
    if (fd < 0) {
        digest.size = pathStatus(path).size; // of whatever stands there instead
        return digest;
    }
    digest.size = st.st_size;
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    ssize_t n;
    while ((n = readSome(fd, buffer, sizeof buffer)) > 0) {
        md5.addData(buffer, int(n));
        sha256.addData(buffer, int(n));
    }
    ::close(fd);
    if (n == 0) {
        digest.md5 = md5.result();
        digest.sha256 = sha256.result();
    }
    return digest;
}

/// Copies every "*.update" and "*.xml" of the updates folder, with its
/// signature, into the private folder `staging`, and checks the copies there:
/// what is checked is exactly what is used afterwards, whatever happens to the
/// updates folder meanwhile. Throws when a file cannot be copied or its
/// signature is not valid.
void stageSignedFiles(const QString &updatesPath, const QString &publicKey, const QString &staging,
                      QStringList *packages, QStringList *indexes)
{
    const Error failed(UpdateApplier::tr("Update signature check failed"));
    if (publicKey.isEmpty()) {
        qDebug() << "UpdateApplier: No update signing key is configured";
        throw failed;
    }
    QStringList names = QDir(updatesPath)
                            .entryList({QStringLiteral("*.update"), QStringLiteral("*.xml")},
                                       QDir::Files | QDir::Hidden | QDir::System);
    std::sort(names.begin(), names.end());
    for (const QString &name : qAsConst(names)) {
        const QString source = childPath(updatesPath, name);
        const QString copy = childPath(staging, name);
        if (!copyRegularFile(source, copy)) {
            qDebug() << "UpdateApplier: Unable to copy file:" << source;
            throw failed;
        }
        // A missing signature is reported by the check below.
        copyRegularFile(utils::Signature::signaturePath(source), utils::Signature::signaturePath(copy));
        if (!utils::Signature::verifyFile(copy, publicKey))
            throw failed;
        if (name == QLatin1String(ReleaseMetadata::FileName))
            continue; // not an index: checkStagedVersions() reads it
        if (name.endsWith(QLatin1String(".update"), Qt::CaseInsensitive))
            packages->append(name);
        else
            indexes->append(name);
    }
}

/// The whole of the regular file `path` (never read through a link).
bool readIndexText(const QString &path, QByteArray *text)
{
    struct stat st;
    const int fd = openRegularFile(path, &st);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        qDebug() << "UpdateApplier: Unable to open index file:" << path;
        return false;
    }
    *text = file.readAll();
    return true;
}

/// What the signed metadata says of the staged files, which must all be named
/// in it with their length and SHA-256 ("current.xml", the installed release's
/// index under another name, by its content alone).
struct StagedVersions
{
    utils::Version installed = 0;
    utils::Version newest = 0;
    QString newestIndex; ///< the staged index of the newest package's release
};

/// Checks the staged files against the staged metadata (signed, verified by
/// stageSignedFiles()) and the versions they make: no file of one release under
/// another's name, no package without its own release's index, and nothing at
/// or below the installed release. Throws with the user-facing text.
StagedVersions checkStagedVersions(const QString &staging, const QStringList &packages, const QStringList &indexes)
{
    const Error failed(UpdateApplier::tr("Update signature check failed"));
    QByteArray text;
    if (!readIndexText(childPath(staging, QLatin1String(ReleaseMetadata::FileName)), &text)) {
        qDebug() << "UpdateApplier: The update comes without its metadata";
        throw failed;
    }
    const std::optional<ReleaseMetadata> metadata = ReleaseMetadata::parse(text);
    if (!metadata)
        throw failed;
    if (metadata->expires() <= QDateTime::currentDateTimeUtc()) {
        qDebug() << "UpdateApplier: The update's metadata expired at" << metadata->expires();
        throw Error(UpdateApplier::tr("Update information has expired"));
    }

    StagedVersions versions;
    const QList<ReleaseMetadata::Entry> entries = metadata->entries();
    QHash<QString, utils::Version> versionOf; // staged file → its release
    for (const QString &name : indexes + packages) {
        const std::optional<ReleaseMetadata::Entry> staged = ReleaseMetadata::entryOf(childPath(staging, name));
        if (!staged)
            throw failed;
        const ReleaseMetadata::Entry *listed = nullptr;
        if (name == QLatin1String(CurrentIndexName)) {
            for (const ReleaseMetadata::Entry &entry : entries) {
                if (entry.version != 0 && entry.name.endsWith(QLatin1String(".xml")) && entry.length == staged->length
                    && entry.sha256 == staged->sha256)
                    listed = &entry;
            }
        } else {
            listed = metadata->find(name);
        }
        if (!listed || listed->version == 0 || listed->length != staged->length || listed->sha256 != staged->sha256) {
            qDebug() << "UpdateApplier: Not as the metadata lists it:" << name;
            throw failed;
        }
        versionOf.insert(name, listed->version);
    }
    versions.installed = versionOf.value(QLatin1String(CurrentIndexName));
    for (const QString &package : packages) {
        const utils::Version version = versionOf.value(package);
        const QString index = package.left(package.lastIndexOf(QLatin1Char('.'))) + QLatin1String(".xml");
        if (versionOf.value(index) != version) {
            qDebug() << "UpdateApplier: No index of the same release for" << package;
            throw Error(UpdateApplier::tr("Unable to find update packages"));
        }
        if (version <= versions.installed) {
            qDebug().noquote() << "UpdateApplier: Refusing" << package << "of" << utils::versionToString(version, true)
                               << "over" << utils::versionToString(versions.installed, true);
            throw Error(UpdateApplier::tr("The update is not newer than the installed release"));
        }
        if (version > versions.newest) {
            versions.newest = version;
            versions.newestIndex = index;
        }
    }
    return versions;
}

bool parseIndex(const QString &path, const QByteArray &text, ReleaseIndex *index)
{
    switch (ReleaseIndex::parse(text, index)) {
    case ReleaseIndex::Status::Valid: return true;
    case ReleaseIndex::Status::NotXml: qDebug() << "UpdateApplier: Unable to parse index file:" << path; break;
    case ReleaseIndex::Status::InvalidName: qDebug() << "UpdateApplier: Invalid name in index file:" << path; break;
    }
    return false;
}

std::optional<ReleaseIndex> indexBelow(const QDomElement &element)
{
    std::optional<ReleaseIndex> index = ReleaseIndex::fromElement(element);
    if (!index)
        qDebug() << "UpdateApplier: Invalid name in index";
    return index;
}

using Entries = std::vector<ReleaseIndex::Entry>;

// The walks below join each entry's name to a folder; ReleaseIndex holds only
// names that keep the path inside it.

bool checkEntries(const Entries &entries, const QString &directory)
{
    if (!isRealDirectory(directory)) {
        qDebug() << "UpdateApplier: Directory is not found:" << directory;
        return false;
    }
    for (const ReleaseIndex::Entry &child : entries) {
        const QString path = childPath(directory, child.name);
        if (child.kind == ReleaseIndex::Entry::Directory) {
            if (!checkEntries(child.children, path))
                return false;
            continue;
        }
        const qint64 expectedSize = child.size;
        const QByteArray &expectedMd5 = child.md5;
        const bool hasSha256 = child.sha256.has_value();
        const QByteArray expectedSha256 = child.sha256.value_or(QByteArray());
        const FileDigest real = fileDigest(path);
        // What cannot be read (missing, a link, a pipe) is never the listed file,
        // not even for an entry without a checksum, whose empty digest would match.
        const bool readable = !real.md5.isEmpty();
        if (readable && real.size == expectedSize && real.md5 == expectedMd5
            && (!hasSha256 || real.sha256 == expectedSha256))
            continue;

        QStringList lines = {
            QStringLiteral("UpdateApplier: Integrity check failed:"),
            QStringLiteral("File: ") + path,
            QStringLiteral("Expected size: ") + QString::number(expectedSize),
            QStringLiteral("Expected checksum: ") + QString::fromLatin1(expectedMd5.toHex()),
            QStringLiteral("Real size: ") + QString::number(real.size),
            QStringLiteral("Real checksum: ") + QString::fromLatin1(real.md5.toHex()),
        };
        if (hasSha256) {
            lines << QStringLiteral("Expected SHA-256: ") + QString::fromLatin1(expectedSha256.toHex())
                  << QStringLiteral("Real SHA-256: ") + QString::fromLatin1(real.sha256.toHex());
        }
        qDebug().noquote() << lines.join(QLatin1Char('\n'));
        if (!UpdateApplier::isDocumentFile(path))
            return false;
    }
    return true;
}

bool copyEntries(const Entries &entries, const QString &source, const QString &destination)
{
    for (const QString &path : {source, destination}) {
        if (!isRealDirectory(path)) {
            qDebug() << "UpdateApplier: Directory is not found:" << path;
            return false;
        }
    }
    for (const ReleaseIndex::Entry &child : entries) {
        const QString from = childPath(source, child.name);
        const QString to = childPath(destination, child.name);
        if (child.kind == ReleaseIndex::Entry::Directory) {
            const PathStatus status = pathStatus(to);
            // Whatever else stands under the name (a file, a link) is not entered.
            if (status.exists ? !status.isDirectory : !createDirectoryLike(to, from)) {
                qDebug() << "UpdateApplier: Couldn't create directory:" << to;
                return false;
            }
            if (!copyEntries(child.children, from, to))
                return false;
        } else if (!copyRegularFile(from, to)) {
            qDebug() << "UpdateApplier: Couldn't copy file:" << from;
            if (!UpdateApplier::isDocumentFile(from))
                return false;
        }
    }
    return true;
}

bool removeEntries(const Entries &entries, const QString &directory)
{
    if (!isRealDirectory(directory)) {
        qDebug() << "UpdateApplier: Directory is not found:" << directory;
        return false;
    }
    for (const ReleaseIndex::Entry &child : entries) {
        const QString path = childPath(directory, child.name);
        const QByteArray encoded = QFile::encodeName(path);
        const PathStatus status = pathStatus(path);
        if (child.kind == ReleaseIndex::Entry::Directory) {
            if (status.isSymLink) {
                // A link standing for a listed folder goes itself; its target is never entered.
                if (::unlink(encoded.constData()) != 0)
                    qDebug() << "UpdateApplier: Couldn't remove directory:" << path;
            } else if (status.isDirectory) {
                if (!removeEntries(child.children, path))
                    return false;
                // Files the index does not list keep the folder.
                if (::rmdir(encoded.constData()) != 0)
                    qDebug() << "UpdateApplier: Couldn't remove directory:" << path;
            }
        } else if (status.exists && ::unlink(encoded.constData()) != 0) {
            qDebug() << "UpdateApplier: Couldn't remove file:" << path;
            if (!UpdateApplier::isDocumentFile(path))
                return false;
        }
    }
    return true;
}

/// Puts a copy of the regular file `source` under `target` atomically: written
/// to a new file beside the target (same folder, so the same file system),
/// given `mode`, flushed, then renamed over the target. Whatever stood under
/// the target before (a file, a link) is replaced, never written through; a
/// folder there makes it fail. Nothing is left behind on failure.
bool installFile(const QString &source, const QString &target, mode_t mode)
{
    struct stat st;
    const int in = openRegularFile(source, &st);
    if (in < 0)
        return false;
    const QFileInfo targetInfo(target);
    QByteArray temporary = QFile::encodeName(
        childPath(targetInfo.path(), QLatin1Char('.') + targetInfo.fileName() + QLatin1String(".XXXXXX")));
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool ok = out >= 0;
    if (ok) {
        ok = copyContent(in, out);
        ok = ok && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
        ok = ::close(out) == 0 && ok;
        ok = ok && ::rename(temporary.constData(), QFile::encodeName(target).constData()) == 0;
        if (!ok)
            ::unlink(temporary.constData());
    }
    ::close(in);
    return ok;
}

/// The entry of `entries` with the name and kind of `entry`, or null.
const ReleaseIndex::Entry *findEntry(const Entries &entries, const ReleaseIndex::Entry &entry)
{
    for (const ReleaseIndex::Entry &candidate : entries) {
        if (candidate.kind == entry.kind && candidate.name == entry.name)
            return &candidate;
    }
    return nullptr;
}

const Entries NoEntries;

/// The mode a new file gets: the index's; for an index without modes, that of
/// the installed file it replaces, else the usual one (executable when the
/// unpacked file is: its other bits follow the umask of whoever unpacked it).
mode_t newFileMode(const ReleaseIndex::Entry &entry, const QString &installed, const QString &source)
{
    if (entry.mode)
        return mode_t(*entry.mode);
    const PathStatus target = pathStatus(installed);
    if (target.exists && !target.isSymLink && !target.isDirectory)
        return target.mode & 0777;
    return (pathStatus(source).mode & 0111) != 0 ? 0755 : 0644;
}

bool replaceEntries(const Entries &current, const Entries &next, const QString &source, const QString &installation)
{
    if (!isRealDirectory(installation)) {
        qDebug() << "UpdateApplier: Directory is not found:" << installation;
        return false;
    }
    for (const ReleaseIndex::Entry &child : next) {
        const QString from = childPath(source, child.name);
        const QString to = childPath(installation, child.name);
        if (child.kind == ReleaseIndex::Entry::Directory) {
            const PathStatus status = pathStatus(to);
            // The index gives folders no mode: a new one gets the usual one.
            if (!status.exists && !makeDirectory(to, 0755)) {
                qDebug() << "UpdateApplier: Couldn't create directory:" << to;
                return false;
            }
            const ReleaseIndex::Entry *before = findEntry(current, child);
            if (!replaceEntries(before ? before->children : NoEntries, child.children, from, to))
                return false;
        } else if (!installFile(from, to, newFileMode(child, to, from))) {
            qDebug() << "UpdateApplier: Couldn't replace file:" << to;
            if (!UpdateApplier::isDocumentFile(to))
                return false;
        }
    }
    for (const ReleaseIndex::Entry &child : current) {
        if (findEntry(next, child))
            continue;
        if (!removeEntries({child}, installation))
            return false;
    }
    return true;
}

void restoreEntries(const Entries &current, const Entries &next, const QString &backup, const QString &installation,
                    QStringList *unrestored)
{
    for (const ReleaseIndex::Entry &child : current) {
        const QString from = childPath(backup, child.name);
        const QString to = childPath(installation, child.name);
        if (child.kind == ReleaseIndex::Entry::Directory) {
            const PathStatus status = pathStatus(to);
            if (!status.isDirectory && (status.exists || !createDirectoryLike(to, from))) {
                // Nothing below it can go back.
                unrestored->append(to);
                continue;
            }
            const ReleaseIndex::Entry *after = findEntry(next, child);
            restoreEntries(child.children, after ? after->children : NoEntries, from, to, unrestored);
        } else if (!installFile(from, to, pathStatus(from).mode & 0777)) {
            unrestored->append(to);
        }
    }
    // What only the new release has goes; a folder of it only once empty.
    // Whatever of another kind stands under such a name was never put there by
    // the update (it could not have been), and stays.
    for (const ReleaseIndex::Entry &child : next) {
        if (findEntry(current, child))
            continue;
        const QString path = childPath(installation, child.name);
        const PathStatus status = pathStatus(path);
        if (child.kind == ReleaseIndex::Entry::Directory) {
            if (!status.isDirectory)
                continue;
            restoreEntries(NoEntries, child.children, QString(), path, unrestored);
            if (::rmdir(QFile::encodeName(path).constData()) != 0 && errno != ENOTEMPTY)
                unrestored->append(path);
        } else if (status.exists && !status.isDirectory && ::unlink(QFile::encodeName(path).constData()) != 0) {
            unrestored->append(path);
        }
    }
}

/// The private folder of one apply() beside the installation, removed with
/// everything in it when the value goes.
class WorkFolder
{
public:
    explicit WorkFolder(const QString &installation)
    {
        const QFileInfo info(QDir::cleanPath(installation));
        QByteArray pattern = QFile::encodeName(
            childPath(info.path(), QLatin1Char('.') + info.fileName() + QLatin1String("-update-XXXXXX")));
        if (::mkdtemp(pattern.data())) // mode 0700
            m_path = QFile::decodeName(pattern);
    }
    ~WorkFolder()
    {
        if (!m_path.isEmpty() && !m_kept && !utils::removeDirectory(m_path))
            qWarning() << "UpdateApplier: Couldn't remove work directory:" << m_path;
    }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    bool exists() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    /// Leaves the folder in place (it holds the only copy of files that could
    /// not be restored).
    void keep() { m_kept = true; }
    /// A new subfolder; empty when it cannot be made.
    QString subfolder(const QString &name) const
    {
        const QString path = childPath(m_path, name);
        return makeDirectory(path, 0700) ? path : QString();
    }

private:
    QString m_path;
    bool m_kept = false;
};

} // namespace

UpdateApplier::UpdateApplier(const QString &installation, const QString &publicKey)
    : m_installation(installation)
    , m_publicKey(publicKey)
{}

void UpdateApplier::progress(const QString &text) const
{
    if (m_progress)
        m_progress(text);
}

bool UpdateApplier::apply(const QString &updatesPath, QString *error)
{
    try {
        WorkFolder work(m_installation);
        const QString staging = work.exists() ? work.subfolder(QStringLiteral("staging")) : QString();
        if (staging.isEmpty()) {
            qDebug() << "UpdateApplier: Unable to create a work directory beside" << m_installation;
            throw Error(tr("Unable to create temporary directory"));
        }
        progress(tr("Checking signatures..."));
        QStringList packages;
        QStringList indexes;
        stageSignedFiles(updatesPath, m_publicKey, staging, &packages, &indexes);
        const StagedVersions versions = checkStagedVersions(staging, packages, indexes);

        progress(tr("Checking installed files..."));
        ReleaseIndex current;
        if (!readIndexFile(childPath(staging, QLatin1String(CurrentIndexName)), &current))
            throw Error(tr("Unable to load updates index"));
        if (!checkIntegrity(current, m_installation))
            throw Error(tr("Integrity check of original files failed"));
        const QString working = work.subfolder(QStringLiteral("working"));
        if (working.isEmpty() || !copyIndexedFiles(current, m_installation, working))
            throw Error(tr("Unable to copy original application files"));

        if (!packages.isEmpty()) {
            progress(tr("Extracting updates..."));
            indexes.removeAll(QLatin1String(CurrentIndexName));
            if (indexes.size() != packages.size())
                throw Error(tr("Unable to find update packages"));
            for (const QString &package : qAsConst(packages)) {
                utils::BundleFile bundle(childPath(staging, package), utils::BundleFile::ReadOnly);
                if (!bundle.isOpen() || !bundle.extract(working, true))
                    throw Error(tr("Unable to extract update files"));
            }
            ReleaseIndex next;
            if (!readIndexFile(childPath(staging, versions.newestIndex), &next))
                throw Error(tr("Unable to load updates index"));
            if (!checkIntegrity(next, working))
                throw Error(tr("Integrity check of updated files failed"));

            progress(tr("Backing up installed files..."));
            const QString backup = work.subfolder(QStringLiteral("backup"));
            if (backup.isEmpty() || !copyIndexedFiles(current, m_installation, backup))
                throw Error(tr("Unable to backup original application files"));

            progress(tr("Replacing files..."));
            if (!replaceFiles(current, next, working, m_installation)) {
                const QStringList unrestored = restoreFiles(current, next, backup, m_installation);
                if (unrestored.isEmpty())
                    throw Error(tr("Unable to apply updates"));
                for (const QString &path : unrestored)
                    qWarning() << "UpdateApplier: Couldn't restore:" << path;
                work.keep();
                throw Error(tr("Unable to apply updates, and these files could not be restored: %1 (the original files "
                               "are in %2)")
                                .arg(unrestored.join(QLatin1String(", ")), backup));
            }
        }
        if (error)
            error->clear();
        return true;
    } catch (const Error &failure) {
        qWarning() << "UpdateApplier:" << failure;
        if (error)
            *error = failure.message();
        return false;
    }
}

bool UpdateApplier::readIndexFile(const QString &path, ReleaseIndex *index)
{
    QByteArray text;
    return readIndexText(path, &text) && parseIndex(path, text, index);
}

bool UpdateApplier::loadIndexFile(const QString &path, QDomElement *root)
{
    QByteArray text;
    if (!readIndexText(path, &text) || !parseIndex(path, text, nullptr))
        return false;
    if (root) {
        QDomDocument document;
        document.setContent(text); // parsed above
        *root = document.documentElement();
    }
    return true;
}

bool UpdateApplier::checkIntegrity(const ReleaseIndex &index, const QString &directory)
{
    return checkEntries(index.entries(), directory);
}

bool UpdateApplier::checkIntegrity(const QDomElement &element, const QString &directory)
{
    const std::optional<ReleaseIndex> index = indexBelow(element);
    return index && checkIntegrity(*index, directory);
}

bool UpdateApplier::copyIndexedFiles(const ReleaseIndex &index, const QString &source, const QString &destination)
{
    return copyEntries(index.entries(), source, destination);
}

bool UpdateApplier::copyIndexedFiles(const QDomElement &element, const QString &source, const QString &destination)
{
    const std::optional<ReleaseIndex> index = indexBelow(element);
    return index && copyIndexedFiles(*index, source, destination);
}

bool UpdateApplier::removeIndexedFiles(const ReleaseIndex &index, const QString &directory)
{
    return removeEntries(index.entries(), directory);
}

bool UpdateApplier::removeIndexedFiles(const QDomElement &element, const QString &directory)
{
    const std::optional<ReleaseIndex> index = indexBelow(element);
    return index && removeIndexedFiles(*index, directory);
}

bool UpdateApplier::replaceFiles(const ReleaseIndex &current, const ReleaseIndex &next, const QString &source,
                                 const QString &installation)
{
    return replaceEntries(current.entries(), next.entries(), source, installation);
}

QStringList UpdateApplier::restoreFiles(const ReleaseIndex &current, const ReleaseIndex &next, const QString &backup,
                                        const QString &installation)
{
    QStringList unrestored;
    if (!isRealDirectory(installation))
        return {installation};
    restoreEntries(current.entries(), next.entries(), backup, installation, &unrestored);
    return unrestored;
}

bool UpdateApplier::copyFiles(const QString &source, const QString &destination)
{
    if (!isRealDirectory(source)) {
        qDebug() << "UpdateApplier: Directory is not found:" << source;
        return false;
    }
    QStringList names = QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end());
    for (const QString &name : qAsConst(names)) {
        const QString from = childPath(source, name);
        const QString to = childPath(destination, name);
        const PathStatus status = pathStatus(from);
        if (status.isDirectory) {
            if (!createDirectoryLike(to, from)) {
                qDebug() << "UpdateApplier: Unable to create directory:" << to;
                return false;
            }
            if (!copyFiles(from, to))
                return false;
            continue;
        }
        const bool copied = status.isSymLink ? copySymLink(from, to) : copyRegularFile(from, to);
        if (!copied) {
            qDebug().noquote()
                << QStringLiteral("UpdateApplier: Unable to copy file: %1\nDestination: %2").arg(from, to);
            return false;
        }
    }
    return true;
}

bool UpdateApplier::isDocumentFile(const QString &path)
{
    static const QStringList names = {QStringLiteral("readme"), QStringLiteral("license"), QStringLiteral("version"),
                                      QStringLiteral("copying"), QStringLiteral("uninstall.exe")};
    static const QStringList suffixes = {QStringLiteral("txt"),  QStringLiteral("text"), QStringLiteral("htm"),
                                         QStringLiteral("html"), QStringLiteral("rtf"),  QStringLiteral("doc"),
                                         QStringLiteral("pdf")};
    const QFileInfo info(path);
    return names.contains(info.fileName().toCaseFolded()) || suffixes.contains(info.suffix().toCaseFolded());
}
