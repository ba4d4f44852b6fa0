#pragma once

// Internal to the updates loader: the thread that talks to the update server.
// Only UpdatesLoader uses it.

#include "releasemetadata.h"

#include "common/temporarydirectory.h"
#include "common/version.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

/// One run fetches "metadata.xml" and its signature first, and accepts it only
/// when the signature is valid, its serial is not below the highest one seen
/// before and it has not expired. Then "updates.xml" (and its signature) and,
/// in download mode, the index and package of every newer release up to the
/// first breakpoint, each followed by its signature, into a fresh download
/// folder. Every file must be named in the metadata, with its length, SHA-256
/// and (for release files) the version the list gives it; a download is cut
/// off as soon as it grows past the length named. Once all of them are in and
/// verified they move into the updates folder, the metadata with them.
///
/// The object is moved to itself: its slots, the network access object, the
/// replies and the file all live on the loader thread, which runs an event
/// loop for the length of a run. The owner writes the configuration only while
/// no run is active and reads the results only after the thread has ended.
class UpdatesLoaderThread : public QThread
{
    Q_OBJECT

public:
    enum Mode { CheckMode = 0, DownloadMode = 1 };
    enum Stage { NoStage = 0, MetadataStage = 1, IndexStage = 2, FilesStage = 3 };
    using Clock = std::function<QDateTime()>;

    UpdatesLoaderThread();
    ~UpdatesLoaderThread() override;

    QString baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString &url) { m_baseUrl = url; }
    QString updatesDirectory() const { return m_updatesDirectory; }
    void setUpdatesDirectory(const QString &path) { m_updatesDirectory = path; }
    void setUserName(const QString &name) { m_userName = name; }
    void setPassword(const QString &password) { m_password = password; }
    utils::Version currentVersion() const { return m_currentVersion; }
    void setCurrentVersion(utils::Version version) { m_currentVersion = version; }
    void setTemporaryDirectory(const utils::TemporaryDirectory &directory) { m_temporaryDirectory = directory; }
    QString publicKey() const { return m_publicKey; }
    void setPublicKey(const QString &base64) { m_publicKey = base64; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    void setMinimumSerial(quint64 serial) { m_minimumSerial = serial; }
    void setClock(const Clock &clock) { m_clock = clock; }

    /// Starts a run (the mode and configuration set before).
    void startRun();
    /// Waits until the thread has ended; afterwards everything the run wrote is
    /// visible to the caller.
    void waitForRunEnd();

    // Results of the last run.
    QString errorText() const { return m_errorText; }
    utils::VersionList versions() const { return m_versions; }
    bool hasDownloadedUpdates() const { return m_downloaded; }
    /// The accepted metadata's serial and expiry (0 and null until one is).
    quint64 serial() const { return m_serial; }
    QDateTime expires() const { return m_expires; }

protected:
    void run() override;

private slots:
    void downloadFinished();
    void readyRead();
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);

private:
    QUrl fileUrl(const QString &name) const;
    void downloadFile(const QString &name, qint64 limit);
    void downloadNextFile();
    bool writeReceivedData();
    void verifySignature(const QString &name);
    void processMetadata();
    void verifyListed(const QString &name);
    void processUpdatesIndex(const QString &path);
    void moveDownloadedFiles();
    void finish(const QString &error);
    /// finish(), from the event loop: for a failure met while the reply emits.
    void finishLater(const QString &error);
    void cleanUp();

    QPointer<QNetworkAccessManager> m_manager;
    QPointer<QNetworkReply> m_reply;

    // Configuration
    QString m_baseUrl;
    QString m_updatesDirectory;
    QString m_userName;
    QString m_password;
    QString m_publicKey;
    utils::TemporaryDirectory m_temporaryDirectory;
    utils::Version m_currentVersion = 0;
    Mode m_mode = CheckMode;
    quint64 m_minimumSerial = 0;
    Clock m_clock;

    // The run
    QFile m_file;
    qint64 m_limit = 0; ///< bytes the current download may have
    std::optional<ReleaseMetadata> m_metadata;
    QString m_currentIndexName; ///< the installed release's index, stored as "current.xml"
    QStringList m_files;        ///< file names below the base URL, in download order
    utils::TemporaryDirectory m_downloadDirectory;
    Stage m_stage = NoStage;
    int m_position = 0;
    bool m_signatureStep = false; ///< the current download is the signature of the file before it
    bool m_credentialsOffered = false;
    bool m_finished = true;
    /// Set by run()'s last step. QThread::wait() orders the thread's writes
    /// before its return too, but inside Qt, where the thread sanitizer cannot
    /// see it; this flag makes the hand-over explicit.
    std::atomic<bool> m_runEnded{true};

    // Results
    QString m_errorText;
    utils::VersionList m_versions;
    bool m_downloaded = false;
    quint64 m_serial = 0;
    QDateTime m_expires;
};
