#include "releasepublisher.h"

#include "common/signature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <limits>

#include <sys/stat.h>

namespace {

const char ReleaseListName[] = "updates.xml";

// QSaveFile writes to a temporary file and puts it in place on commit, so a failure before that
// leaves an existing file at the path as it was.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

ReleasePublisher::ReleasePublisher(const QString &serverDirectory, const QByteArray &secretKey)
    : m_serverDirectory(serverDirectory)
    , m_secretKey(secretKey)
{}

QString ReleasePublisher::baseName(utils::Version version)
{
    // Zero padding makes names sort in version order while the numbers fit their widths. Major 1,
    // minor 0, patch 11, build 0 gives release-001.00000.00011.00000000.
    return QStringLiteral("release-%1.%2.%3.%4")
        .arg(utils::versionMajor(version), 3, 10, QLatin1Char('0'))
        .arg(utils::versionMinor(version), 5, 10, QLatin1Char('0'))
        .arg(utils::versionPatch(version), 5, 10, QLatin1Char('0'))
        .arg(utils::versionBuild(version), 8, 10, QLatin1Char('0'));
}

bool ReleasePublisher::fail(const QString &text)
{
    m_error = text;
    return false;
}

bool ReleasePublisher::publish(const QString &releaseDirectory, utils::Version version, bool breakpoint)
{
    m_error.clear();
    m_written.clear();
    if (version == 0)
        return fail(QStringLiteral("Invalid version: give three or four numbers, such as 1.0.11"));
    if (utils::Signature::publicKeyOf(m_secretKey).isEmpty())
        return fail(QStringLiteral("Invalid secret key"));
    if (!QFileInfo(releaseDirectory).isDir())
        return fail(QStringLiteral("Release folder not found: %1").arg(releaseDirectory));
    if (!QDir().mkpath(m_serverDirectory))
        return fail(QStringLiteral("Couldn't create server folder: %1").arg(m_serverDirectory));

    const QDir server(m_serverDirectory);
    QDomDocument releaseList;
    if (!loadReleaseList(&releaseList))
        return false;
    std::optional<ReleaseMetadata> previous;
    if (!loadMetadata(&previous))
        return false;
    const QString versionText = utils::versionToString(version, utils::versionBuild(version) != 0);
    QDomElement root = releaseList.documentElement();
    QDomElement following; // the first release listed after this one
    for (QDomElement e = root.firstChildElement(QStringLiteral("update")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("update"))) {
        const utils::Version listed = utils::versionFromString(e.attribute(QStringLiteral("version")));
        if (listed == version)
            return fail(QStringLiteral("Version %1 is already published").arg(versionText));
        if (listed > version && following.isNull())
            following = e;
    }

    const QString base = baseName(version);
    const QString indexName = base + QStringLiteral(".xml");
    const QString bundleName = base + QStringLiteral(".update");
    for (const QString &name : {indexName, bundleName}) {
        if (QFileInfo::exists(server.filePath(name)) || QFileInfo(server.filePath(name)).isSymLink())
            return fail(QStringLiteral("File already exists: %1").arg(server.filePath(name)));
    }

    QDomDocument index;
    index.appendChild(
        index.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement indexRoot = index.createElement(QStringLiteral("index"));
    index.appendChild(indexRoot);
    if (!indexDirectory(releaseDirectory, index, indexRoot))
        return false;

    // From here on files are written; a failure removes what this run wrote.
    const auto rollBack = [&](const QString &text) {
        for (const QString &name : qAsConst(m_written))
            QFile::remove(server.filePath(name));
        m_written.clear();
        return fail(text);
    };

    {
        utils::BundleFile bundle(server.filePath(bundleName), utils::BundleFile::WriteOnly);
        m_written << bundleName;
        bundle.setCompression(m_compression);
        if (!bundle.isOpen() || !bundle.addTree(releaseDirectory) || !bundle.flush())
            return rollBack(QStringLiteral("Couldn't write the package (the log above says why)"));
    }
    m_written << indexName;
    if (!writeBytes(server.filePath(indexName), index.toByteArray(2)))
        return rollBack(QStringLiteral("Couldn't write the release index"));

    QDomElement update = releaseList.createElement(QStringLiteral("update"));
    update.setAttribute(QStringLiteral("version"), versionText);
    if (breakpoint)
        update.setAttribute(QStringLiteral("breakpoint"), QStringLiteral("true"));
    for (const auto &[tag, text] : {std::pair<QString, QString>(QStringLiteral("index"), indexName),
                                    std::pair<QString, QString>(QStringLiteral("bundle"), bundleName)}) {
        QDomElement child = releaseList.createElement(tag);
        child.appendChild(releaseList.createTextNode(text));
        update.appendChild(child);
    }
    if (following.isNull())
        root.appendChild(update);
    else
        root.insertBefore(update, following);

    if (!signFile(bundleName) || !signFile(indexName))
        return rollBack(m_error);

    // The release list, then the metadata last: until the metadata names the
    // release, clients don't take it. Each document and its signature are made
    // in memory and written back to back.
    const QString listPath = server.filePath(QLatin1String(ReleaseListName));
    const QByteArray previousList = QFile::exists(listPath) ? readBytes(listPath) : QByteArray();
    const QByteArray previousListSignature =
        QFile::exists(listPath) ? readBytes(utils::Signature::signaturePath(listPath)) : QByteArray();
    if (!writeSigned(QLatin1String(ReleaseListName), releaseList.toByteArray(2)))
        return rollBack(m_error);
    QList<ReleaseMetadata::Entry> entries;
    const bool written = describeReleases(releaseList, previous, &entries)
        && writeSigned(QLatin1String(ReleaseMetadata::FileName),
                       ReleaseMetadata(nextSerial(previous), expiry(), entries).toXml());
    if (!written) {
        if (previousList.isEmpty()) {
            QFile::remove(listPath);
            QFile::remove(utils::Signature::signaturePath(listPath));
        } else {
            writeBytes(listPath, previousList);
            writeBytes(utils::Signature::signaturePath(listPath), previousListSignature);
        }
        return rollBack(m_error);
    }
    m_written << QLatin1String(ReleaseListName) << QLatin1String(ReleaseListName) + QStringLiteral(".sig")
              << QLatin1String(ReleaseMetadata::FileName)
              << QLatin1String(ReleaseMetadata::FileName) + QStringLiteral(".sig");
    return true;
}

bool ReleasePublisher::refresh()
{
    m_error.clear();
    m_written.clear();
    if (utils::Signature::publicKeyOf(m_secretKey).isEmpty())
        return fail(QStringLiteral("Invalid secret key"));
    std::optional<ReleaseMetadata> previous;
    if (!loadMetadata(&previous))
        return false;
    if (!previous)
        return fail(QStringLiteral("No %1 in %2 to refresh; publish a release first")
                        .arg(QLatin1String(ReleaseMetadata::FileName), m_serverDirectory));
    // Only what was signed before is signed again: a file changed since is a
    // reason to look at the server, not to bless it.
    const QDir server(m_serverDirectory);
    const QList<ReleaseMetadata::Entry> entries = previous->entries();
    for (const ReleaseMetadata::Entry &entry : entries) {
        const auto onDisk = ReleaseMetadata::entryOf(server.filePath(entry.name), entry.version);
        if (!onDisk || !(*onDisk == entry))
            return fail(QStringLiteral("%1 does not match %2; not refreshing")
                            .arg(server.filePath(entry.name), QLatin1String(ReleaseMetadata::FileName)));
    }
    if (!writeSigned(QLatin1String(ReleaseMetadata::FileName),
                     ReleaseMetadata(nextSerial(previous), expiry(), entries).toXml()))
        return false;
    m_written << QLatin1String(ReleaseMetadata::FileName)
              << QLatin1String(ReleaseMetadata::FileName) + QStringLiteral(".sig");
    return true;
}

bool ReleasePublisher::writeSigned(const QString &name, const QByteArray &content)
{
    const QString path = QDir(m_serverDirectory).filePath(name);
    const QString signaturePath = utils::Signature::signaturePath(path);
    const bool existed = QFile::exists(path);
    const QByteArray previous = existed ? readBytes(path) : QByteArray();
    const QByteArray previousSignature = existed ? readBytes(signaturePath) : QByteArray();
    const QByteArray signature = utils::Signature::sign(content, m_secretKey).toBase64() + '\n';
    if (writeBytes(path, content) && writeBytes(signaturePath, signature))
        return true;
    if (existed) {
        writeBytes(path, previous); // and its old signature still matches it
        writeBytes(signaturePath, previousSignature);
    } else {
        QFile::remove(path);
        QFile::remove(signaturePath);
    }
    return fail(QStringLiteral("Couldn't write %1 and its signature").arg(path));
}

bool ReleasePublisher::loadMetadata(std::optional<ReleaseMetadata> *metadata)
{
    const QString path = QDir(m_serverDirectory).filePath(QLatin1String(ReleaseMetadata::FileName));
    metadata->reset();
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return true;
    const QString publicKey = QString::fromLatin1(utils::Signature::publicKeyOf(m_secretKey).toBase64());
    if (!utils::Signature::verifyFile(path, publicKey))
        return fail(QStringLiteral("%1 does not carry a valid signature of this key; not changing it").arg(path));
    *metadata = ReleaseMetadata::parse(readBytes(path));
    if (!*metadata)
        return fail(QStringLiteral("%1 is not valid metadata; not changing it").arg(path));
    if ((*metadata)->serial() == std::numeric_limits<quint64>::max())
        return fail(QStringLiteral("%1 has the highest serial there is").arg(path));
    return true;
}

bool ReleasePublisher::describeReleases(const QDomDocument &releaseList, const std::optional<ReleaseMetadata> &previous,
                                        QList<ReleaseMetadata::Entry> *entries)
{
    const QDir server(m_serverDirectory);
    const QString publicKey = QString::fromLatin1(utils::Signature::publicKeyOf(m_secretKey).toBase64());
    const auto list = ReleaseMetadata::entryOf(server.filePath(QLatin1String(ReleaseListName)));
    if (!list)
        return fail(QStringLiteral("Couldn't read %1").arg(server.filePath(QLatin1String(ReleaseListName))));
    entries->append(*list);
    const QDomElement root = releaseList.documentElement();
    for (QDomElement e = root.firstChildElement(QStringLiteral("update")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("update"))) {
        const utils::Version version = utils::versionFromString(e.attribute(QStringLiteral("version")));
        for (const QString &tag : {QStringLiteral("index"), QStringLiteral("bundle")}) {
            const QString name = e.firstChildElement(tag).text();
            if (name.isEmpty())
                continue;
            if (version == 0 || !utils::BundleFile::isValidEntryName(name))
                return fail(QStringLiteral("%1 lists a release that cannot be described: %2")
                                .arg(QLatin1String(ReleaseListName), name));
            const ReleaseMetadata::Entry *known = previous ? previous->find(name) : nullptr;
            if (known && known->version != version)
                return fail(QStringLiteral("%1 lists %2 for another version than %3 does")
                                .arg(QLatin1String(ReleaseListName), name, QLatin1String(ReleaseMetadata::FileName)));
            if (known) {
                entries->append(*known);
                continue;
            }
            // Published before the server had metadata, or just now: the file
            // itself, when it carries our signature.
            const QString path = server.filePath(name);
            const auto entry = ReleaseMetadata::entryOf(path, version);
            if (!entry || !utils::Signature::verifyFile(path, publicKey))
                return fail(QStringLiteral("%1 does not carry a valid signature of this key").arg(path));
            entries->append(*entry);
        }
    }
    return true;
}

quint64 ReleasePublisher::nextSerial(const std::optional<ReleaseMetadata> &previous)
{
    return previous ? previous->serial() + 1 : 1;
}

QDateTime ReleasePublisher::expiry() const
{
    return QDateTime::currentDateTimeUtc().addDays(m_expiresInDays);
}

// Fills the document with the current list, or with an empty "updates" root when there is none
// yet, so the first release needs no special case in publish().
bool ReleasePublisher::loadReleaseList(QDomDocument *document)
{
    const QString path = QDir(m_serverDirectory).filePath(QLatin1String(ReleaseListName));
    if (!QFileInfo::exists(path)) {
        document->appendChild(document->createProcessingInstruction(
            QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
        document->appendChild(document->createElement(QStringLiteral("updates")));
        return true;
    }
    // The public half is derived from the signing key, so a list signed with another key is
    // refused rather than signed anew with this one. The check comes before parsing.
    const QString publicKey = QString::fromLatin1(utils::Signature::publicKeyOf(m_secretKey).toBase64());
    if (!utils::Signature::verifyFile(path, publicKey))
        return fail(QStringLiteral("%1 does not carry a valid signature of this key; not changing it").arg(path));
    QFile file(path);
    QString message;
    int line = 0;
    if (!file.open(QIODevice::ReadOnly) || !document->setContent(&file, &message, &line))
        return fail(QStringLiteral("Couldn't read %1: %2 (line %3)").arg(path, message).arg(line));
    if (document->documentElement().isNull())
        return fail(QStringLiteral("%1 has no root element").arg(path));
    return true;
}

bool ReleasePublisher::indexDirectory(const QString &directory, QDomDocument &document, QDomElement &element)
{
    QFileInfoList infos = QDir(directory).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(infos.begin(), infos.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
    for (const QFileInfo &info : qAsConst(infos)) {
        const QString name = info.fileName();
        if (!utils::BundleFile::isValidEntryName(name))
            return fail(QStringLiteral("A file name the package cannot hold: %1").arg(info.filePath()));
        if (info.isSymLink())
            return fail(QStringLiteral("Symbolic links cannot be published: %1").arg(info.filePath()));
        if (info.isDir()) {
            QDomElement child = document.createElement(QStringLiteral("dir"));
            child.setAttribute(QStringLiteral("name"), name);
            element.appendChild(child);
            if (!indexDirectory(info.filePath(), document, child))
                return false;
            continue;
        }
        if (!info.isFile())
            return fail(QStringLiteral("Neither a file nor a folder: %1").arg(info.filePath()));
        // The index's sizes are read as 32-bit signed numbers.
        if (info.size() > std::numeric_limits<qint32>::max())
            return fail(QStringLiteral("File too large for the release index: %1").arg(info.filePath()));

        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Couldn't read %1").arg(info.filePath()));
        QCryptographicHash md5(QCryptographicHash::Md5);
        QCryptographicHash sha256(QCryptographicHash::Sha256);
        qint64 size = 0;
        while (!file.atEnd()) {
            const QByteArray block = file.read(1024 * 1024);
            if (block.isEmpty())
                return fail(QStringLiteral("Couldn't read %1").arg(info.filePath()));
            md5.addData(block);
            sha256.addData(block);
            size += block.size();
        }
        QDomElement child = document.createElement(QStringLiteral("file"));
        child.setAttribute(QStringLiteral("name"), name);
        child.setAttribute(QStringLiteral("size"), QString::number(size));
        child.setAttribute(QStringLiteral("checksum"), QString::fromLatin1(md5.result().toHex()));
        child.setAttribute(QStringLiteral("sha256"), QString::fromLatin1(sha256.result().toHex()));
        // The permission bits in octal, never writable by group or others.
        struct stat st;
        if (::fstat(file.handle(), &st) != 0)
            return fail(QStringLiteral("Couldn't read %1").arg(info.filePath()));
        child.setAttribute(QStringLiteral("mode"), QString::number(st.st_mode & 0755, 8));
        element.appendChild(child);
    }
    return true;
}

bool ReleasePublisher::signFile(const QString &name)
{
    QString error;
    const QString path = QDir(m_serverDirectory).filePath(name);
    // Recorded before signing, so a partly written signature is removed when publish() rolls back;
    // this method deletes nothing itself.
    m_written << name + QStringLiteral(".sig");
    if (!utils::Signature::signFile(path, m_secretKey, &error))
        return fail(error);
    return true;
}
