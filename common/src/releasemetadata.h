#pragma once

// The update server's signed metadata: which files a publish made, how long
// each is, their SHA-256 and the release each belongs to.

#include "common/version.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

/// "metadata.xml", written by the release tool after every other file of a
/// publish and signed like them ("metadata.xml.sig"). It binds each published
/// file's name to its length, SHA-256 and version, so that a signed file served
/// under another name, a shortened or lengthened file, or a release list that
/// mixes files of several releases is refused. Its serial grows by one with
/// every publish or refresh, and it expires: a client refuses a serial below
/// the highest it has seen (no rollback to an older list) and a document past
/// its expiry (no list frozen in time).
///
///   <metadata serial="4" expires="2030-01-31T12:00:00Z">
///     <file name="updates.xml" length="412" sha256="..."/>
///     <file name="release-001.00000.00011.00000000.xml" length="..." sha256="..." version="1.0.11"/>
///     <file name="release-001.00000.00011.00000000.update" length="..." sha256="..." version="1.0.11"/>
///   </metadata>
///
/// Reading is strict and all or nothing: a serial of at least 1, an expiry in
/// UTC ("Z"), one "updates.xml" entry without a version, every other entry with
/// a version; names single plain path components, each once; lengths
/// non-negative decimal integers; SHA-256 as 64 hexadecimal digits. Anything
/// else in the document (another element, an unknown attribute) refuses it.
class ReleaseMetadata
{
public:
    static const char FileName[];        ///< "metadata.xml"
    static const char ReleaseListName[]; ///< "updates.xml"

    struct Entry
    {
        QString name;
        qint64 length = 0;
        QByteArray sha256;          ///< raw 32 bytes
        utils::Version version = 0; ///< 0 for updates.xml

        bool operator==(const Entry &other) const
        {
            return name == other.name && length == other.length && sha256 == other.sha256 && version == other.version;
        }
    };

    ReleaseMetadata() = default;
    ReleaseMetadata(quint64 serial, const QDateTime &expires, const QList<Entry> &entries);

    /// The document, or nothing when it is not a valid one (logged at debug level).
    static std::optional<ReleaseMetadata> parse(const QByteArray &xml);
    /// The document as the release tool writes it; the expiry to the second, in UTC.
    QByteArray toXml() const;

    /// The entry for a file on disk: its file name, length and SHA-256, with
    /// `version`; nothing when it cannot be read.
    static std::optional<Entry> entryOf(const QString &path, utils::Version version = 0);

    quint64 serial() const { return m_serial; }
    QDateTime expires() const { return m_expires; }
    QList<Entry> entries() const { return m_entries; }
    /// The entry named `name`, or null.
    const Entry *find(const QString &name) const;

private:
    quint64 m_serial = 0;
    QDateTime m_expires;
    QList<Entry> m_entries;
};
