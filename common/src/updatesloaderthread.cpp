// The loader thread: one run against the update server, start to finish.

#include "updatesloaderthread.h"

#include "releaselist.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/signature.h"
#include "common/utils.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const QString ReleaseListName = QStringLiteral("updates.xml");
const QString CurrentIndexName = QStringLiteral("current.xml");

} // namespace

UpdatesLoaderThread::UpdatesLoaderThread()
{
    setObjectName(QStringLiteral("UpdatesLoader"));
    // Without this the slots would be queued to the thread that created the object. The owner's
    // plain calls to the setters and getters still run on the owner's thread.
    moveToThread(this);
}

UpdatesLoaderThread::~UpdatesLoaderThread() = default;

// Sets up the run and starts the first download; from then on downloadFinished() drives it from
// the event loop, one file after another, until finish() ends the loop. Errors thrown here end in
// the same finish() as later ones.
void UpdatesLoaderThread::run()
{
    // Results are reset along with the working state, so that an error or version list of the run
    // before cannot be reported again.
    cleanUp();
    m_errorText.clear();
    m_versions.clear();
    m_downloaded = false;
    m_finished = false;

    try {
        LV_ASSERT(m_temporaryDirectory.exists());
        const QUrl base(m_baseUrl);
        const QString scheme = base.scheme().toLower();
        if (!base.isValid() || base.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            throw Error(QStringLiteral("Unsupported update server address"), m_baseUrl);

        // Each run gets a new numbered folder under the shared temporary one, so files of an
        // earlier run cannot mix with these.
        m_downloadDirectory = utils::TemporaryDirectory::createChild(m_temporaryDirectory);
        if (!m_downloadDirectory.exists())
            throw Error(QStringLiteral("Couldn't create download directory"));

        // Created here and not in the constructor, because it must belong to the thread whose
        // event loop serves it.
        m_manager = new QNetworkAccessManager(this);
        connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
                &UpdatesLoaderThread::authenticationRequired);

        m_stage = IndexStage;
        downloadFile(fileUrl(ReleaseListName), m_downloadDirectory.path() + QLatin1Char('/') + ReleaseListName);
    } catch (const Error &error) {
        qDebug() << "UpdatesLoader:" << error;
        finish(tr("Unable to check updates"));
    }

    // When the start failed, finish() has already run and there is nothing left to wait for.
    if (!m_finished)
        exec();
    // The loop also ends when the owner quits the thread in the middle of a run
    // (the owner is being destroyed): the run ends as on any error.
    if (!m_finished) {
        qDebug() << "UpdatesLoader: Updates loader stopped";
        finish(tr("Unable to download updates"));
    }
    // Deferred deletions of this run (network access object, reply) happen here,
    // on the thread the objects live on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_runEnded.store(true, std::memory_order_release);
}

void UpdatesLoaderThread::startRun()
{
    // Must come before start(): a short run could otherwise set the flag first and have it
    // overwritten here. Starting the thread already orders this write before run(), so relaxed is
    // enough.
    m_runEnded.store(false, std::memory_order_relaxed);
    start(); // the caller's priority
}

void UpdatesLoaderThread::waitForRunEnd()
{
    wait();
    // wait() also returns for a thread that could not be started; the flag is then still false
    // from startRun(). It begins as true, so waiting before the first run gives no warning.
    if (!m_runEnded.load(std::memory_order_acquire))
        qWarning() << "UpdatesLoader: Loader thread did not start";
}

QUrl UpdatesLoaderThread::fileUrl(const QString &name) const
{
    QUrl url(m_baseUrl);
    // Decoded mode, so a "?" or "%" in a file name stays part of the path.
    url.setPath(url.path(QUrl::FullyDecoded) + QLatin1Char('/') + name, QUrl::DecodedMode);
    return url;
}

// Only starts the transfer and returns; the outcome arrives in downloadFinished(). The target is
// opened before the request, so a folder that cannot be written costs no traffic. Throws Error, so
// callers need a try block around it.
void UpdatesLoaderThread::downloadFile(const QUrl &url, const QString &path)
{
    // "UpdatesManager" (sic): the text others search the log for.
    qDebug() << "UpdatesManager: Downloading file:" << url.toString();
    m_file.setFileName(path);
    // Unbuffered, so a write that the file system refuses shows at once.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Error(QStringLiteral("Couldn't open file for writing"), path);

    m_reply = m_manager->get(QNetworkRequest(url));
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdatesLoaderThread::readyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdatesLoaderThread::downloadFinished);
}

void UpdatesLoaderThread::downloadNextFile()
{
    // For the files A and B the order is A, signature of A, B, signature of B: m_position moves on
    // only after both steps.
    QString name = m_files.at(m_position);
    if (m_signatureStep)
        name = utils::Signature::signaturePath(name);
    downloadFile(fileUrl(name), m_downloadDirectory.path() + QLatin1Char('/') + name);
}

// On false the run is already finished: finish() has cleared m_reply and m_files, so the caller
// must return without touching them.
bool UpdatesLoaderThread::writeReceivedData()
{
    const QByteArray data = m_reply->readAll();
    if (m_file.write(data) == data.size())
        return true;
    qDebug() << "UpdatesLoader:" << Error(QStringLiteral("Error writing to file"), m_file.fileName());
    finish(tr("Unable to save file"));
    return false;
}

void UpdatesLoaderThread::readyRead()
{
    // Pieces are stored as they come, before the outcome is known, so large packages do not pile
    // up in memory. The body of an error page lands in the file too and goes with the download
    // folder.
    writeReceivedData();
}

void UpdatesLoaderThread::authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    LV_ASSERT(reply == m_reply);
    // The flag is reset per run, not per file: the network access object remembers accepted
    // credentials for later requests, so a second question means a refusal.
    if (m_credentialsOffered) {
        // The server asks again: it refused what it was given.
        finish(tr("Authentication failed"));
        return;
    }
    m_credentialsOffered = true;
    authenticator->setUser(m_userName);
    authenticator->setPassword(m_password);
}

// Handles the end of each transfer: checks it, stores the rest of the data, then picks the next
// step from m_stage and m_signatureStep. Each path either starts one more download or calls
// finish(); otherwise the event loop would wait for nothing.
void UpdatesLoaderThread::downloadFinished()
{
    try {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested before the general error so that the log names the file. During the index stage
        // m_files is still empty and value() falls back to the release list's name.
        if (m_reply->error() == QNetworkReply::ContentNotFoundError && m_signatureStep) {
            // A file published without its signature.
            qWarning() << "UpdatesLoader: Invalid signature:" << m_files.value(m_position, ReleaseListName);
            throw Error(QStringLiteral("Signature file is missing"), m_reply->url().toString());
        }
        if (m_reply->error() == QNetworkReply::AuthenticationRequiredError) {
            // Refused without a second question: the toolkit does not offer
            // empty credentials again.
            finish(tr("Authentication failed"));
            return;
        }
        if (m_reply->error() != QNetworkReply::NoError)
            throw Error(m_reply->errorString());
        // A reply can be free of network errors and still carry no file, for example with status
        // 204.
        if (status != 200)
            throw Error(QStringLiteral("Unexpected HTTP status"), QString::number(status));
        if (!writeReceivedData())
            return;
        const QString path = m_file.fileName();
        m_file.close();
        // Deleted later because this slot was called by the reply itself. With the pointer
        // cleared, a finish() further down does not close or abort a completed transfer.
        m_reply->deleteLater();
        m_reply = nullptr;

        if (m_stage == IndexStage) {
            if (!m_signatureStep) {
                qDebug() << "UpdatesLoader: Download of index file finished";
                m_signatureStep = true;
                downloadFile(fileUrl(utils::Signature::signaturePath(ReleaseListName)),
                             utils::Signature::signaturePath(path));
                return;
            }
            qDebug() << "UpdatesLoader: Download finished:" << path;
            m_signatureStep = false;
            // Verification throws on failure, so the list is parsed only once its signature has
            // matched.
            verifySignature(ReleaseListName);
            processUpdatesIndex(m_downloadDirectory.path() + QLatin1Char('/') + ReleaseListName);
            // In check mode the version list is the whole result. In download mode an empty file
            // list also ends the run, as a success without updates.
            if (m_mode == DownloadMode && !m_files.isEmpty()) {
                m_stage = FilesStage;
                m_position = 0;
                downloadNextFile();
                return;
            }
            finish(QString());
            return;
        }

        qDebug() << "UpdatesLoader: Download finished:" << path;
        if (!m_signatureStep) {
            m_signatureStep = true;
            downloadNextFile();
            return;
        }
        m_signatureStep = false;
        // Checked before the next file is requested, so a bad file ends the run without fetching
        // the rest.
        verifySignature(m_files.at(m_position));
        if (++m_position < m_files.size()) {
            downloadNextFile();
            return;
        }
        // Must precede finish(), which forgets the file list and removes the download folder.
        moveDownloadedFiles();
        finish(QString());
    } catch (const Error &error) {
        qDebug() << "UpdatesLoader:" << error;
        finish(tr("Unable to download updates"));
    }
}

void UpdatesLoaderThread::verifySignature(const QString &name)
{
    if (utils::Signature::verifyFile(m_downloadDirectory.path() + QLatin1Char('/') + name, m_publicKey))
        return;
    qWarning() << "UpdatesLoader: Invalid signature:" << name;
    throw Error(QStringLiteral("Invalid signature"), name);
}

void UpdatesLoaderThread::processUpdatesIndex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Couldn't open file for reading"), path);
    // The configured current version decides what is selected. m_versions outlives cleanUp() for
    // the owner to read; the file list and index name last only for this run.
    ReleaseList::Selection selection = ReleaseList::parse(file.readAll()).select(m_currentVersion);
    m_versions = std::move(selection.versions);
    m_files = std::move(selection.files);
    m_currentIndexName = std::move(selection.currentIndexName);
}

// Replaces the contents of the updates folder with the verified files. An error halfway is thrown
// to downloadFinished(), whose finish() empties the folder again, so no partial set remains if
// that succeeds.
void UpdatesLoaderThread::moveDownloadedFiles()
{
    // QFile::rename() does not overwrite, so old files have to go first. A folder that is itself a
    // symbolic link passes dirExists() but is refused by clearDirectory(), which ends the run.
    if (!utils::dirExists(m_updatesDirectory)) {
        if (m_updatesDirectory.isEmpty() || !QDir().mkpath(m_updatesDirectory))
            throw Error(QStringLiteral("Couldn't create updates directory"), m_updatesDirectory);
    } else if (!utils::clearDirectory(m_updatesDirectory)) {
        throw Error(QStringLiteral("Couldn't clean up updates directory"), m_updatesDirectory);
    }

    const QString source = m_downloadDirectory.path() + QLatin1Char('/');
    const QString target = m_updatesDirectory + QLatin1Char('/');
    for (const QString &name : qAsConst(m_files)) {
        const QString targetName = name == m_currentIndexName ? CurrentIndexName : name;
        // The signature is renamed with its file, so "current.xml" is accompanied by
        // "current.xml.sig".
        for (const QString &suffix : {QString(), QStringLiteral(".sig")}) {
            if (!QFile::rename(source + name + suffix, target + targetName + suffix))
                throw Error(QStringLiteral("Couldn't move downloaded files"), name + suffix);
        }
    }
}

// The single end of a run, with an empty text for success. The order matters: m_files is counted
// before cleanUp() empties it, and m_finished keeps run() from finishing a second time.
void UpdatesLoaderThread::finish(const QString &error)
{
    m_errorText = error;
    // The installed release's index alone is not an update.
    m_downloaded = error.isEmpty() && m_files.size() >= 2;

    if (m_reply) {
        // abort() emits finished(), which would otherwise enter downloadFinished() again from
        // here.
        m_reply->disconnect(this);
        if (error.isEmpty())
            m_reply->close();
        else
            m_reply->abort();
    }
    cleanUp();
    // Any failure empties the updates folder, in check mode too, so files of an earlier download
    // do not survive it.
    if (!error.isEmpty() && utils::dirExists(m_updatesDirectory))
        utils::clearDirectory(m_updatesDirectory);

    m_finished = true;
    exit(error.isEmpty() ? 0 : 1);
}

// Runs at the start and at the end of a run. It leaves the error text, versions and download flag
// alone, as the owner reads them afterwards. Objects are deleted later because the call may come
// from one of their own signals.
void UpdatesLoaderThread::cleanUp()
{
    if (m_reply)
        m_reply->deleteLater();
    m_reply = nullptr;
    if (m_manager)
        m_manager->deleteLater();
    m_manager = nullptr;
    m_file.close();
    m_currentIndexName.clear();
    m_files.clear();
    m_downloadDirectory = utils::TemporaryDirectory(); // removes the folder
    m_stage = NoStage;
    m_position = 0;
    m_signatureStep = false;
    m_credentialsOffered = false;
}
