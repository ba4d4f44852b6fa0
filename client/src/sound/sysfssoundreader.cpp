// The walk through sysfs from a class entry up to its USB device.

#include "sound/sysfssoundreader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace sound {

namespace {

/// The value of `key` in a uevent file ("KEY=value" lines).
QString ueventValue(const QString &folder, const QByteArray &key)
{
    QFile file(folder + QStringLiteral("/uevent"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray prefix = key + '=';
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size())).trimmed();
    }
    return {};
}

/// The last part of the path a folder's "subsystem" link leads to.
QString subsystemOf(const QString &folder)
{
    const QFileInfo link(folder + QStringLiteral("/subsystem"));
    if (!link.isSymLink())
        return {};
    return QFileInfo(link.symLinkTarget()).fileName();
}

} // namespace

SysfsSoundReader::SysfsSoundReader(QString root)
    : m_root(std::move(root))
    , m_devicesRoot(QFileInfo(m_root + QStringLiteral("/devices")).canonicalFilePath())
{}

QString SysfsSoundReader::usbDeviceOf(const QString &classEntry) const
{
    if (m_devicesRoot.isEmpty())
        return {};
    // canonicalFilePath resolves every link on the way, as the kernel's
    // relative links ("../../../1-2:1.0") are meant to be read.
    QString folder = QFileInfo(classEntry + QStringLiteral("/device")).canonicalFilePath();
    while (!folder.isEmpty() && folder.startsWith(m_devicesRoot + QLatin1Char('/'))) {
        if (subsystemOf(folder) == QLatin1String("usb")
            && ueventValue(folder, "DEVTYPE") == QLatin1String("usb_device"))
            return folder.mid(QFileInfo(m_root).canonicalFilePath().size() + 1);
        folder = QFileInfo(folder).path();
    }
    return {};
}

std::optional<VideoNodeRecord> SysfsSoundReader::videoNode(const QString &node) const
{
    const QString name = QFileInfo(node).fileName();
    if (name.isEmpty())
        return std::nullopt;
    const QString entry = m_root + QStringLiteral("/class/video4linux/") + name;
    if (!QFileInfo::exists(entry))
        return std::nullopt;
    return VideoNodeRecord{name, usbDeviceOf(entry)};
}

std::vector<SoundCardRecord> SysfsSoundReader::cards() const
{
    static const QRegularExpression cardName(QStringLiteral("^card(\\d+)$"));
    std::vector<SoundCardRecord> result;
    const QString classFolder = m_root + QStringLiteral("/class/sound");
    const QStringList entries = QDir(classFolder).entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        const QRegularExpressionMatch match = cardName.match(entry);
        if (!match.hasMatch())
            continue;
        const QString path = classFolder + QLatin1Char('/') + entry;
        SoundCardRecord card;
        card.number = match.captured(1).toInt();
        QFile id(path + QStringLiteral("/id"));
        if (id.open(QIODevice::ReadOnly))
            card.id = QString::fromUtf8(id.readAll()).trimmed();
        card.usbDevice = usbDeviceOf(path);
        result.push_back(card);
    }
    std::sort(result.begin(), result.end(),
              [](const SoundCardRecord &a, const SoundCardRecord &b) { return a.number < b.number; });
    return result;
}

} // namespace sound
