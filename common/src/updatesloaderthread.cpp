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
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

const QString ReleaseListName = QLatin1String(ReleaseMetadata::ReleaseListName);
const QString MetadataName = QLatin1String(ReleaseMetadata::FileName);
const QString CurrentIndexName = QStringLiteral("current.xml");
/// The metadata names every other file's length; its own is bounded here.
constexpr qint64 MetadataLimit = 1024 * 1024;
/// A signature file is one line of Base64.
constexpr qint64 SignatureLimit = 4096;
constexpr qint64 ReadBufferSize = 256 * 1024;

} // namespace

UpdatesLoaderThread::UpdatesLoaderThread() : m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    setObjectName(QStringLiteral("UpdatesLoader"));
    moveToThread(this);
}

UpdatesLoaderThread::~UpdatesLoaderThread() = default;

void UpdatesLoaderThread::run()
{
    cleanUp();
    m_errorText.clear();
    m_versions.clear();
    m_downloaded = false;
    m_serial = 0;
    m_expires = QDateTime();
    m_finished = false;

    try {
        LV_ASSERT(m_temporaryDirectory.exists());
        const QUrl base(m_baseUrl);
        const QString scheme = base.scheme().toLower();
        if (!base.isValid() || base.host().isEmpty()
            || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            throw Error(QStringLiteral("Unsupported update server address"), m_baseUrl);

        m_downloadDirectory = utils::TemporaryDirectory::createChild(m_temporaryDirectory);
        if (!m_downloadDirectory.exists())
            throw Error(QStringLiteral("Couldn't create download directory"));

        m_manager = new QNetworkAccessManager(this);
        connect(m_manager, &QNetworkAccessManager::authenticationRequired, this,
                &UpdatesLoaderThread::authenticationRequired);

        m_stage = MetadataStage;
        downloadFile(MetadataName, MetadataLimit);
    } catch (const Error &error) {
        qDebug() << "UpdatesLoader:" << error;
        finish(tr("Unable to check updates"));
    }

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

void UpdatesLoaderThread::downloadFile(const QString &name, qint64 limit)
{
    const QUrl url = fileUrl(name);
    const QString path = m_downloadDirectory.path() + QLatin1Char('/') + name;
    // "UpdatesManager" (sic): the text others search the log for.
    qDebug() << "UpdatesManager: Downloading file:" << url.toString();
    m_file.setFileName(path);
    // Unbuffered, so a write that the file system refuses shows at once.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Error(QStringLiteral("Couldn't open file for writing"), path);
    m_limit = limit;

    m_reply = m_manager->get(QNetworkRequest(url));
    // The transfer waits for this side to read: a server that sends without
    // end fills this much, not the memory of the toolkit's transfer thread,
    // and stops the moment this side stops reading.
    m_reply->setReadBufferSize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdatesLoaderThread::readyRead);
    connect(m_reply, &QNetworkReply::finished, this, &UpdatesLoaderThread::downloadFinished);
}

void UpdatesLoaderThread::downloadNextFile()
{
    const QString name = m_files.at(m_position);
    if (m_signatureStep) {
        downloadFile(utils::Signature::signaturePath(name), SignatureLimit);
        return;
    }
    const ReleaseMetadata::Entry *entry = m_metadata->find(name);
    LV_ASSERT(entry); // every selected name was checked against the metadata
    downloadFile(name, entry->length);
}

bool UpdatesLoaderThread::writeReceivedData()
{
    const QByteArray data = m_reply->readAll();
    if (m_file.pos() + data.size() > m_limit) {
        // Never more than was signed for: a server sending without end is cut off.
        qWarning() << "UpdatesLoader: Download longer than listed:" << QFileInfo(m_file.fileName()).fileName();
        finishLater(tr("Unable to download updates"));
        return false;
    }
    if (m_file.write(data) == data.size())
        return true;
    qDebug() << "UpdatesLoader:" << Error(QStringLiteral("Error writing to file"), m_file.fileName());
    finishLater(tr("Unable to save file"));
    return false;
}

void UpdatesLoaderThread::finishLater(const QString &error)
{
    // Called while the reply emits: it hears nothing more from here on, and is
    // aborted once its signal has returned (aborting a reply from inside its
    // own readyRead() leaves the toolkit's transfer thread behind).
    m_reply->disconnect(this);
    QMetaObject::invokeMethod(
        this, [this, error] { finish(error); }, Qt::QueuedConnection);
}

void UpdatesLoaderThread::readyRead()
{
    // An error page is not the file: downloadFinished() reports the status.
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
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

void UpdatesLoaderThread::downloadFinished()
{
    try {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_reply->error() == QNetworkReply::ContentNotFoundError && m_signatureStep) {
            // A file published without its signature.
            qWarning() << "UpdatesLoader: Invalid signature:"
                       << (m_stage == MetadataStage    ? MetadataName
                               : m_stage == IndexStage ? ReleaseListName
                                                       : m_files.value(m_position));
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
        if (status != 200)
            throw Error(QStringLiteral("Unexpected HTTP status"), QString::number(status));
        if (!writeReceivedData())
            return;
        const QString path = m_file.fileName();
        m_file.close();
        m_reply->deleteLater();
        m_reply = nullptr;

        if (m_stage == MetadataStage) {
            if (!m_signatureStep) {
                m_signatureStep = true;
                downloadFile(utils::Signature::signaturePath(MetadataName), SignatureLimit);
                return;
            }
            m_signatureStep = false;
            verifySignature(MetadataName);
            processMetadata();
            m_stage = IndexStage;
            downloadFile(ReleaseListName, m_metadata->find(ReleaseListName)->length);
            return;
        }
        if (m_stage == IndexStage) {
            if (!m_signatureStep) {
                qDebug() << "UpdatesLoader: Download of index file finished";
                m_signatureStep = true;
                downloadFile(utils::Signature::signaturePath(ReleaseListName), SignatureLimit);
                return;
            }
            qDebug() << "UpdatesLoader: Download finished:" << path;
            m_signatureStep = false;
            verifySignature(ReleaseListName);
            verifyListed(ReleaseListName);
            processUpdatesIndex(m_downloadDirectory.path() + QLatin1Char('/') + ReleaseListName);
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
        verifySignature(m_files.at(m_position));
        verifyListed(m_files.at(m_position));
        if (++m_position < m_files.size()) {
            downloadNextFile();
            return;
        }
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

void UpdatesLoaderThread::processMetadata()
{
    const QString path = m_downloadDirectory.path() + QLatin1Char('/') + MetadataName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Couldn't open file for reading"), path);
    m_metadata = ReleaseMetadata::parse(file.readAll());
    if (!m_metadata) {
        qWarning() << "UpdatesLoader: Invalid metadata";
        throw Error(QStringLiteral("Invalid metadata"));
    }
    if (m_metadata->serial() < m_minimumSerial) {
        // An older state of the server than one seen before: a rollback.
        qWarning() << "UpdatesLoader: Metadata serial" << m_metadata->serial() << "is below" << m_minimumSerial;
        throw Error(QStringLiteral("Outdated metadata"));
    }
    if (m_metadata->expires() <= m_clock()) {
        // A list frozen in time: nobody has signed for it since it expired.
        qWarning().noquote() << "UpdatesLoader: Metadata expired on" << m_metadata->expires().toString(Qt::ISODate);
        throw Error(QStringLiteral("Expired metadata"));
    }
    if (!m_metadata->find(ReleaseListName))
        throw Error(QStringLiteral("Invalid metadata")); // parse() requires it; here for the reader
}

void UpdatesLoaderThread::verifyListed(const QString &name)
{
    const ReleaseMetadata::Entry *entry = m_metadata->find(name);
    const auto received = ReleaseMetadata::entryOf(m_downloadDirectory.path() + QLatin1Char('/') + name);
    if (entry && received && received->length == entry->length && received->sha256 == entry->sha256)
        return;
    qWarning() << "UpdatesLoader: File does not match the metadata:" << name;
    throw Error(QStringLiteral("File does not match the metadata"), name);
}

void UpdatesLoaderThread::processUpdatesIndex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Couldn't open file for reading"), path);
    const ReleaseList list = ReleaseList::parse(file.readAll());
    ReleaseList::Selection selection = list.select(m_currentVersion);
    // Every file to fetch must be the one signed for its release: a signed file
    // of another release under this name (an older one, or one mixed with
    // another release's package) is refused before anything is fetched.
    for (const ReleaseList::Release &release : list.releases()) {
        for (const QString &name : {release.index, release.bundle}) {
            if (name.isEmpty() || !selection.files.contains(name))
                continue;
            const ReleaseMetadata::Entry *entry = m_metadata->find(name);
            if (!entry || entry->version != release.version) {
                qWarning() << "UpdatesLoader: File not listed for its release in the metadata:" << name;
                throw Error(QStringLiteral("File not listed in the metadata"), name);
            }
        }
    }
    m_versions = std::move(selection.versions);
    m_files = std::move(selection.files);
    m_currentIndexName = std::move(selection.currentIndexName);
}

void UpdatesLoaderThread::moveDownloadedFiles()
{
    if (utils::dirExists(m_updatesDirectory) && !utils::clearDirectory(m_updatesDirectory))
        throw Error(QStringLiteral("Couldn't clean up updates directory"), m_updatesDirectory);
    if (!utils::createPrivateDirectory(m_updatesDirectory))
        throw Error(QStringLiteral("Couldn't create updates directory"), m_updatesDirectory);

    const QString source = m_downloadDirectory.path() + QLatin1Char('/');
    const QString target = m_updatesDirectory + QLatin1Char('/');
    // The metadata goes along: the applying side checks the files against it again.
    for (const QString &name : m_files + QStringList{MetadataName}) {
        const QString targetName = name == m_currentIndexName ? CurrentIndexName : name;
        for (const QString &suffix : {QString(), QStringLiteral(".sig")}) {
            if (!QFile::rename(source + name + suffix, target + targetName + suffix))
                throw Error(QStringLiteral("Couldn't move downloaded files"), name + suffix);
        }
    }
}

void UpdatesLoaderThread::finish(const QString &error)
{
    m_errorText = error;
    // The installed release's index alone is not an update.
    m_downloaded = error.isEmpty() && m_files.size() >= 2;
    if (error.isEmpty() && m_metadata) {
        m_serial = m_metadata->serial();
        m_expires = m_metadata->expires();
    }

    if (m_reply) {
        m_reply->disconnect(this);
        if (error.isEmpty())
            m_reply->close();
        else
            m_reply->abort();
    }
    cleanUp();
    if (!error.isEmpty() && utils::dirExists(m_updatesDirectory))
        utils::clearDirectory(m_updatesDirectory);

    m_finished = true;
    exit(error.isEmpty() ? 0 : 1);
}

void UpdatesLoaderThread::cleanUp()
{
    if (m_reply)
        m_reply->deleteLater();
    m_reply = nullptr;
    if (m_manager)
        m_manager->deleteLater();
    m_manager = nullptr;
    m_file.close();
    m_limit = 0;
    m_metadata.reset();
    m_currentIndexName.clear();
    m_files.clear();
    m_downloadDirectory = utils::TemporaryDirectory(); // removes the folder
    m_stage = NoStage;
    m_position = 0;
    m_signatureStep = false;
    m_credentialsOffered = false;
}
