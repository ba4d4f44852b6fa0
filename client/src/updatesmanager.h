#pragma once

#include "common/temporarydirectory.h"

#include <QDomElement>
#include <QObject>
#include <QString>

/// The application's entry to updating, and the file work of applying an update.
///
/// Class-level operations replace an installation from the packages ("*.update")
/// and release indexes ("*.xml") in an updates folder: every one of those files
/// must carry a valid signature of the configured key, the installed files must
/// match "current.xml", the new image is built and checked in a working folder,
/// the installed files are backed up, and only then replaced (restored from the
/// backup when that fails). They never follow a symbolic link found in the
/// installation out of it.
class UpdatesManager : public QObject
{
    Q_OBJECT

public:
    enum Mode {
        ApplyDownloaded = 0, ///< the updater applies the packages already in the updates folder
        DownloadAndApply = 1, ///< the updater downloads them first
    };
    Q_ENUM(Mode)

    /// Replaces the installation in `applicationPath` with the newest release in
    /// `updatesPath`, checking signatures with the application's "UpdatesPublicKey"
    /// and working below the application's temporary folder. On failure `error`
    /// (may be null) receives the user-facing text.
    static bool applyUpdates(const QString &applicationPath, const QString &updatesPath, QString *error);
    /// The same with the key and the temporary folder given (what tests call).
    static bool applyUpdates(const QString &applicationPath, const QString &updatesPath, const QString &publicKey,
                             const utils::TemporaryDirectory &temporaryDirectory, QString *error);

    /// The argument that follows "update" on the updater's command line: the
    /// Base64 of the application folder in UTF-8, followed in ApplyDownloaded
    /// mode by "*" and the updates folder. An empty `updatesPath` leaves it out.
    static QString encodeUpdaterParameters(const QString &applicationPath, const QString &updatesPath);
    /// The inverse; either output may be null. False (with a warning) for text
    /// that is not strict Base64 of UTF-8 holding an application folder and at
    /// most one updates folder.
    static bool parseUpdaterParameters(const QString &parameters, QString *applicationPath, QString *updatesPath);

    /// Reads a release index; false when it cannot be read or parsed, or when a
    /// "file" or "dir" element anywhere in it is not named by a single plain path
    /// component.
    static bool loadIndexFile(const QString &path, QDomElement *root);
    /// True when every file listed below `element` has the listed size, MD5 and,
    /// when the index gives one, SHA-256 in `directory`. Documents may differ.
    static bool checkIntegrity(const QDomElement &element, const QString &directory);
    /// Copies the listed files and folders; never overwrites a file.
    static bool copyIndexedFiles(const QDomElement &element, const QString &source, const QString &destination);
    /// Removes the listed files, and the listed folders that become empty.
    static bool removeIndexedFiles(const QDomElement &element, const QString &directory);
    /// Copies a whole tree into `destination`; symbolic links are copied as links.
    static bool copyFiles(const QString &source, const QString &destination);
    /// Read-me, licence and similar files, whose failures are tolerated.
    static bool isDocumentFile(const QString &path);
};
