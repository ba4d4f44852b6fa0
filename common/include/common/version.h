#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace utils {

/// A release number packed into 64 bits: major (bits 56-63), minor (40-55),
/// patch (24-39) and build (0-23). Versions compare as plain integers; 0 means
/// "no version".
using Version = quint64;
using VersionList = QList<Version>;

constexpr Version makeVersion(quint64 major, quint64 minor, quint64 patch, quint64 build = 0)
{
    return (((major << 16 | minor) << 16 | patch) << 24) + build;
}

constexpr int versionMajor(Version v)
{
    return int(v >> 56);
}
constexpr int versionMinor(Version v)
{
    return int((v >> 40) & 0xFFFF);
}
constexpr int versionPatch(Version v)
{
    return int((v >> 24) & 0xFFFF);
}
constexpr int versionBuild(Version v)
{
    return int(v & 0xFFFFFF);
}

/// "major.minor.patch", with ".build" appended when `withBuild` is true.
QString versionToString(Version version, bool withBuild = false);

/// Parses "a.b.c" or "a.b.c.d". Parts are decimal (0 when not a number) and are
/// not masked, so an out-of-range part spills into its neighbour; any other
/// number of parts gives 0.
Version versionFromString(const QString &text);

/// Registers the version types for queued signals.
void registerVersionMetaTypes();

} // namespace utils
