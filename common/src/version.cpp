/*
 * Packs dotted version text into one integer and unpacks it again, and registers the version types
 * with Qt's meta-type system under fixed names.
 */
#include "common/version.h"

#include <QStringList>

namespace utils {

QString versionToString(Version version, bool withBuild)
{
    QString text =
        QStringLiteral("%1.%2.%3").arg(versionMajor(version)).arg(versionMinor(version)).arg(versionPatch(version));
    if (withBuild)
        text += QStringLiteral(".%1").arg(versionBuild(version));
    return text;
}

Version versionFromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // Three parts leave the build at 0; any count other than three or four gives 0.
    if (parts.size() != 3 && parts.size() != 4)
        return 0;
    quint64 number[4] = {0, 0, 0, 0};
    for (int i = 0; i < parts.size(); ++i)
        number[i] = parts.at(i).toULongLong(); // 0 when not a number
    // Deliberately unmasked: an out-of-range part spills into the next field.
    const quint64 release = (((number[0] << 16) + number[1]) << 16) + number[2];
    // The build sits in the low 24 bits, so "1.0.0" becomes 1 << 56.
    return (release << 24) + number[3];
}

void registerVersionMetaTypes()
{
    qRegisterMetaType<Version>("utils::Version");
    qRegisterMetaType<VersionList>("utils::VersionList");
    qRegisterMetaType<VersionList>("QList<utils::Version>");
}

} // namespace utils
