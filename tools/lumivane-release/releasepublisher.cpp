/*
 * Publishes a release folder into the server folder as a package, an index of its files,
 * signatures for both, and an entry in the signed release list. Everything that can be checked
 * first is checked first: publish() loads the list, finds the new entry's place and builds the
 * index in memory before it writes a release file. From then on m_written names the files to
 * delete if a step fails, and on success it becomes the report of what was written. Helpers leave
 * their message in m_error through fail() and return false, so callers only pass the false on.
 */
#include "releasepublisher.h"

#include "common/signature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <limits>

namespace {

const char ReleaseListName[] = "updates.xml";

// QSaveFile writes to a temporary file and puts it in place on commit, so a failure before that
// leaves an existing file at the path as it was.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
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
    // 0 stands for a version text that could not be parsed, so it can never be published.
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
    const QString versionText = utils::versionToString(version, utils::versionBuild(version) != 0);
    QDomElement root = releaseList.documentElement();
    QDomElement following; // the first release listed after this one
    // The loop runs to the end even after a later release is found, because a duplicate may still
    // follow. With 1.0.9 and 1.0.12 listed, publishing 1.0.11 sets following to 1.0.12.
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
    // A leftover package or index stops the run here, so rolling back those two names cannot
    // delete files that were there before.
    for (const QString &name : {indexName, bundleName}) {
        if (QFileInfo::exists(server.filePath(name)) || QFileInfo(server.filePath(name)).isSymLink())
            return fail(QStringLiteral("File already exists: %1").arg(server.filePath(name)));
    }

    QDomDocument index;
    index.appendChild(
        index.createProcessingInstruction(QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement indexRoot = index.createElement(QStringLiteral("index"));
    index.appendChild(indexRoot);
    // Reading the whole folder now means an unreadable or unsupported entry ends the run while
    // there is still nothing to roll back.
    if (!indexDirectory(releaseDirectory, index, indexRoot))
        return false;

    // From here on files are written; a failure removes what this run wrote.
    const auto rollBack = [&](const QString &text) {
        // The release list is not in m_written at this point, so it is never deleted here; its own
        // undo is further down.
        for (const QString &name : qAsConst(m_written))
            QFile::remove(server.filePath(name));
        m_written.clear();
        return fail(text);
    };

    {
        // The block ends the bundle object's life before the package is signed below.
        utils::BundleFile bundle(server.filePath(bundleName), utils::BundleFile::WriteOnly);
        // The name is recorded before the outcome is known, so a half-written package is removed
        // too.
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
    // Adds two children holding plain file names, relative to the server folder: the index first,
    // then the bundle.
    for (const auto &[tag, text] : {std::pair<QString, QString>(QStringLiteral("index"), indexName),
                                    std::pair<QString, QString>(QStringLiteral("bundle"), bundleName)}) {
        QDomElement child = releaseList.createElement(tag);
        child.appendChild(releaseList.createTextNode(text));
        update.appendChild(child);
    }
    // Inserting before the first higher version keeps an ascending list ascending; with none
    // higher, the new release goes last.
    if (following.isNull())
        root.appendChild(update);
    else
        root.insertBefore(update, following);

    // Signing comes after both files are complete, since a signature covers the exact bytes on
    // disk. signFile() has already set m_error, which rollBack passes on.
    if (!signFile(bundleName) || !signFile(indexName))
        return rollBack(m_error);

    // The release list last: until it names the release, clients don't see it.
    // The list and its signature are made in memory, so the two files are
    // written back to back.
    const QString listPath = server.filePath(QLatin1String(ReleaseListName));
    // Kept so the old list can be put back if the new signature cannot be written.
    QByteArray previousList;
    if (QFile::exists(listPath)) {
        QFile file(listPath);
        if (!file.open(QIODevice::ReadOnly))
            return rollBack(QStringLiteral("Couldn't read %1").arg(listPath));
        previousList = file.readAll();
    }
    // Serialised once: the same bytes are signed and written, so the signature matches the file.
    const QByteArray list = releaseList.toByteArray(2);
    const QByteArray signature = utils::Signature::sign(list, m_secretKey).toBase64() + '\n';
    if (!writeBytes(listPath, list))
        return rollBack(QStringLiteral("Couldn't write %1").arg(listPath));
    if (!writeBytes(utils::Signature::signaturePath(listPath), signature)) {
        // Empty means there was no list before, so the new one is removed. Left without a matching
        // signature, it would make loadReleaseList() refuse the next run.
        if (previousList.isEmpty())
            QFile::remove(listPath);
        else
            writeBytes(listPath, previousList); // its old signature still matches it
        return rollBack(QStringLiteral("Couldn't write %1").arg(utils::Signature::signaturePath(listPath)));
    }
    // Added only once both are in place, so these names serve the report and never the rollback.
    m_written << QLatin1String(ReleaseListName) << QLatin1String(ReleaseListName) + QStringLiteral(".sig");
    return true;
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

// Calls itself for each subfolder, so the element tree mirrors the folder tree. The first problem
// at any depth ends the whole walk with its message in m_error.
bool ReleasePublisher::indexDirectory(const QString &directory, QDomDocument &document, QDomElement &element)
{
    // Hidden and System bring in dot files and special files, so an entry that cannot be published
    // causes an error below instead of being left out silently.
    QFileInfoList infos = QDir(directory).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Plain comparison of character codes, independent of locale ("B" comes before "a"), so the
    // same folder gives the same index order.
    std::sort(infos.begin(), infos.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
    for (const QFileInfo &info : qAsConst(infos)) {
        const QString name = info.fileName();
        if (!utils::BundleFile::isValidEntryName(name))
            return fail(QStringLiteral("A file name the package cannot hold: %1").arg(info.filePath()));
        // Must come before isDir() and isFile(), which follow links and would treat a link as its
        // target.
        if (info.isSymLink())
            return fail(QStringLiteral("Symbolic links cannot be published: %1").arg(info.filePath()));
        if (info.isDir()) {
            QDomElement child = document.createElement(QStringLiteral("dir"));
            child.setAttribute(QStringLiteral("name"), name);
            element.appendChild(child);
            // child is a handle to the node already appended, so what the nested call adds appears
            // in the document.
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
        // Counts the bytes actually hashed, so the recorded size and both digests describe the
        // same data.
        qint64 size = 0;
        // Reads blocks of up to 1 MiB, so a 2.5 MiB file takes three rounds. An empty block before
        // the end means a read error; an empty file skips the loop and is listed with size 0.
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
        // "checksum" holds the MD5 digest as 32 hex digits; the SHA-256 digest has its own
        // attribute with 64.
        child.setAttribute(QStringLiteral("checksum"), QString::fromLatin1(md5.result().toHex()));
        child.setAttribute(QStringLiteral("sha256"), QString::fromLatin1(sha256.result().toHex()));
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
