#pragma once

// The client side of the update server: lists the releases and downloads the
// newer ones into the updates folder, on a thread of its own.

#include "common/temporarydirectory.h"
#include "common/version.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class UpdatesLoaderThread;

/// Lives on the GUI thread and hands each run to its loader thread; the result
/// comes back as one signal when the run has ended: versionsChecked() after
/// checkVersions(), updatesDownloaded() after downloadUpdates(), or error().
///
/// Every run first fetches the server's signed metadata ("metadata.xml"), and
/// refuses it when its serial is below setMinimumSerial() (an older state of
/// the server than one seen before) or when it has expired by the clock; every
/// other file must match the length, SHA-256 and version the metadata names
/// for it. A run that succeeds reports the metadata's serial and expiry first
/// (metadataAccepted()), for the caller to keep.
///
/// A download fills the updates folder with the index and package of every
/// release newer than the installed one, up to the first breakpoint, under the
/// server's file names, with "current.xml", the installed release's index, and
/// with "metadata.xml"; every file with its verified signature "name.sig"
/// beside it. A failed run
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
    /// The highest metadata serial accepted before; a lower one is refused.
    void setMinimumSerial(quint64 serial);
    /// What the metadata's expiry is compared with; normally the system clock
    /// in UTC. Called on the loader thread.
    void setClock(const std::function<QDateTime()> &clock);

    /// A run was started and its end has not been reported yet.
    bool isActive() const;
    /// The last run was started by downloadUpdates().
    bool isDownloading() const;

public slots:
    void checkVersions();
    void downloadUpdates();

signals:
    /// Before versionsChecked() or updatesDownloaded(): the metadata of the run.
    void metadataAccepted(quint64 serial, QDateTime expires);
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
