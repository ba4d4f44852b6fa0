#pragma once

// A release index: the files and folders of one release, as the updater reads them.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class QDomElement;

/// The index the release tool writes beside each package ("<release>.xml", and
/// the installed release's as "current.xml"): below the root, a "file" element
/// per file with its "name", "size", MD5 "checksum", "sha256" (both in hex) and
/// "mode" (octal permission bits; indexes older than the attribute lack it),
/// and a "dir" element per folder holding the entries of that folder. Other
/// elements, and anything below a "file", are ignored.
///
/// Every entry is named by a single plain path component (see
/// utils::BundleFile::isValidEntryName()), so a path built from a folder and an
/// entry's name never leaves that folder: an index with any other name is not
/// read at all.
class ReleaseIndex
{
public:
    struct Entry
    {
        enum Kind { File, Directory };

        Kind kind = File;
        QString name;
        qint64 size = 0;                  ///< files: read as a 32-bit number, 0 when it is not one
        QByteArray md5;                   ///< files: the digest; empty when not given
        std::optional<QByteArray> sha256; ///< files: the digest, when the index gives the attribute
        /// files: the permission bits, when the index gives them; only the
        /// read, write and execute bits (at most 0777) are ever kept
        std::optional<uint> mode;
        std::vector<Entry> children; ///< folders: their entries, in index order
    };

    enum class Status {
        Valid,
        NotXml,      ///< the text is not an XML document
        InvalidName, ///< an entry's name is not a single plain path component
    };

    /// Reads an index from its text; `index` (may be null) receives it when valid.
    static Status parse(const QByteArray &xml, ReleaseIndex *index);
    /// Reads the entries below `root` (an index's root element, or a "dir");
    /// nothing when any name is invalid.
    static std::optional<ReleaseIndex> fromElement(const QDomElement &root);

    const std::vector<Entry> &entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};
