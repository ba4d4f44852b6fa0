// The update server's release list: reading it, and picking what a client fetches.

#include "releaselist.h"

#include "common/bundlefile.h"
#include "common/error.h"
#include "common/utils.h"

#include <QDebug>
#include <QDomDocument>

namespace {

// A missing element gives an empty string: item(0) of an empty list is a null node, whose text is
// empty.
QString firstText(const QDomElement &release, const QString &tag)
{
    return release.elementsByTagName(tag).item(0).toElement().text();
}

// Lets an empty name pass, since it stands for an element that was not given.
void checkFileName(const QString &name)
{
    if (!name.isEmpty() && !utils::BundleFile::isValidEntryName(name)) {
        qDebug() << "UpdatesLoader: Invalid file name in updates index:" << name;
        throw Error(QStringLiteral("Invalid updates index"));
    }
}

} // namespace

ReleaseList ReleaseList::parse(const QByteArray &xml)
{
    QDomDocument document;
    if (!document.setContent(xml))
        throw Error(QStringLiteral("Error processing updates index"));

    ReleaseList list;
    const QString updateTag = QStringLiteral("update");
    for (QDomElement element = document.documentElement().firstChildElement(updateTag); !element.isNull();
         element = element.nextSiblingElement(updateTag)) {
        Release release;
        release.version = utils::versionFromString(element.attribute(QStringLiteral("version")));
        release.index = firstText(element, QStringLiteral("index"));
        release.bundle = firstText(element, QStringLiteral("bundle"));
        release.breakpoint = utils::toBool(element.attribute(QStringLiteral("breakpoint")));
        list.m_releases.append(release);
    }
    return list;
}

ReleaseList::Selection ReleaseList::select(utils::Version current) const
{
    // For a client at 2 and a list of 1, 2, 3 (a breakpoint) and 4, all naming both files,
    // versions becomes 1, 2, 3 and files holds the index of 2, then the index and bundle of 3.
    // Release 4 is left for a later walk.
    Selection selection;
    for (const Release &release : m_releases) {
        selection.versions.append(release.version);
        // Checked before the version is compared, so a bad name in an old release also fails the
        // whole selection, while releases behind the breakpoint are not looked at.
        checkFileName(release.index);
        checkFileName(release.bundle);
        if (release.version > current) {
            if (!release.index.isEmpty() && !release.bundle.isEmpty())
                selection.files << release.index << release.bundle;
            // Ends the walk even when the release lacks a file name and so added no files.
            if (release.breakpoint)
                break;
        } else if (release.version == current && !release.index.isEmpty()) {
            selection.currentIndexName = release.index;
            selection.files << release.index;
        }
    }
    return selection;
}
