#pragma once

// The client side of the update server: lists the releases and downloads the
// newer ones into the updates folder, on a thread of its own.

#include "common/temporarydirectory.h"
#include "common/version.h"

#include <QList>
#include <QObject>
#include <QString>

class UpdatesLoaderThread;

/// Lives on the GUI thread and hands each run to its loader thread; the result
/// comes back as one signal when the run has ended: versionsChecked() after
/// checkVersions(), updatesDownloaded() after downloadUpdates(), or error().
///
/// A download fills the updates folder with the index and package of every
/// release newer than the installed one, up to the first breakpoint, under the
/// server's file names, and with "current.xml", the installed release's index;
/// every file with its verified signature "name.sig" beside it. A failed run
/// leaves the updates folder empty.
///
/// The configuration may change only while no run is active. Destroying the
/// loader in the middle of a run ends the run as a failure, without a signal.
class UpdatesLoader : public QObject
{
    Q_OBJECT

public:
    explicit UpdatesLoader(QObject *parent = nullptr);
    ~UpdatesLoader() override;

    /// The server's address, scheme included ("http" or "https"), without a trailing "/".
    void setBaseUrl(const QString &url);
    QString updatesDirectory() const;
    void setUpdatesDirectory(const QString &path);
    void setUserName(const QString &name);
    void setPassword(const QString &password);
    utils::Version currentVersion() const;
    void setCurrentVersion(utils::Version version);
    /// The application's temporary directory; each run downloads into a child of it.
    void setTemporaryDirectory(const utils::TemporaryDirectory &directory);
    /// The Ed25519 key (Base64) that every downloaded file's signature must match.
    QString publicKey() const;
    void setPublicKey(const QString &base64);

    /// A run was started and its end has not been reported yet.
    bool isActive() const;
    /// The last run was started by downloadUpdates().
    bool isDownloading() const;

public slots:
    void checkVersions();
    void downloadUpdates();

signals:
    void versionsChecked(QList<utils::Version> versions);
    /// The newest version downloaded, or 0 when nothing newer was.
    void updatesDownloaded(utils::Version version);
    void error(QString error);

private slots:
    void threadFinished();

private:
    void start(int mode);
    bool isConfigurable() const;

    UpdatesLoaderThread *m_thread;
    bool m_active = false;
};
