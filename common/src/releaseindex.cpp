// A release index: reading it into entries whose names are safe to join to a folder.

#include "common/releaseindex.h"

#include "common/bundlefile.h"

#include <QDomDocument>
#include <QDomElement>

namespace {

/// Appends the "file" and "dir" entries below `element` to `entries`; false at
/// the first invalid name.
bool readEntries(const QDomElement &element, std::vector<ReleaseIndex::Entry> *entries)
{
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const bool isDirectory = child.tagName() == QLatin1String("dir");
        if (!isDirectory && child.tagName() != QLatin1String("file"))
            continue;
        ReleaseIndex::Entry entry;
        entry.name = child.attribute(QStringLiteral("name"));
        if (!utils::BundleFile::isValidEntryName(entry.name))
            return false;
        if (isDirectory) {
            entry.kind = ReleaseIndex::Entry::Directory;
            if (!readEntries(child, &entry.children))
                return false;
        } else {
            entry.kind = ReleaseIndex::Entry::File;
            // The release tool refuses files the 32-bit number cannot hold.
            entry.size = child.attribute(QStringLiteral("size")).toInt();
            entry.md5 = QByteArray::fromHex(child.attribute(QStringLiteral("checksum")).toLatin1());
            if (child.hasAttribute(QStringLiteral("sha256")))
                entry.sha256 = QByteArray::fromHex(child.attribute(QStringLiteral("sha256")).toLatin1());
            // Octal; set-user-ID and the like never come from a download.
            bool octal = false;
            const uint mode = child.attribute(QStringLiteral("mode")).toUInt(&octal, 8);
            if (octal)
                entry.mode = mode & 0777;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

} // namespace

ReleaseIndex::Status ReleaseIndex::parse(const QByteArray &xml, ReleaseIndex *index)
{
    QDomDocument document;
    if (!document.setContent(xml))
        return Status::NotXml;
    std::optional<ReleaseIndex> read = fromElement(document.documentElement());
    if (!read)
        return Status::InvalidName;
    if (index)
        *index = std::move(*read);
    return Status::Valid;
}

std::optional<ReleaseIndex> ReleaseIndex::fromElement(const QDomElement &root)
{
    ReleaseIndex index;
    if (!readEntries(root, &index.m_entries))
        return std::nullopt;
    return index;
}
