// The update server's signed metadata: reading it strictly, writing it.

#include "releasemetadata.h"

#include "common/bundlefile.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>

const char ReleaseMetadata::FileName[] = "metadata.xml";
const char ReleaseMetadata::ReleaseListName[] = "updates.xml";

namespace {

const QString RootTag = QStringLiteral("metadata");
const QString FileTag = QStringLiteral("file");
const QString SerialAttribute = QStringLiteral("serial");
const QString ExpiresAttribute = QStringLiteral("expires");
const QString NameAttribute = QStringLiteral("name");
const QString LengthAttribute = QStringLiteral("length");
const QString Sha256Attribute = QStringLiteral("sha256");
const QString VersionAttribute = QStringLiteral("version");
const QString DateTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ssZ");

/// Decimal digits only (no sign, no space), within `limit`.
std::optional<quint64> readNumber(const QString &text, quint64 limit)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    if (!ok || value > limit)
        return std::nullopt;
    return value;
}

/// "YYYY-MM-DDTHH:MM:SSZ".
QDateTime readDateTime(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$"));
    if (!form.match(text).hasMatch())
        return QDateTime();
    QDateTime value = QDateTime::fromString(text, Qt::ISODate);
    return value.isValid() ? value.toUTC() : QDateTime();
}

utils::Version readVersion(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9]{1,5}(\\.[0-9]{1,8}){2,3}$"));
    return form.match(text).hasMatch() ? utils::versionFromString(text) : 0;
}

/// No attribute but the ones named.
bool hasOnlyAttributes(const QDomElement &element, const QStringList &allowed)
{
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        if (!allowed.contains(attributes.item(i).nodeName()))
            return false;
    }
    return true;
}

std::optional<ReleaseMetadata::Entry> readEntry(const QDomElement &element)
{
    if (element.tagName() != FileTag
        || !hasOnlyAttributes(element, {NameAttribute, LengthAttribute, Sha256Attribute, VersionAttribute})
        || element.hasChildNodes())
        return std::nullopt;
    ReleaseMetadata::Entry entry;
    entry.name = element.attribute(NameAttribute);
    if (!utils::BundleFile::isValidEntryName(entry.name))
        return std::nullopt;
    const auto length = readNumber(element.attribute(LengthAttribute), std::numeric_limits<qint64>::max());
    if (!length)
        return std::nullopt;
    entry.length = qint64(*length);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString sha256 = element.attribute(Sha256Attribute);
    if (!hex.match(sha256).hasMatch())
        return std::nullopt;
    entry.sha256 = QByteArray::fromHex(sha256.toLatin1());

    const bool isReleaseList = entry.name == QLatin1String(ReleaseMetadata::ReleaseListName);
    if (element.hasAttribute(VersionAttribute) == isReleaseList)
        return std::nullopt; // the release list has no version, every other file one
    if (!isReleaseList) {
        entry.version = readVersion(element.attribute(VersionAttribute));
        if (entry.version == 0)
            return std::nullopt;
    }
    return entry;
}

std::optional<ReleaseMetadata> refuse(const char *why)
{
    qDebug() << "ReleaseMetadata: Invalid metadata:" << why;
    return std::nullopt;
}

} // namespace

ReleaseMetadata::ReleaseMetadata(quint64 serial, const QDateTime &expires, const QList<Entry> &entries)
    : m_serial(serial)
    , m_expires(expires.toUTC())
    , m_entries(entries)
{}

std::optional<ReleaseMetadata> ReleaseMetadata::parse(const QByteArray &xml)
{
    QDomDocument document;
    if (!document.setContent(xml))
        return refuse("not XML");
    const QDomElement root = document.documentElement();
    if (root.tagName() != RootTag || !hasOnlyAttributes(root, {SerialAttribute, ExpiresAttribute}))
        return refuse("not a metadata document");

    ReleaseMetadata metadata;
    const auto serial = readNumber(root.attribute(SerialAttribute), std::numeric_limits<quint64>::max());
    if (!serial || *serial == 0)
        return refuse("serial");
    metadata.m_serial = *serial;
    metadata.m_expires = readDateTime(root.attribute(ExpiresAttribute));
    if (!metadata.m_expires.isValid())
        return refuse("expiry");

    QSet<QString> names;
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isComment() || (node.isText() && node.nodeValue().trimmed().isEmpty()))
            continue;
        if (!node.isElement())
            return refuse("content other than file elements");
        const std::optional<Entry> entry = readEntry(node.toElement());
        if (!entry)
            return refuse("file entry");
        if (names.contains(entry->name))
            return refuse("file listed twice");
        names.insert(entry->name);
        metadata.m_entries.append(*entry);
    }
    if (!names.contains(QLatin1String(ReleaseListName)))
        return refuse("no release list entry");
    return metadata;
}

QByteArray ReleaseMetadata::toXml() const
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(QStringLiteral("xml"),
                                                              QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(RootTag);
    root.setAttribute(SerialAttribute, QString::number(m_serial));
    root.setAttribute(ExpiresAttribute, m_expires.toUTC().toString(DateTimeFormat));
    document.appendChild(root);
    for (const Entry &entry : m_entries) {
        QDomElement element = document.createElement(FileTag);
        element.setAttribute(NameAttribute, entry.name);
        element.setAttribute(LengthAttribute, QString::number(entry.length));
        element.setAttribute(Sha256Attribute, QString::fromLatin1(entry.sha256.toHex()));
        if (entry.version != 0)
            element.setAttribute(VersionAttribute,
                                 utils::versionToString(entry.version, utils::versionBuild(entry.version) != 0));
        root.appendChild(element);
    }
    return document.toByteArray(2);
}

std::optional<ReleaseMetadata::Entry> ReleaseMetadata::entryOf(const QString &path, utils::Version version)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash sha256(QCryptographicHash::Sha256);
    if (!sha256.addData(&file))
        return std::nullopt;
    Entry entry;
    entry.name = QFileInfo(path).fileName();
    entry.length = file.size();
    entry.sha256 = sha256.result();
    entry.version = version;
    return entry;
}

const ReleaseMetadata::Entry *ReleaseMetadata::find(const QString &name) const
{
    const auto it =
        std::find_if(m_entries.cbegin(), m_entries.cend(), [&](const Entry &entry) { return entry.name == name; });
    return it == m_entries.cend() ? nullptr : &*it;
}
