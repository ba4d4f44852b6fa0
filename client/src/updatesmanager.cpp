// The updates manager: checking and downloading through the loader, starting
// the updater copy, and the file work of applying an update.

#include "updatesmanager.h"

#include "updaterlauncher.h"
#include "settings.h"

#include "common/error.h"
#include "common/releaseindex.h"
#include "common/updateapplier.h"
#include "common/updatesloader.h"
#include "common/utils.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Index of the installed version. startUpdater reads it from the updates folder, applyUpdates from
// the checked copy in staging.
const char CurrentIndexName[] = "current.xml";
const char HelperDirectoryName[] = "Helper";

QString childPath(const QString &directory, const QString &name)
{
    return directory + QLatin1Char('/') + name;
}

} // namespace

UpdatesManager::UpdatesManager(const Configuration &configuration, const QString &updatesPath, QObject *parent)
    : QObject(parent)
    , m_loader(new UpdatesLoader(this))
    , m_publicKey(configuration.publicKey)
    , m_applicationDirectory(QCoreApplication::applicationDirPath())
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    m_loader->setCurrentVersion(configuration.currentVersion);
    m_loader->setTemporaryDirectory(configuration.temporaryDirectory);
    m_loader->setUpdatesDirectory(updatesPath);
    m_loader->setBaseUrl(configuration.url);
    m_loader->setUserName(configuration.userName);
    m_loader->setPassword(configuration.password);
    m_loader->setPublicKey(m_publicKey);
    connect(m_loader, &UpdatesLoader::metadataAccepted, this, &UpdatesManager::loaderMetadataAccepted);
    connect(m_loader, &UpdatesLoader::versionsChecked, this, &UpdatesManager::loaderVersionsChecked);
    connect(m_loader, &UpdatesLoader::updatesDownloaded, this, &UpdatesManager::loaderUpdatesDownloaded);
    connect(m_loader, &UpdatesLoader::error, this, &UpdatesManager::loaderError);
}

UpdatesManager::~UpdatesManager() = default;

QString UpdatesManager::updatesDirectory() const
{
    return m_loader->updatesDirectory();
}

// Replaces the running program's own folder, which the constructor sets. startUpdater uses the
// value three ways: as the source of the helper copy, for choosing the start method, and as the
// folder the updater is told to change.
void UpdatesManager::setApplicationDirectory(const QString &path)
{
    m_applicationDirectory = path;
}

void UpdatesManager::setInstallationKind(Installation::Kind kind)
{
    m_installationKind = kind;
}

void UpdatesManager::setClock(const std::function<QDateTime()> &clock)
{
    m_clock = clock;
    m_loader->setClock(clock);
}

bool UpdatesManager::hasSigningKey() const
{
    if (m_publicKey.isEmpty()) {
        // Unsigned updates are never fetched, let alone applied.
        qDebug() << "UpdatesManager: No update signing key is configured";
        return false;
    }
    return true;
}

void UpdatesManager::recreateUpdatesDirectory()
{
    const QString path = updatesDirectory();
    utils::removeDirectory(path); // false when there is none yet
    if (!utils::createPrivateDirectory(path))
        qDebug() << "UpdatesManager: Unable to create updates directory";
}

void UpdatesManager::checkUpdates()
{
    if (m_loader->isActive() || !hasSigningKey())
        return;
    qDebug() << "UpdatesManager: Checking for updates...";
    recreateUpdatesDirectory();
    configureMetadataCheck();
    m_loader->checkVersions();
}

void UpdatesManager::downloadUpdates()
{
    if (m_loader->isActive() || !hasSigningKey())
        return;
    qDebug() << "UpdatesManager: Checking for updates to download...";
    recreateUpdatesDirectory();
    configureMetadataCheck();
    m_loader->downloadUpdates();
}

void UpdatesManager::configureMetadataCheck()
{
    m_loader->setMinimumSerial(Settings().updatesSerial());
}

void UpdatesManager::loaderMetadataAccepted(quint64 serial, QDateTime expires)
{
    Settings settings;
    // The serial only grows: an older one would have been refused.
    settings.setUpdatesSerial(qMax(serial, settings.updatesSerial()));
    settings.setUpdatesExpiry(expires);
    settings.setLastUpdateCheck(m_clock());
    settings.setUpdateChecksFailingSince(QDateTime());
}

void UpdatesManager::noteFailedCheck()
{
    // Without metadata to judge by, as long as the release tool's default validity.
    constexpr int UnknownValidityDays = 30;
    const QDateTime now = m_clock();
    Settings settings;
    QDateTime since = settings.updateChecksFailingSince();
    if (!since.isValid()) {
        since = now;
        settings.setUpdateChecksFailingSince(since);
    }
    const QDateTime expiry = settings.updatesExpiry();
    const bool overdue = expiry.isValid() ? now > expiry : now >= since.addDays(UnknownValidityDays);
    if (!overdue || m_failingReported)
        return;
    m_failingReported = true;
    qWarning().noquote() << "UpdatesManager: Updates could not be checked since" << since.toString(Qt::ISODate);
    emit updateChecksFailing(since);
}

void UpdatesManager::loaderVersionsChecked(QList<utils::Version> versions)
{
    // The last element is taken as the newest version, so the list has to arrive in ascending
    // order. The emptiness test must come first, as last() needs at least one element.
    if (!versions.isEmpty() && versions.last() > m_loader->currentVersion()) {
        qDebug().noquote() << "UpdatesManager: Latest update available:"
                           << utils::versionToString(versions.last(), true);
        emit updatesAvailable(versions.last());
    } else {
        qDebug() << "UpdateManager: No updates available"; // sic: others look for this text
    }
}

void UpdatesManager::loaderUpdatesDownloaded(utils::Version version)
{
    // Version 0 stands for "nothing was downloaded", and no signal is emitted for it.
    if (version != 0) {
        qDebug().noquote() << "UpdatesManager: Latest update downloaded:" << utils::versionToString(version, true);
        emit downloadFinished(version);
    } else {
        qDebug() << "UpdateManager: No updates available to download"; // sic: others look for this text
    }
}

void UpdatesManager::loaderError(QString error)
{
    qDebug().noquote() << "UpdatesManager:" << error;
    noteFailedCheck();
    // A failed check is only logged; the user asked for nothing yet.
    if (m_loader->isDownloading())
        emit downloadError(error);
}

Installation::Kind UpdatesManager::installationKind() const
{
    if (!m_installationKind) // found once: it reads the package database
        m_installationKind = Installation::kindOf(QCoreApplication::applicationFilePath(), ::getuid());
    return *m_installationKind;
}

bool UpdatesManager::startUpdater(Mode mode, QString *error)
{
    const QString updatesPath = updatesDirectory();
    const QString programName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    try {
        QString directory;
        QStringList arguments = {
            QStringLiteral("update"),
            encodeUpdaterParameters(m_applicationDirectory, mode == ApplyDownloaded ? updatesPath : QString())};
        switch (installationKind()) {
        case Installation::Kind::Packaged:
            throw Error(tr("The program was installed by the package manager: update it with apt"));
        case Installation::Kind::UserOwned: {
            // The user's own files: the updater runs from a copy, so that it
            // replaces the installation from outside it.
            directory = childPath(updatesPath, QLatin1String(HelperDirectoryName));
            if (::mkdir(QFile::encodeName(directory).constData(), 0755) != 0)
                throw Error(tr("Unable to create updater directory"));
            ReleaseIndex current;
            bool copied;
            if (UpdateApplier::readIndexFile(childPath(updatesPath, QLatin1String(CurrentIndexName)), &current)) {
                copied = UpdateApplier::copyIndexedFiles(current, m_applicationDirectory, directory);
            } else {
                qDebug() << "UpdatesManager: Copying all directory contents";
                copied = UpdateApplier::copyFiles(m_applicationDirectory, directory);
            }
            if (!copied)
                throw Error(tr("Unable to copy original application files"));
            break;
        }
        case Installation::Kind::Administered:
            // The installed program itself, as the user: only root may change
            // it, and it hands the files to the installation's root helper.
            directory = m_applicationDirectory;
            arguments << QLatin1String(ElevatedArgument);
            break;
        }

        UpdaterLauncher launcher;
        if (launcher.start(childPath(directory, programName), arguments, directory)
            != UpdaterLauncher::Result::Started) {
            qWarning() << "UpdatesManager: Updater start failed, code:" << launcher.errorCode();
            throw Error(tr("Unable to start updater application"));
        }
        if (error)
            error->clear();
        return true;
    } catch (const Error &failure) {
        qWarning() << "UpdatesManager:" << failure;
        if (!utils::removeDirectory(updatesPath))
            qWarning() << "UpdatesManager: Couldn't remove update files";
        if (error)
            *error = failure.message();
        return false;
    }
}

bool UpdatesManager::applyUpdates(const QString &applicationPath, const QString &updatesPath, const QString &publicKey,
                                  QString *error)
{
    UpdateApplier applier(applicationPath, publicKey);
    return applier.apply(updatesPath, error);
}

QString UpdatesManager::encodeUpdaterParameters(const QString &applicationPath, const QString &updatesPath)
{
    QByteArray parameters = applicationPath.toUtf8();
    if (!updatesPath.isEmpty())
        parameters += '*' + updatesPath.toUtf8();
    return QString::fromLatin1(parameters.toBase64());
}

bool UpdatesManager::parseUpdaterParameters(const QString &parameters, QString *applicationPath, QString *updatesPath)
{
    const auto decoded = QByteArray::fromBase64Encoding(parameters.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The folders come from the command line of a process that may run with
    // raised rights: only strict Base64 of at most two plain UTF-8 paths passes,
    // the first one not empty.
    bool valid = decoded && !decoded.decoded.isEmpty() && !decoded.decoded.startsWith('*')
        && decoded.decoded.count('*') <= 1 && !decoded.decoded.contains('\0');
    QStringList paths;
    if (valid) {
        QTextCodec *codec = QTextCodec::codecForName("UTF-8");
        for (const QByteArray &part : decoded.decoded.split('*')) {
            // Invalid bytes are counted in the state instead of passing unnoticed as replacement
            // characters. Each part gets its own state, so one path's decoding cannot influence
            // the other's.
            QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
            paths.append(codec->toUnicode(part.constData(), part.size(), &state));
            valid = valid && state.invalidChars == 0;
        }
    }
    if (!valid) {
        qWarning() << "UpdatesManager: Invalid updater parameters";
        return false;
    }
    if (applicationPath)
        *applicationPath = paths.value(0);
    // With a single path in the parameters, value(1) yields an empty string, the counterpart of
    // the empty path in encodeUpdaterParameters. Both outputs are written only after full
    // validation, so on failure the caller's variables keep their values.
    if (updatesPath)
        *updatesPath = paths.value(1);
    return true;
}
