#pragma once

// Publishing one release into an update server's folder.

#include "common/bundlefile.h"
#include "common/version.h"
#include "releasemetadata.h"

#include <QByteArray>
#include <QDateTime>
#include <QDomDocument>
#include <QString>

#include <optional>

/// Writes into the server folder, for a folder of release files and a version:
/// the package "<base>.update" holding the files, the release index
/// "<base>.xml" (names, sizes, MD5 and SHA-256 per file), and the release added
/// to "updates.xml"; then signs the package, the index and "updates.xml" (a
/// "<file>.sig" beside each). <base> is "release-" and the version with fixed
/// widths per field, so that name order is version order.
///
/// Last come "metadata.xml" and its signature: the name, length and SHA-256 of
/// "updates.xml" and of every listed release's index and package, with the
/// release's version, a serial one above the previous metadata's (1 for the
/// first) and an expiry some days ahead. Entries of releases published before
/// are carried over from the previous metadata, so a file changed or renamed on
/// the server since is not blessed again.
///
/// An existing "updates.xml" or "metadata.xml" must carry a valid signature of
/// the same key, and the version must not be listed yet. Nothing in the server
/// folder changes when a check fails.
class ReleasePublisher
{
public:
    ReleasePublisher(const QString &serverDirectory, const QByteArray &secretKey);

    void setCompression(utils::BundleFile::Compression compression) { m_compression = compression; }
    /// Days from now until the metadata written expires (30 unless set).
    void setExpiresIn(int days) { m_expiresInDays = days; }

    /// False with errorString() on failure.
    bool publish(const QString &releaseDirectory, utils::Version version, bool breakpoint);
    /// Signs the metadata again with the next serial and a new expiry; every
    /// file it names must still match it. False with errorString() on failure.
    bool refresh();

    QString errorString() const { return m_error; }
    /// The files written by the last publish(), relative to the server folder.
    QStringList writtenFiles() const { return m_written; }

    /// "release-001.00000.00011.00000000" for 1.0.11.
    static QString baseName(utils::Version version);

private:
    bool loadReleaseList(QDomDocument *document);
    /// The server's signed metadata; an empty optional when there is none yet.
    bool loadMetadata(std::optional<ReleaseMetadata> *metadata);
    /// The metadata of the release list in the server folder: the entries of
    /// `previous` where it has them, else read from the (signature-checked) files.
    bool describeReleases(const QDomDocument &releaseList, const std::optional<ReleaseMetadata> &previous,
                          QList<ReleaseMetadata::Entry> *entries);
    /// Writes "name" and "name.sig" back to back; on failure the previous
    /// content of both is put back (or the new files removed).
    bool writeSigned(const QString &name, const QByteArray &content);
    bool indexDirectory(const QString &directory, QDomDocument &document, QDomElement &element);
    bool signFile(const QString &name);
    static quint64 nextSerial(const std::optional<ReleaseMetadata> &previous);
    QDateTime expiry() const;
    bool fail(const QString &text);

    QString m_serverDirectory;
    QByteArray m_secretKey;
    utils::BundleFile::Compression m_compression = utils::BundleFile::DefaultCompression;
    int m_expiresInDays = 30;
    QString m_error;
    QStringList m_written;
};
