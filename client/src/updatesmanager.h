#pragma once

#include "releaseindex.h"
#include "updaterlauncher.h"

#include "common/temporarydirectory.h"
#include "common/version.h"

#include <QDomElement>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class UpdatesLoader;

/// The application's entry to updating, and the file work of applying an update.
///
/// An instance (GUI thread, needs the Application) asks its UpdatesLoader to
/// look for or download newer releases and reports the outcome as signals; when
/// the user agrees to update, startUpdater() copies the program into the
/// folder "Helper" of the updates folder and starts that copy as the updater,
/// through pkexec when the user may not write to the installation.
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
        ApplyDownloaded = 0,  ///< the updater applies the packages already in the updates folder
        DownloadAndApply = 1, ///< the updater downloads them first
    };
    Q_ENUM(Mode)

    /// Configures the loader from the application: its version, temporary
    /// folder, the update server's "UpdatesURL", "UpdatesUserName",
    /// "UpdatesUserPassword" and the signing key "UpdatesPublicKey".
    explicit UpdatesManager(const QString &updatesPath, QObject *parent = nullptr);
    ~UpdatesManager() override;

    /// The updates folder the manager was created with.
    QString updatesDirectory() const;

    /// Copies the program into "<updates>/Helper" and starts the copy there with
    /// the arguments "update" and the encoded parameters; returns once it runs
    /// (true) or could not be started. A failure removes the updates folder.
    Q_INVOKABLE bool startUpdater(UpdatesManager::Mode mode, QString *error = nullptr);

    // Test seams; the program never calls these.

    /// The installation whose program startUpdater() copies; normally the
    /// running program's folder.
    void setApplicationDirectory(const QString &path);
    /// The program that raises rights (normally "pkexec" from the PATH).
    void setElevationProgram(const QString &program);
    /// Forces the start method, which is otherwise UpdaterLauncher::methodFor()
    /// of the installation (tests run as root, who may write anywhere).
    void setUpdaterMethod(UpdaterLauncher::Method method);
    /// The folder below which the loader downloads; normally the application's
    /// temporary folder, which only a running client or updater has.
    void setTemporaryDirectory(const utils::TemporaryDirectory &directory);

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

public slots:
    void checkUpdates();
    void downloadUpdates();

signals:
    void updatesAvailable(utils::Version version);
    void downloadFinished(utils::Version version);
    void downloadError(QString error);

private slots:
    void loaderVersionsChecked(QList<utils::Version> versions);
    void loaderUpdatesDownloaded(utils::Version version);
    void loaderError(QString error);

private:
    /// Without a key nothing is fetched (logged).
    bool hasSigningKey() const;
    void recreateUpdatesDirectory();

    UpdatesLoader *m_loader;
    QString m_publicKey;
    QString m_applicationDirectory;
    QString m_elevationProgram = QStringLiteral("pkexec");
    std::optional<UpdaterLauncher::Method> m_updaterMethod;
};
