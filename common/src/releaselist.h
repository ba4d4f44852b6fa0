#pragma once

// Internal to the updates loader: what the update server's release list says.

#include "common/version.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

/// The release list ("updates.xml") as the server publishes it: below the root,
/// one "update" element per release with its "version", an optional
/// "breakpoint" and the file names of its "index" and "bundle" (the first
/// elements of those names anywhere below it). Names are kept as written; they
/// are checked when a client walks the list (select()).
class ReleaseList
{
public:
    struct Release
    {
        utils::Version version = 0; ///< 0 when the attribute is not a version
        QString index;              ///< the release index's file name; empty when not given
        QString bundle;             ///< the package's file name; empty when not given
        bool breakpoint = false;    ///< a client must install this release before any later one
    };

    /// What a client of one version fetches, in the order of the list.
    struct Selection
    {
        utils::VersionList versions; ///< of every release walked
        QStringList files;           ///< index and package of each newer release, and the installed one's index
        QString currentIndexName;    ///< the installed release's index; empty when the list has none
    };

    /// Throws Error when `xml` is not an XML document.
    static ReleaseList parse(const QByteArray &xml);

    const QVector<Release> &releases() const { return m_releases; }

    /// Walks the releases up to the first newer one that is a breakpoint. A newer
    /// release counts when it names both files. Throws Error when a release
    /// walked names a file by anything but a single plain path component: the
    /// names become paths in the download and updates folders.
    Selection select(utils::Version current) const;

private:
    QVector<Release> m_releases;
};
