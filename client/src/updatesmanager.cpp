// The updates manager: checking and downloading through the loader, starting
// the updater copy, and the file work of applying an update.

#include "updatesmanager.h"

#include "application.h"

#include "common/assert.h"
#include "common/bundlefile.h"
#include "common/error.h"
#include "common/signature.h"
#include "common/updatesloader.h"
#include "common/utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Index of the installed version. startUpdater reads it from the updates folder, applyUpdates from
// the checked copy in staging.
const char CurrentIndexName[] = "current.xml";
const char HelperDirectoryName[] = "Helper";

// The defaults describe a path with nothing under it; a failed lstat, whatever its reason, leaves
// them in place.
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
    // The type is checked on the open descriptor, not on the path, so the file found to be regular
    // is the very one that will be read, even if the name is replaced in between.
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
    // One write may take only part of the data, so the loop moves on by what was accepted. A
    // result of 0 counts as a failure, or the loop could spin without progress.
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

/// Copies a regular file to a new name with its permission bits. The source is
/// never read through a link; the destination must not exist (not even as a
/// link). A failed copy leaves no destination behind.
bool copyRegularFile(const QString &source, const QString &destination)
{
    struct stat st;
    const int in = openRegularFile(source, &st);
    if (in < 0)
        return false;
    // Only the nine permission bits are carried over; set-user-ID, set-group-ID and sticky bits
    // are dropped, so 04755 becomes 0755.
    const mode_t mode = st.st_mode & 0777;
    const QByteArray target = QFile::encodeName(destination);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    bool ok = out >= 0;
    if (ok) {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = readSome(in, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0 || !writeAll(out, buffer, n)) {
                ok = false;
                break;
            }
        }
        ok = ok && ::fchmod(out, mode) == 0; // the umask applied at creation
        // A write error can surface as late as close, so its result counts too. The call stands
        // left of the && so that the descriptor is closed even when ok is already false.
        ok = ::close(out) == 0 && ok;
        // Reached only when this call created the file: if open failed because the name was taken,
        // what stands there is kept.
        if (!ok)
            ::unlink(target.constData());
    }
    ::close(in);
    return ok;
}

// Recreates the link with the same target text, without looking at the target. A relative target
// is therefore resolved from the new place, and a dangling link is copied like any other.
bool copySymLink(const QString &source, const QString &destination)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(source).constData(), target.data(), size_t(target.size()));
    // readlink neither terminates the text nor reports that it was cut. A result that fills all
    // 4096 bytes may be truncated and is refused, so the longest target accepted has 4095 bytes.
    if (n <= 0 || n >= target.size())
        return false;
    target.truncate(int(n));
    return ::symlink(target.constData(), QFile::encodeName(destination).constData()) == 0;
}

/// Creates a folder with the permission bits of `model` (when that is a folder).
bool createDirectoryLike(const QString &path, const QString &model)
{
    const PathStatus modelStatus = pathStatus(model);
    const mode_t mode = modelStatus.isDirectory ? (modelStatus.mode & 0777) : 0755;
    const QByteArray encoded = QFile::encodeName(path);
    // mkdir applies the umask, and chmod then sets the exact bits: 0775 under umask 022 would
    // otherwise end as 0755. mkdir also fails when the name exists, so callers that accept an
    // existing folder must test for it first.
    return ::mkdir(encoded.constData(), mode) == 0 && ::chmod(encoded.constData(), mode) == 0;
}

struct FileDigest
{
    qint64 size = 0;
    QByteArray md5; ///< empty when the file cannot be read
    QByteArray sha256;
};

// Hashes the file once for both checksums. The digests stay empty unless the whole file was read,
// and since even a zero-length file has a 16-byte MD5, an empty md5 reliably means "not readable"
// to checkEntries.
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
    // The loop ends with 0 at the end of the file and -1 on an error; after an error the digests
    // of a partial read must not be handed out.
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
void stageSignedFiles(const QString &updatesPath, const QString &publicKey, const utils::TemporaryDirectory &staging,
                      QStringList *packages, QStringList *indexes)
{
    // Every failure here throws this same message; the log lines tell the causes apart.
    const Error failed(UpdatesManager::tr("Update signature check failed"));
    if (publicKey.isEmpty()) {
        qDebug() << "UpdatesManager: No update signing key is configured";
        throw failed;
    }
    if (!staging.exists()) {
        qDebug() << "UpdatesManager: Unable to create temporary directory";
        throw failed;
    }
    QStringList names = QDir(updatesPath)
                            .entryList({QStringLiteral("*.update"), QStringLiteral("*.xml")},
                                       QDir::Files | QDir::Hidden | QDir::System);
    // entryList's own order depends on its sort flags, so the names are sorted explicitly. Both
    // output lists inherit this order, and applyUpdates relies on it: it extracts the packages in
    // sequence and takes the last index as the target state.
    std::sort(names.begin(), names.end());
    for (const QString &name : qAsConst(names)) {
        const QString source = childPath(updatesPath, name);
        const QString copy = childPath(staging.path(), name);
        // The staging folder must not hold the name yet, because copyRegularFile refuses an
        // existing destination. A link in the updates folder is refused as well and ends the whole
        // staging.
        if (!copyRegularFile(source, copy)) {
            qDebug() << "UpdatesManager: Unable to copy file:" << source;
            throw failed;
        }
        // A missing signature is reported by the check below.
        copyRegularFile(utils::Signature::signaturePath(source), utils::Signature::signaturePath(copy));
        if (!utils::Signature::verifyFile(copy, publicKey))
            throw failed;
        // QDir's name filters ignore case by default, so the suffix test does too; otherwise
        // "A.UPDATE" would be listed above but filed among the indexes.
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
    // Once open succeeds, the QFile owns the descriptor and closes it. When open fails, ownership
    // has not passed, which is why the descriptor is closed by hand below.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        qDebug() << "UpdatesManager: Unable to open index file:" << path;
        return false;
    }
    *text = file.readAll();
    return true;
}

// Turns the parser's verdict into a bool and logs the reason for a refusal. loadIndexFile passes a
// null index because it wants only the verdict.
bool parseIndex(const QString &path, const QByteArray &text, ReleaseIndex *index)
{
    switch (ReleaseIndex::parse(text, index)) {
    case ReleaseIndex::Status::Valid: return true;
    case ReleaseIndex::Status::NotXml: qDebug() << "UpdatesManager: Unable to parse index file:" << path; break;
    case ReleaseIndex::Status::InvalidName: qDebug() << "UpdatesManager: Invalid name in index file:" << path; break;
    }
    return false;
}

// Lets the QDomElement overloads below share the ReleaseIndex walks. An element with an
// unacceptable name gives no index, and those overloads then return false without touching the
// disk.
std::optional<ReleaseIndex> indexBelow(const QDomElement &element)
{
    std::optional<ReleaseIndex> index = ReleaseIndex::fromElement(element);
    if (!index)
        qDebug() << "UpdatesManager: Invalid name in index";
    return index;
}

using Entries = std::vector<ReleaseIndex::Entry>;

// The walks below join each entry's name to a folder; ReleaseIndex holds only
// names that keep the path inside it.

bool checkEntries(const Entries &entries, const QString &directory)
{
    // The test runs at every level of the recursion, so a listed folder that is missing or
    // replaced by a link fails the check. Files that the index does not list are not looked at.
    if (!isRealDirectory(directory)) {
        qDebug() << "UpdatesManager: Directory is not found:" << directory;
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
        // Size and MD5 are always compared, SHA-256 only when the index carries one. An entry with
        // a SHA-256 must match all three.
        if (readable && real.size == expectedSize && real.md5 == expectedMd5
            && (!hasSha256 || real.sha256 == expectedSha256))
            continue;

        QStringList lines = {
            QStringLiteral("UpdatesManager: Integrity check failed:"),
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
        // A mismatch in a document is logged and passed over, even if the file is missing; for any
        // other file the first mismatch ends the whole check. With a changed "license" the walk
        // goes on, with a changed "program.bin" it returns false.
        if (!UpdatesManager::isDocumentFile(path))
            return false;
    }
    return true;
}

bool copyEntries(const Entries &entries, const QString &source, const QString &destination)
{
    // Both roots must be real folders before anything is copied; the destination root is not
    // created here. On failure, what was already copied stays, and cleaning up is left to the
    // caller.
    for (const QString &path : {source, destination}) {
        if (!isRealDirectory(path)) {
            qDebug() << "UpdatesManager: Directory is not found:" << path;
            return false;
        }
    }
    for (const ReleaseIndex::Entry &child : entries) {
        const QString from = childPath(source, child.name);
        const QString to = childPath(destination, child.name);
        if (child.kind == ReleaseIndex::Entry::Directory) {
            // An existing real folder is reused, and a missing one is created with the permission
            // bits of its source. Files differ: a name already taken makes copyRegularFile fail,
            // so listed files have to be removed before they are copied over.
            const PathStatus status = pathStatus(to);
            // Whatever else stands under the name (a file, a link) is not entered.
            if (status.exists ? !status.isDirectory : !createDirectoryLike(to, from)) {
                qDebug() << "UpdatesManager: Couldn't create directory:" << to;
                return false;
            }
            if (!copyEntries(child.children, from, to))
                return false;
        } else if (!copyRegularFile(from, to)) {
            qDebug() << "UpdatesManager: Couldn't copy file:" << from;
            if (!UpdatesManager::isDocumentFile(from))
                return false;
        }
    }
    return true;
}

// Removes only what the index lists. Files and subfolders that are already gone are passed over,
// so the walk can be repeated on a half-emptied tree, which the rollback in applyUpdates depends
// on. Only a missing top folder is an error.
bool removeEntries(const Entries &entries, const QString &directory)
{
    if (!isRealDirectory(directory)) {
        qDebug() << "UpdatesManager: Directory is not found:" << directory;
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
                    qDebug() << "UpdatesManager: Couldn't remove directory:" << path;
            } else if (status.isDirectory) {
                // Children go first, since rmdir removes only empty folders.
                if (!removeEntries(child.children, path))
                    return false;
                // Files the index does not list keep the folder.
                if (::rmdir(encoded.constData()) != 0)
                    qDebug() << "UpdatesManager: Couldn't remove directory:" << path;
            }
        } else if (status.exists && ::unlink(encoded.constData()) != 0) {
            qDebug() << "UpdatesManager: Couldn't remove file:" << path;
            // A document that cannot be removed stays behind. A later copyEntries then finds its
            // name taken, and tolerates that for the same reason.
            if (!UpdatesManager::isDocumentFile(path))
                return false;
        }
    }
    return true;
}

} // namespace

// Configures the loader completely before any request can be made, and routes its three signals to
// this object. An Application must already exist, because the key, address, credentials, version
// and temporary folder all come from it.
UpdatesManager::UpdatesManager(const QString &updatesPath, QObject *parent)
    : QObject(parent)
    , m_loader(new UpdatesLoader(this))
{
    const Application *application = Application::app();
    LV_ASSERT(application);
    // Kept here as well as given to the loader: hasSigningKey tests this copy before each request.
    m_publicKey = application->configurationValue(QStringLiteral("UpdatesPublicKey"));
    m_applicationDirectory = QCoreApplication::applicationDirPath();
    m_loader->setCurrentVersion(application->version());
    m_loader->setTemporaryDirectory(application->temporaryDirectory());
    m_loader->setUpdatesDirectory(updatesPath);
    m_loader->setBaseUrl(application->configurationValue(QStringLiteral("UpdatesURL")));
    m_loader->setUserName(application->configurationValue(QStringLiteral("UpdatesUserName")));
    m_loader->setPassword(application->configurationValue(QStringLiteral("UpdatesUserPassword")));
    m_loader->setPublicKey(m_publicKey);
    connect(m_loader, &UpdatesLoader::versionsChecked, this, &UpdatesManager::loaderVersionsChecked);
    connect(m_loader, &UpdatesLoader::updatesDownloaded, this, &UpdatesManager::loaderUpdatesDownloaded);
    connect(m_loader, &UpdatesLoader::error, this, &UpdatesManager::loaderError);
}

UpdatesManager::~UpdatesManager() = default;

QString UpdatesManager::updatesDirectory() const
{
    return m_loader->updatesDirectory();
}

// Replaces the running program's own folder, which the constructor sets. startUpdater uses the
// value three ways: as the source of the helper copy, for choosing the start method, and as the
// folder the updater is told to change.
void UpdatesManager::setApplicationDirectory(const QString &path)
{
    m_applicationDirectory = path;
}

void UpdatesManager::setElevationProgram(const QString &program)
{
    m_elevationProgram = program;
}

// Once set, the method is used as given, and startUpdater no longer tests whether the application
// folder is writable.
void UpdatesManager::setUpdaterMethod(UpdaterLauncher::Method method)
{
    m_updaterMethod = method;
}

// Affects the loader only; applyUpdates receives its temporary folder separately.
void UpdatesManager::setTemporaryDirectory(const utils::TemporaryDirectory &directory)
{
    m_loader->setTemporaryDirectory(directory);
}

bool UpdatesManager::hasSigningKey() const
{
    if (m_publicKey.isEmpty()) {
        // Unsigned updates are never fetched, let alone applied.
        qDebug() << "UpdatesManager: No update signing key is configured";
        return false;
    }
    return true;
}

// Clears everything left by an earlier round, the helper copy included, whose folder startUpdater
// insists on creating itself. Call it only while the loader is idle, since it would delete files
// being downloaded.
void UpdatesManager::recreateUpdatesDirectory()
{
    const QString path = updatesDirectory();
    utils::removeDirectory(path); // false when there is none yet
    if (!QDir().mkpath(path))
        qDebug() << "UpdatesManager: Unable to create updates directory";
}

void UpdatesManager::checkUpdates()
{
    // The activity test comes before the folder is recreated, so a second request during a running
    // one returns without disturbing its files. downloadUpdates keeps the same order.
    if (m_loader->isActive() || !hasSigningKey())
        return;
    qDebug() << "UpdatesManager: Checking for updates...";
    recreateUpdatesDirectory();
    m_loader->checkVersions();
}

void UpdatesManager::downloadUpdates()
{
    if (m_loader->isActive() || !hasSigningKey())
        return;
    qDebug() << "UpdatesManager: Checking for updates to download...";
    recreateUpdatesDirectory();
    m_loader->downloadUpdates();
}

void UpdatesManager::loaderVersionsChecked(QList<utils::Version> versions)
{
    // The last element is taken as the newest version, so the list has to arrive in ascending
    // order. The emptiness test must come first, as last() needs at least one element.
    if (!versions.isEmpty() && versions.last() > m_loader->currentVersion()) {
        qDebug().noquote() << "UpdatesManager: Latest update available:"
                           << utils::versionToString(versions.last(), true);
        emit updatesAvailable(versions.last());
    } else {
        qDebug() << "UpdateManager: No updates available"; // sic: others look for this text
    }
}

void UpdatesManager::loaderUpdatesDownloaded(utils::Version version)
{
    // Version 0 stands for "nothing was downloaded", and no signal is emitted for it.
    if (version != 0) {
        qDebug().noquote() << "UpdatesManager: Latest update downloaded:" << utils::versionToString(version, true);
        emit downloadFinished(version);
    } else {
        qDebug() << "UpdateManager: No updates available to download"; // sic: others look for this text
    }
}

void UpdatesManager::loaderError(QString error)
{
    qDebug().noquote() << "UpdatesManager:" << error;
    // A failed check is only logged; the user asked for nothing yet.
    if (m_loader->isDownloading())
        emit downloadError(error);
}

// Starts a copy of the program from the helper folder, so that the running updater is not among
// the files it replaces. Every failure is thrown to the single handler at the end, which deletes
// the whole updates folder, downloaded packages included; trying again therefore needs a new
// download.
bool UpdatesManager::startUpdater(Mode mode, QString *error)
{
    const QString updatesPath = updatesDirectory();
    const QString helperPath = childPath(updatesPath, QLatin1String(HelperDirectoryName));
    try {
        // mkdir fails when the folder already exists, so the copy always starts empty and old
        // helper files cannot mix with new ones.
        if (::mkdir(QFile::encodeName(helperPath).constData(), 0755) != 0)
            throw Error(tr("Unable to create updater directory"));

        ReleaseIndex current;
        bool copied;
        // With a readable index only the listed files are copied. Without one, everything in the
        // application folder is taken, including files that do not belong to the program.
        if (readIndexFile(childPath(updatesPath, QLatin1String(CurrentIndexName)), &current)) {
            copied = copyIndexedFiles(current, m_applicationDirectory, helperPath);
        } else {
            qDebug() << "UpdatesManager: Copying all directory contents";
            copied = copyFiles(m_applicationDirectory, helperPath);
        }
        if (!copied)
            throw Error(tr("Unable to copy original application files"));

        // In any mode but ApplyDownloaded the updates path is left empty, and
        // parseUpdaterParameters hands it back empty on the other side.
        const QString parameters =
            encodeUpdaterParameters(m_applicationDirectory, mode == ApplyDownloaded ? updatesPath : QString());
        // The copy keeps the file name of the running executable, so the program to start is found
        // under that name in the helper folder.
        const QString program = childPath(helperPath, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        const QStringList arguments = {QStringLiteral("update"), parameters};

        UpdaterLauncher launcher;
        launcher.setElevationProgram(m_elevationProgram);
        const UpdaterLauncher::Method method =
            m_updaterMethod ? *m_updaterMethod : UpdaterLauncher::methodFor(m_applicationDirectory);
        UpdaterLauncher::Result result = UpdaterLauncher::Result::Failed;
        // A refusal by the user ends the attempt, while a technical failure, such as pkexec not
        // being installed, falls through to a direct start. The initial value Failed also leads
        // there when the method is Direct from the outset.
        if (method == UpdaterLauncher::Method::Elevated) {
            result = launcher.start(UpdaterLauncher::Method::Elevated, program, arguments, helperPath);
            if (result == UpdaterLauncher::Result::Refused)
                throw Error(tr("Administrator permissions required"));
            if (result == UpdaterLauncher::Result::Failed)
                qDebug() << "UpdatesManager: pkexec failed, code:" << launcher.errorCode();
        }
        if (result != UpdaterLauncher::Result::Started) {
            result = launcher.start(UpdaterLauncher::Method::Direct, program, arguments, helperPath);
            if (result != UpdaterLauncher::Result::Started) {
                qWarning() << "UpdatesManager: Direct start failed, code:" << launcher.errorCode();
                throw Error(tr("Unable to start updater application"));
            }
        }
        if (error)
            error->clear();
        return true;
    } catch (const Error &failure) {
        qWarning() << "UpdatesManager:" << failure;
        if (!utils::removeDirectory(updatesPath))
            qWarning() << "UpdatesManager: Couldn't remove update files";
        if (error)
            *error = failure.message();
        return false;
    }
}

// Takes the key and the temporary folder from the Application, which must exist; the overload
// below does the work without needing one.
bool UpdatesManager::applyUpdates(const QString &applicationPath, const QString &updatesPath, QString *error)
{
    const Application *application = Application::app();
    LV_ASSERT(application);
    return applyUpdates(applicationPath, updatesPath,
                        application->configurationValue(QStringLiteral("UpdatesPublicKey")),
                        application->temporaryDirectory(), error);
}

// Builds and checks the new version in a working folder first, and touches the application folder
// only after a backup is complete. Any failure before that point leaves the installation as it
// was; a failure during the replacement triggers a rollback.
bool UpdatesManager::applyUpdates(const QString &applicationPath, const QString &updatesPath, const QString &publicKey,
                                  const utils::TemporaryDirectory &temporaryDirectory, QString *error)
{
    // Released on the way out, whatever the outcome; each folder goes with its handle.
    utils::TemporaryDirectory staging;
    utils::TemporaryDirectory working;
    utils::TemporaryDirectory backup;
    try {
        staging = utils::TemporaryDirectory::createChild(temporaryDirectory);
        QStringList packages;
        QStringList indexes;
        // Throws on a bad or missing signature, so from here on only the staged copies are read
        // and never the updates folder.
        stageSignedFiles(updatesPath, publicKey, staging, &packages, &indexes);

        ReleaseIndex current;
        if (!readIndexFile(childPath(staging.path(), QLatin1String(CurrentIndexName)), &current))
            throw Error(tr("Unable to load updates index"));
        // The packages are laid over a copy of the installed files, so those must first match the
        // state the index describes. Changed documents pass, as checkEntries allows.
        if (!checkIntegrity(current, applicationPath))
            throw Error(tr("Integrity check of original files failed"));
        working = utils::TemporaryDirectory::createChild(temporaryDirectory);
        if (!working.exists() || !copyIndexedFiles(current, applicationPath, working.path()))
            throw Error(tr("Unable to copy original application files"));

        // Without packages the call only verifies the installation and its copy, then succeeds
        // with the application folder unchanged.
        if (!packages.isEmpty()) {
            // Besides current.xml there must be one index per package. With a.update, b.update,
            // a.xml, b.xml and current.xml, three indexes become two and match the two packages.
            // Only the numbers are compared, not the names.
            indexes.removeAll(QLatin1String(CurrentIndexName));
            if (indexes.size() != packages.size())
                throw Error(tr("Unable to find update packages"));
            for (const QString &package : qAsConst(packages)) {
                // All packages go into the same working folder in sorted order, so a later one
                // builds on the result of those before it.
                utils::BundleFile bundle(childPath(staging.path(), package), utils::BundleFile::ReadOnly);
                if (!bundle.isOpen() || !bundle.extract(working.path(), true))
                    throw Error(tr("Unable to extract update files"));
            }
            ReleaseIndex next;
            if (!readIndexFile(childPath(staging.path(), indexes.last()), &next))
                throw Error(tr("Unable to load updates index"));
            // Only the final state is checked, against the last index; the indexes of the steps
            // between serve the count above and are not loaded.
            if (!checkIntegrity(next, working.path()))
                throw Error(tr("Integrity check of updated files failed"));

            backup = utils::TemporaryDirectory::createChild(temporaryDirectory);
            // Covers just the files listed in the current index. Other files in the application
            // folder are not backed up.
            if (!backup.exists() || !copyIndexedFiles(current, applicationPath, backup.path()))
                throw Error(tr("Unable to backup original application files"));

            // The old files have to go first because copying refuses names that exist. If the
            // removal fails, the && skips the copy and the rollback begins.
            const bool replaced =
                removeIndexedFiles(current, applicationPath) && copyIndexedFiles(next, working.path(), applicationPath);
            if (!replaced) {
                // The replacement may have stopped anywhere, so the remains of both versions are
                // removed to free the names for the backup. The results are ignored because the
                // restoring copy that follows decides whether the rollback worked.
                removeIndexedFiles(current, applicationPath);
                removeIndexedFiles(next, applicationPath);
                if (!copyIndexedFiles(current, backup.path(), applicationPath))
                    qWarning() << "UpdatesManager: Couldn't restore original files";
                throw Error(tr("Unable to apply updates"));
            }
        }
        if (error)
            error->clear();
        return true;
    } catch (const Error &failure) {
        qWarning() << "UpdatesManager:" << failure;
        if (error)
            *error = failure.message();
        return false;
    }
}

QString UpdatesManager::encodeUpdaterParameters(const QString &applicationPath, const QString &updatesPath)
{
    QByteArray parameters = applicationPath.toUtf8();
    if (!updatesPath.isEmpty())
        parameters += '*' + updatesPath.toUtf8();
    return QString::fromLatin1(parameters.toBase64());
}

bool UpdatesManager::parseUpdaterParameters(const QString &parameters, QString *applicationPath, QString *updatesPath)
{
    const auto decoded = QByteArray::fromBase64Encoding(parameters.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The folders come from the command line of a process that may run with
    // raised rights: only strict Base64 of at most two plain UTF-8 paths passes,
    // the first one not empty.
    bool valid = decoded && !decoded.decoded.isEmpty() && !decoded.decoded.startsWith('*')
        && decoded.decoded.count('*') <= 1 && !decoded.decoded.contains('\0');
    QStringList paths;
    if (valid) {
        QTextCodec *codec = QTextCodec::codecForName("UTF-8");
        for (const QByteArray &part : decoded.decoded.split('*')) {
            // Invalid bytes are counted in the state instead of passing unnoticed as replacement
            // characters. Each part gets its own state, so one path's decoding cannot influence
            // the other's.
            QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
            paths.append(codec->toUnicode(part.constData(), part.size(), &state));
            valid = valid && state.invalidChars == 0;
        }
    }
    if (!valid) {
        qWarning() << "UpdatesManager: Invalid updater parameters";
        return false;
    }
    if (applicationPath)
        *applicationPath = paths.value(0);
    // With a single path in the parameters, value(1) yields an empty string, the counterpart of
    // the empty path in encodeUpdaterParameters. Both outputs are written only after full
    // validation, so on failure the caller's variables keep their values.
    if (updatesPath)
        *updatesPath = paths.value(1);
    return true;
}

bool UpdatesManager::readIndexFile(const QString &path, ReleaseIndex *index)
{
    QByteArray text;
    return readIndexText(path, &text) && parseIndex(path, text, index);
}

// Gives the index as a DOM tree for callers of the QDomElement overloads. The text must first pass
// the same parser as in readIndexFile, so a file with invalid names is refused here too, and root
// stays untouched.
bool UpdatesManager::loadIndexFile(const QString &path, QDomElement *root)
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

bool UpdatesManager::checkIntegrity(const ReleaseIndex &index, const QString &directory)
{
    return checkEntries(index.entries(), directory);
}

bool UpdatesManager::checkIntegrity(const QDomElement &element, const QString &directory)
{
    const std::optional<ReleaseIndex> index = indexBelow(element);
    return index && checkIntegrity(*index, directory);
}

bool UpdatesManager::copyIndexedFiles(const ReleaseIndex &index, const QString &source, const QString &destination)
{
    return copyEntries(index.entries(), source, destination);
}

bool UpdatesManager::copyIndexedFiles(const QDomElement &element, const QString &source, const QString &destination)
{
    const std::optional<ReleaseIndex> index = indexBelow(element);
    return index && copyIndexedFiles(*index, source, destination);
}

bool UpdatesManager::removeIndexedFiles(const ReleaseIndex &index, const QString &directory)
{
    return removeEntries(index.entries(), directory);
}

bool UpdatesManager::removeIndexedFiles(const QDomElement &element, const QString &directory)
{
    const std::optional<ReleaseIndex> index = indexBelow(element);
    return index && removeIndexedFiles(*index, directory);
}

// Copies a whole tree without an index, for startUpdater when no index can be read. The
// destination must already exist and hold none of the names. Unlike copyEntries it keeps symbolic
// links as links, and any failure ends it, documents included.
bool UpdatesManager::copyFiles(const QString &source, const QString &destination)
{
    if (!isRealDirectory(source)) {
        qDebug() << "UpdatesManager: Directory is not found:" << source;
        return false;
    }
    // The Hidden and System filters bring in dot files, dangling links and special files. Nothing
    // is left out silently: an entry that cannot be copied, such as a FIFO, makes the copy fail.
    QStringList names = QDir(source).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end());
    for (const QString &name : qAsConst(names)) {
        const QString from = childPath(source, name);
        const QString to = childPath(destination, name);
        const PathStatus status = pathStatus(from);
        // The status describes the entry itself, so a link to a folder is not entered but copied
        // as a link; a link pointing back up the tree cannot cause endless recursion.
        if (status.isDirectory) {
            if (!createDirectoryLike(to, from)) {
                qDebug() << "UpdatesManager: Unable to create directory:" << to;
                return false;
            }
            if (!copyFiles(from, to))
                return false;
            continue;
        }
        const bool copied = status.isSymLink ? copySymLink(from, to) : copyRegularFile(from, to);
        if (!copied) {
            qDebug().noquote()
                << QStringLiteral("UpdatesManager: Unable to copy file: %1\nDestination: %2").arg(from, to);
            return false;
        }
    }
    return true;
}

// Decides by name alone which files may differ, be missing or resist copying and removal without
// stopping the index walks. Either the full name or the part after the last dot must match,
// ignoring case: "README" passes by name, "readme.txt" by suffix, and "readme.md" by neither.
bool UpdatesManager::isDocumentFile(const QString &path)
{
    static const QStringList names = {QStringLiteral("readme"), QStringLiteral("license"), QStringLiteral("version"),
                                      QStringLiteral("copying"), QStringLiteral("uninstall.exe")};
    static const QStringList suffixes = {QStringLiteral("txt"),  QStringLiteral("text"), QStringLiteral("htm"),
                                         QStringLiteral("html"), QStringLiteral("rtf"),  QStringLiteral("doc"),
                                         QStringLiteral("pdf")};
    const QFileInfo info(path);
    return names.contains(info.fileName().toCaseFolded()) || suffixes.contains(info.suffix().toCaseFolded());
}
