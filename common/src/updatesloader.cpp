// The GUI thread's face of the updates loader.

#include "common/updatesloader.h"

#include "updatesloaderthread.h"

#include <QDebug>

UpdatesLoader::UpdatesLoader(QObject *parent) : QObject(parent), m_thread(new UpdatesLoaderThread)
{
    // finished() is emitted on the loader thread while this object lives on its creator's, so the
    // slot is queued and runs there.
    connect(m_thread, &QThread::finished, this, &UpdatesLoader::threadFinished);
}

UpdatesLoader::~UpdatesLoader()
{
    // Cut first, so that ending the run from here reports nothing to the owner.
    disconnect(m_thread, nullptr, this, nullptr);
    // The run notices that its loop was ended from outside and fails as on any
    // error: the reply is aborted, the updates folder emptied.
    m_thread->quit();
    m_thread->waitForRunEnd();
    // Only a thread that has ended may be deleted; Qt aborts the program over a running one.
    delete m_thread;
}

bool UpdatesLoader::isConfigurable() const
{
    // m_active stays set from start() until threadFinished(), a little longer than the thread
    // itself runs. The run reads the settings without a lock, so the setters ignore changes during
    // that time.
    if (!m_active)
        return true;
    qDebug() << "UpdatesLoader: Settings cannot change while the loader is active";
    return false;
}

void UpdatesLoader::setBaseUrl(const QString &url)
{
    if (isConfigurable())
        m_thread->setBaseUrl(url);
}

QString UpdatesLoader::updatesDirectory() const
{
    return m_thread->updatesDirectory();
}

void UpdatesLoader::setUpdatesDirectory(const QString &path)
{
    if (isConfigurable())
        m_thread->setUpdatesDirectory(path);
}

void UpdatesLoader::setUserName(const QString &name)
{
    if (isConfigurable())
        m_thread->setUserName(name);
}

void UpdatesLoader::setPassword(const QString &password)
{
    if (isConfigurable())
        m_thread->setPassword(password);
}

utils::Version UpdatesLoader::currentVersion() const
{
    return m_thread->currentVersion();
}

void UpdatesLoader::setCurrentVersion(utils::Version version)
{
    if (isConfigurable())
        m_thread->setCurrentVersion(version);
}

void UpdatesLoader::setTemporaryDirectory(const utils::TemporaryDirectory &directory)
{
    if (isConfigurable())
        m_thread->setTemporaryDirectory(directory);
}

QString UpdatesLoader::publicKey() const
{
    return m_thread->publicKey();
}

void UpdatesLoader::setPublicKey(const QString &base64)
{
    if (isConfigurable())
        m_thread->setPublicKey(base64);
}

void UpdatesLoader::setMinimumSerial(quint64 serial)
{
    if (isConfigurable())
        m_thread->setMinimumSerial(serial);
}

void UpdatesLoader::setClock(const std::function<QDateTime()> &clock)
{
    if (isConfigurable())
        m_thread->setClock(clock);
}

bool UpdatesLoader::isActive() const
{
    return m_active;
}

bool UpdatesLoader::isDownloading() const
{
    // Answers from the mode that start() set last, which outlives the run; isActive() tells
    // whether a run is going on.
    return m_thread->mode() == UpdatesLoaderThread::DownloadMode;
}

void UpdatesLoader::checkVersions()
{
    start(UpdatesLoaderThread::CheckMode);
}

void UpdatesLoader::downloadUpdates()
{
    start(UpdatesLoaderThread::DownloadMode);
}

void UpdatesLoader::start(int mode)
{
    if (m_active) {
        qDebug() << "UpdatesLoader: Updates loader is already active";
        return;
    }
    m_active = true;
    m_thread->setMode(UpdatesLoaderThread::Mode(mode));
    m_thread->startRun();
}

void UpdatesLoader::threadFinished()
{
    // finished() comes from the thread's last steps; once it has ended the run's
    // results are ours to read and a new run may start.
    m_thread->waitForRunEnd();
    m_active = false;

    const QString text = m_thread->errorText();
    if (!text.isEmpty()) {
        emit error(text);
        return;
    }
    emit metadataAccepted(m_thread->serial(), m_thread->expires());
    if (m_thread->mode() == UpdatesLoaderThread::DownloadMode) {
        const utils::VersionList versions = m_thread->versions();
        emit updatesDownloaded(m_thread->hasDownloadedUpdates() && !versions.isEmpty() ? versions.last() : 0);
    } else {
        emit versionsChecked(m_thread->versions());
    }
}
