#pragma once

#include "common/releaseindex.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QString>
#include <QStringList>

#include <functional>

/// Replaces an installation with the newest release in an updates folder: the
/// file work of an update, shared by the updater that runs as the user and the
/// root helper of an administered installation. It needs no application object.
///
/// apply() works in a private folder it creates beside the installation
/// ("<parent>/.<name>-update-XXXXXX", mode 0700), so what it checks is what it
/// uses, on the installation's file system, and never in a folder shared with
/// other users: it copies every package ("*.update") and release index
/// ("*.xml") with its signature there and checks the copies against the key;
/// checks the installed files against "current.xml"; builds the new release in
/// a working copy and checks it against the newest index; backs up the
/// installed files; then replaces each file atomically (written beside it,
/// then renamed over it) with the mode the index gives. When a replacement
/// fails, every backed-up file is put back, going on past the ones that cannot
/// be, and each of those is named in the log and the error.
///
/// Every walk joins a folder to names the index holds, which ReleaseIndex keeps
/// to single plain path components, and never follows a symbolic link found in
/// the installation out of it.
class UpdateApplier
{
    Q_DECLARE_TR_FUNCTIONS(UpdateApplier)

public:
    /// `installation`: the folder of the program file; `publicKey`: the Base64
    /// Ed25519 key every staged file must be signed with.
    UpdateApplier(const QString &installation, const QString &publicKey);

    /// Called with a user-facing line as each stage begins.
    void setProgressHandler(std::function<void(const QString &)> handler) { m_progress = std::move(handler); }

    /// The whole update from the files in `updatesPath`; on failure `error`
    /// (may be null) receives the user-facing text.
    bool apply(const QString &updatesPath, QString *error);

    /// Reads a release index; false when it cannot be read or parsed, or when a
    /// "file" or "dir" element anywhere in it is not named by a single plain path
    /// component. `index` may be null.
    static bool readIndexFile(const QString &path, ReleaseIndex *index);
    /// The same, giving the index's root element (may be null).
    static bool loadIndexFile(const QString &path, QDomElement *root);
    /// True when every file listed has the listed size, MD5 and, when the index
    /// gives one, SHA-256 in `directory`. Documents may differ.
    static bool checkIntegrity(const ReleaseIndex &index, const QString &directory);
    /// Copies the listed files and folders; never overwrites a file.
    static bool copyIndexedFiles(const ReleaseIndex &index, const QString &source, const QString &destination);
    /// Removes the listed files, and the listed folders that become empty.
    static bool removeIndexedFiles(const ReleaseIndex &index, const QString &directory);
    /// The three above for the entries below an element of an index read by
    /// loadIndexFile(); false when a name below it is invalid.
    static bool checkIntegrity(const QDomElement &element, const QString &directory);
    static bool copyIndexedFiles(const QDomElement &element, const QString &source, const QString &destination);
    static bool removeIndexedFiles(const QDomElement &element, const QString &directory);
    /// Copies a whole tree into `destination`; symbolic links are copied as links.
    static bool copyFiles(const QString &source, const QString &destination);
    /// Read-me, licence and similar files, whose failures are tolerated.
    static bool isDocumentFile(const QString &path);

    /// Puts the files of `next` from `source` into `installation`, each one
    /// atomically, with the index's mode (or the mode of the file it replaces,
    /// for an index without modes), and removes what `current` lists and `next`
    /// does not. False at the first file that cannot be put in place.
    static bool replaceFiles(const ReleaseIndex &current, const ReleaseIndex &next, const QString &source,
                             const QString &installation);
    /// Undoes a replaceFiles() that failed: every file of `current` back from
    /// `backup` (atomically, with its backed-up mode), every file only `next`
    /// lists removed. Goes on past what it cannot do; the paths it could not
    /// restore are returned (empty when the installation is whole again).
    static QStringList restoreFiles(const ReleaseIndex &current, const ReleaseIndex &next, const QString &backup,
                                    const QString &installation);

private:
    void progress(const QString &text) const;

    QString m_installation;
    QString m_publicKey;
    std::function<void(const QString &)> m_progress;
};
