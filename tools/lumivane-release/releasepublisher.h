#pragma once

// Publishing one release into an update server's folder.

#include "common/bundlefile.h"
#include "common/version.h"

#include <QByteArray>
#include <QDomDocument>
#include <QString>

/// Writes into the server folder, for a folder of release files and a version:
/// the package "<base>.update" holding the files, the release index
/// "<base>.xml" (names, sizes, MD5 and SHA-256 per file), and the release added
/// to "updates.xml"; then signs the package, the index and "updates.xml" (a
/// "<file>.sig" beside each). <base> is "release-" and the version with fixed
/// widths per field, so that name order is version order.
///
/// An existing "updates.xml" must carry a valid signature of the same key,
/// and the version must not be listed yet. Nothing in the server folder
/// changes when a check fails.
class ReleasePublisher
{
public:
    ReleasePublisher(const QString &serverDirectory, const QByteArray &secretKey);

    void setCompression(utils::BundleFile::Compression compression) { m_compression = compression; }

    /// False with errorString() on failure.
    bool publish(const QString &releaseDirectory, utils::Version version, bool breakpoint);

    QString errorString() const { return m_error; }
    /// The files written by the last publish(), relative to the server folder.
    QStringList writtenFiles() const { return m_written; }

    /// "release-001.00000.00011.00000000" for 1.0.11.
    static QString baseName(utils::Version version);

private:
    bool loadReleaseList(QDomDocument *document);
    bool indexDirectory(const QString &directory, QDomDocument &document, QDomElement &element);
    bool signFile(const QString &name);
    bool fail(const QString &text);

    QString m_serverDirectory;
    QByteArray m_secretKey;
    utils::BundleFile::Compression m_compression = utils::BundleFile::DefaultCompression;
    QString m_error;
    QStringList m_written;
};
