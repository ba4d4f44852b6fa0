#pragma once

#include "common/installation.h"
#include "common/temporarydirectory.h"
#include "common/version.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class UpdatesLoader;

/// The application's entry to updating.
///
/// An instance (GUI thread) asks its UpdatesLoader to
/// look for or download newer releases and reports the outcome as signals; when
/// the user agrees to update, startUpdater() starts the user's updater, which
/// applies the update itself (UpdateApplier) or, for an installation only root
/// may change, through the installation's root helper (ElevatedUpdater). How
/// the program was installed (Installation) decides which.
class UpdatesManager : public QObject
{
    Q_OBJECT

public:
    enum Mode {
        ApplyDownloaded = 0,  ///< the updater applies the packages already in the updates folder
        DownloadAndApply = 1, ///< the updater downloads them first
    };
    Q_ENUM(Mode)

    /// What the manager works with, handed in by whoever creates it: the
    /// running release, the folder below which the loader downloads, and the
    /// update server and signing key as the application configuration names
    /// them ("UpdatesURL", "UpdatesUserName", "UpdatesUserPassword",
    /// "UpdatesPublicKey").
    struct Configuration
    {
        utils::Version currentVersion;
        utils::TemporaryDirectory temporaryDirectory;
        QString url;
        QString userName;
        QString password;
        QString publicKey; ///< empty: nothing is fetched
    };

    UpdatesManager(const Configuration &configuration, const QString &updatesPath, QObject *parent = nullptr);
    ~UpdatesManager() override;

    /// The updates folder the manager was created with.
    QString updatesDirectory() const;

    /// The word after the parameters on the command line of an updater that
    /// applies through the root helper (ElevatedUpdater).
    static constexpr char ElevatedArgument[] = "elevated";

    /// Starts the user's updater with the arguments "update" and the encoded
    /// parameters; returns once it runs (true) or could not be started. For an
    /// installation the user owns, the program is first copied into
    /// "<updates>/Helper" and the copy runs there; for an administered one the
    /// installed program runs, with ElevatedArgument; a packaged one refuses.
    /// A failure removes the updates folder.
    Q_INVOKABLE bool startUpdater(UpdatesManager::Mode mode, QString *error = nullptr);

    /// How the running program was installed (Installation::kindOf() for this
    /// user), unless a test set it.
    Installation::Kind installationKind() const;

    // Test seams; the program never calls these.

    /// The installation whose program startUpdater() copies; normally the
    /// running program's folder.
    void setApplicationDirectory(const QString &path);
    /// Forces the installation's kind (tests run as root, who owns and may
    /// write anywhere).
    void setInstallationKind(Installation::Kind kind);
    /// The time checks are judged by (the metadata's expiry, how long they have
    /// failed); normally the system clock in UTC.
    void setClock(const std::function<QDateTime()> &clock);

    /// Replaces the installation in `applicationPath` with the newest release in
    /// `updatesPath` (UpdateApplier), checking signatures with `publicKey`. On
    /// failure `error` (may be null) receives the user-facing text.
    static bool applyUpdates(const QString &applicationPath, const QString &updatesPath, const QString &publicKey,
                             QString *error);

    /// The argument that follows "update" on the updater's command line: the
    /// Base64 of the application folder in UTF-8, followed in ApplyDownloaded
    /// mode by "*" and the updates folder. An empty `updatesPath` leaves it out.
    static QString encodeUpdaterParameters(const QString &applicationPath, const QString &updatesPath);
    /// The inverse; either output may be null. False (with a warning) for text
    /// that is not strict Base64 of UTF-8 holding an application folder and at
    /// most one updates folder.
    static bool parseUpdaterParameters(const QString &parameters, QString *applicationPath, QString *updatesPath);

public slots:
    void checkUpdates();
    void downloadUpdates();

signals:
    void updatesAvailable(utils::Version version);
    void downloadFinished(utils::Version version);
    void downloadError(QString error);
    /// Checks have failed for longer than the server's metadata stays valid
    /// (past the last accepted metadata's expiry; without one, 30 days), since
    /// `since`. At most once per run.
    void updateChecksFailing(QDateTime since);

private slots:
    void loaderMetadataAccepted(quint64 serial, QDateTime expires);
    void loaderVersionsChecked(QList<utils::Version> versions);
    void loaderUpdatesDownloaded(utils::Version version);
    void loaderError(QString error);

private:
    /// Without a key nothing is fetched (logged).
    bool hasSigningKey() const;
    void recreateUpdatesDirectory();
    /// Tells the loader the highest metadata serial seen so far.
    void configureMetadataCheck();
    /// Notes a failed check and raises updateChecksFailing() when due.
    void noteFailedCheck();

    UpdatesLoader *m_loader;
    QString m_publicKey;
    QString m_applicationDirectory;
    mutable std::optional<Installation::Kind> m_installationKind;
    std::function<QDateTime()> m_clock;
    bool m_failingReported = false; ///< updateChecksFailing() was emitted in this run
};
