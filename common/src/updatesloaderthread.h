#pragma once

// Internal to the updates loader: the thread that talks to the update server.
// Only UpdatesLoader uses it.

#include "common/temporarydirectory.h"
#include "common/version.h"

#include <QFile>
#include <QPointer>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <atomic>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

/// One run fetches "updates.xml" (and its signature) and, in download mode, the
/// index and package of every newer release up to the first breakpoint, each
/// followed by its signature, into a fresh download folder; once all of them
/// are in and verified they move into the updates folder.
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
    enum Stage { NoStage = 0, IndexStage = 1, FilesStage = 2 };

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

    /// Starts a run (the mode and configuration set before).
    void startRun();
    /// Waits until the thread has ended; afterwards everything the run wrote is
    /// visible to the caller.
    void waitForRunEnd();

    // Results of the last run.
    QString errorText() const { return m_errorText; }
    utils::VersionList versions() const { return m_versions; }
    bool hasDownloadedUpdates() const { return m_downloaded; }

protected:
    void run() override;

private slots:
    void downloadFinished();
    void readyRead();
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);

private:
    QUrl fileUrl(const QString &name) const;
    void downloadFile(const QUrl &url, const QString &path);
    void downloadNextFile();
    bool writeReceivedData();
    void verifySignature(const QString &name);
    void processUpdatesIndex(const QString &path);
    void moveDownloadedFiles();
    void finish(const QString &error);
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

    // The run
    QFile m_file;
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
};
