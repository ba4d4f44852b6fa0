#include "application.h"

#include "recording/recordingcontroller.h"
#include "sound/camerasound.h"
#include "sound/livesound.h"

#include "buildversion.h"
#include "common/assert.h"
#include "common/installation.h"
#include "common/messagehandler.h"
#include "common/utils.h"
#include "elevatedupdater.h"
#include "capture/capturedevicemanager.h"
#include "capture/v4l2/v4l2driver.h"
#include "capture/v4l2/v4l2systemio.h"
#include "capture/virtual/virtualgrabber.h"
#include "capture/virtual/virtualreplugger.h"
#include "dialogs/settingsdialog.h"
#include "http/httpaddressfinder.h"
#include "http/httpcameramanagercontrol.h"
#include "settings.h"
#include "unixsignalwatcher.h"
#include "updaterlauncher.h"
#include "updatesmanager.h"
#include "widgets/mainwindow.h"
#include "widgets/updaterwindow.h"

#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kSendMessageTimeout = 5000;
constexpr int kFirstUpdateCheckDelay = 8000;
// Milliseconds, as QTimer takes them: 1,800,000 ms, or half an hour.
constexpr int kUpdateCheckInterval = 30 * 60 * 1000;
constexpr int kUpdaterPrepareDelay = 4000;
constexpr int kUpdaterFinishDelay = 1500;
constexpr int kUpdaterDownloadLimit = 30 * 60 * 1000;
constexpr int kActivateWindowDelay = 100;
constexpr qint64 kLogSizeLimit = 2 * 1024 * 1024;

// Only the first argument counts and case is ignored: "-Version" matches, while "--version" or a
// "-version" in second place does not.
bool isVersionRequest(int argc, char *argv[])
{
    return argc >= 2 && QString::fromLocal8Bit(argv[1]).toCaseFolded() == QLatin1String("-version");
}

// Without a display a GUI platform cannot start; the program then runs
// headless (web access still works) instead of aborting.
void chooseHeadlessPlatformWithoutDisplay()
{
    // A platform chosen from outside stays, even an empty one, since this asks whether the
    // variable exists and not what it holds.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    // Both variables must be missing or empty; text in either one keeps the default platform.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

/// What the updates manager is told about this program and its update server.
UpdatesManager::Configuration updatesConfiguration(const Application &application)
{
    UpdatesManager::Configuration configuration;
    configuration.currentVersion = application.version();
    configuration.temporaryDirectory = application.temporaryDirectory();
    configuration.url = application.configurationValue(QStringLiteral("UpdatesURL"));
    configuration.userName = application.configurationValue(QStringLiteral("UpdatesUserName"));
    configuration.password = application.configurationValue(QStringLiteral("UpdatesUserPassword"));
    configuration.publicKey = application.configurationValue(QStringLiteral("UpdatesPublicKey"));
    return configuration;
}

/// Installations (and tests) without the public address-echo service name
/// another one; an empty host or a port out of range keeps the finder's own.
void configureEchoService(HttpAddressFinder *finder, const Application &application)
{
    QString host = application.configurationValue(QStringLiteral("AddressEchoHost"));
    if (host.isEmpty())
        host = finder->echoHost();
    bool ok = false;
    const uint value = application.configurationValue(QStringLiteral("AddressEchoPort")).toUInt(&ok);
    const quint16 port = ok && value > 0 && value <= 0xFFFF ? quint16(value) : finder->echoPort();
    finder->setEchoService(host, port);
}

} // namespace

int Application::main(int argc, char *argv[])
{
    chooseHeadlessPlatformWithoutDisplay();
    Application application(argc, argv);

    if (isVersionRequest(argc, argv)) {
        QFile file(QStringLiteral("VERSION"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            file.write(utils::versionToString(application.version(), true).toLatin1() + '\n');
        return 0;
    }
    if (application.runMode() == ClientMode
        && application.sendMessage(application.instanceMessage(), kSendMessageTimeout))
        return 0;

    application.start();
    return application.exec();
}

Application::Application(int &argc, char **argv) : SingleApplication(argc, argv, true), m_version(buildVersion())
{
    readConfiguration();
    setOrganizationName(QStringLiteral("Tavrikon"));
    setOrganizationDomain(configurationValue(QStringLiteral("OrganizationDomain")));
    setApplicationName(QStringLiteral("Lumivane"));
    setApplicationVersion(utils::versionToString(m_version));
    utils::registerVersionMetaTypes();

    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/icon-%1x%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);

    m_launchDirectory = QDir::currentPath();
    QDir::setCurrent(applicationDirPath());
    std::srand(unsigned(QDateTime::currentSecsSinceEpoch()));

    parseArguments();
}

Application::~Application()
{
    qDebug() << "Application: Destroying application...";
    m_silentSnapshotPath.clear();
    m_silentSnapshotCameras.clear();
    m_temporaryDirectory = utils::TemporaryDirectory();
    m_mainWindow.reset();
    m_trayIcon.reset();
    m_trayMenu.reset();
    // A recording ends (and its file is complete) while its camera is there.
    delete m_recording;
    delete m_liveSound;
    delete m_cameraSound;
    // Its device manager listens to the drivers: it goes before they do.
    delete m_cameraManager;
}

void Application::readConfiguration()
{
    QFile builtIn(QStringLiteral(":/application.conf"));
    if (builtIn.open(QIODevice::ReadOnly))
        m_configuration = utils::parseConfiguration(QString::fromUtf8(builtIn.readAll()));

    // An installation (or a test) points the program at its own update server
    // without a rebuild: the keys of this file replace the built-in ones.
    QFile local(QDir(applicationDirPath()).filePath(QStringLiteral("application.conf")));
    if (local.open(QIODevice::ReadOnly)) {
        const QHash<QString, QString> values = utils::parseConfiguration(QString::fromUtf8(local.readAll()));
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            m_configuration.insert(it.key(), it.value());
    }
}

UpdatesManager *Application::updatesManager() const
{
    return m_updatesManager;
}

QString Application::selfUpdateUnavailableReason() const
{
    if (m_updatesManager && m_updatesManager->installationKind() == Installation::Kind::Packaged)
        return tr("Installed from a package: updates come through the package manager.");
    return QString();
}

// A key that is not in the configuration gives an empty string, not an error.
QString Application::configurationValue(const QString &key) const
{
    return m_configuration.value(key);
}

// Changes the values in memory only. Whatever was read earlier, such as the organization domain
// set in the constructor, keeps the old value.
void Application::setConfigurationValue(const QString &key, const QString &value)
{
    m_configuration.insert(key, value);
}

Application::CommandLine Application::parseCommandLine(const QStringList &arguments)
{
    CommandLine result;
    for (int i = 1; i < arguments.size(); ++i) {
        QString key, value;
        utils::splitAtFirst(arguments.at(i), QLatin1Char('='), &key, &value);
        key = key.toCaseFolded();
        if (key == QLatin1String("update")) {
            result.runMode = UpdaterMode;
            continue;
        }
        if (!key.startsWith(QLatin1Char('-')))
            continue;
        key.remove(0, key.startsWith(QLatin1String("--")) ? 2 : 1);

        if (key == QLatin1String("snapshot-camera") || key == QLatin1String("snapshot-cameras")) {
            for (const QString &element : value.split(QLatin1Char(','), Qt::KeepEmptyParts))
                result.silentSnapshotCameras.append(qMax(element.trimmed().toInt() - 1, 0));
        } else if (key == QLatin1String("snapshot-path")) {
            result.silentSnapshotPath = QString(value).replace(QLatin1Char('\\'), QLatin1Char('/'));
        } else if (key == QLatin1String("camera")) {
            result.startupCameraIndex = qMax(value.toInt() - 1, 0);
        } else if (key == QLatin1String("virtual-grabber")) {
            result.virtualGrabber = true;
        } else if (key == QLatin1String("record")) {
            result.record = true;
            result.recordPath = value;
        } else if (key == QLatin1String("record-duration")) {
            result.recordSeconds = qMax(value.toInt(), 0);
        }
    }
    QList<int> &cameras = result.silentSnapshotCameras;
    std::sort(cameras.begin(), cameras.end());
    cameras.erase(std::unique(cameras.begin(), cameras.end()), cameras.end());
    return result;
}

void Application::parseArguments()
{
    const CommandLine commandLine = parseCommandLine(arguments());
    m_silentSnapshotPath = commandLine.silentSnapshotPath;
    m_silentSnapshotCameras = commandLine.silentSnapshotCameras;
    m_startupCameraIndex = commandLine.startupCameraIndex;
    m_runMode = commandLine.runMode;
    m_virtualGrabber = commandLine.virtualGrabber || VirtualGrabber::requestedByEnvironment();
    m_record = commandLine.record;
    m_recordPath = commandLine.recordPath.isEmpty() ? QString()
                                                    : QDir(m_launchDirectory).absoluteFilePath(commandLine.recordPath);
    m_recordSeconds = commandLine.recordSeconds;

    QStringList cameras;
    for (int camera : qAsConst(m_silentSnapshotCameras))
        cameras.append(QString::number(camera));
    qDebug().noquote() << QStringLiteral("Application: Command-line options:\n"
                                         "Silent snapshot path: \"%1\"\n"
                                         "Silent snapshot cameras: (%2)\n"
                                         "Startup camera index: %3")
                              .arg(m_silentSnapshotPath, cameras.join(QStringLiteral(", ")))
                              .arg(m_startupCameraIndex);
}

void Application::start()
{
    connect(this, &SingleApplication::messageReceived, this, &Application::messageReceived);
    m_signalWatcher = new UnixSignalWatcher(this);
    connect(m_signalWatcher, &UnixSignalWatcher::terminationRequested, this, &Application::quit);
    // The zero delay runs the entry from inside the event loop. exit() has no effect before exec()
    // has begun, so a quit() during startup would be lost if the entry were called directly from
    // here.
    QTimer::singleShot(0, this, m_runMode == UpdaterMode ? &Application::runUpdater : &Application::runClient);
}

void Application::installLogging()
{
    LogOptions options;
    options.sizeLimit = kLogSizeLimit;
    MessageHandler::install(options);
}

// The folder name is kept in the settings so that a later run can remove what an interrupted one
// left behind. The old name must be read before the new one overwrites it, or nothing would point
// to that folder any more.
void Application::createTemporaryDirectory()
{
    Settings settings;
    const QString leftOver = settings.tempDirectoryName();
    // The name comes from a file: only ever remove one of our own folders.
    if (utils::TemporaryDirectory::isTemporaryName(leftOver))
        utils::removeDirectory(QDir::temp().filePath(leftOver));
    m_temporaryDirectory = utils::TemporaryDirectory::create();
    LV_ASSERT(m_temporaryDirectory.exists());
    settings.setTempDirectoryName(m_temporaryDirectory.name());
}

// Has to run before windows and menus are built, because tr() looks a text up at the moment it is
// called.
void Application::installTranslations()
{
    QString language = Settings().language().toLower();
    // The system locale is cut to its language, so "de_DE" gives "de".
    if (language == QLatin1String("auto"))
        language = QLocale::system().name().left(2);
    QLocale::setDefault(QLocale(language));
    // Qt searches the translator installed last first, so the program's own catalogue goes before
    // the "_qt" one. A catalogue that cannot be loaded is dropped, and its texts stay
    // untranslated.
    for (const QString &catalogue : {language + QStringLiteral("_qt"), language}) {
        auto *translator = new QTranslator(this);
        if (translator->load(QStringLiteral(":/i18n/") + catalogue))
            installTranslator(translator);
        else
            delete translator;
    }
}

// Settles two cameras: the one written to the settings, with which the device starts, and the
// returned one, meant for the window. With a snapshot path, snapshot cameras 1 and 3 and
// "-camera=2", the settings get 0 and the window gets 1.
int Application::chooseStartupCamera()
{
    Settings settings;
    // Here -1 means that no silent snapshot was asked for. The list is ascending, so first() is
    // the lowest camera; an empty list stands for camera 0.
    const int silentCamera =
        m_silentSnapshotPath.isEmpty() ? -1 : (m_silentSnapshotCameras.isEmpty() ? 0 : m_silentSnapshotCameras.first());
    int windowCamera = settings.cameraIndex();
    if (m_startupCameraIndex != -1)
        windowCamera = m_startupCameraIndex;
    // The window's camera was read above, before this write, so a snapshot camera cannot slip into
    // the return value. With neither given, the settings stay as they are.
    if (silentCamera >= 0)
        settings.setCameraIndex(silentCamera);
    else if (windowCamera >= 0)
        settings.setCameraIndex(windowCamera);
    return windowCamera;
}

void Application::runClient()
{
    LV_ASSERT(utils::createDataDirectory());
    installLogging();
    createTemporaryDirectory();
    installTranslations();
    qDebug().noquote()
        << QStringLiteral("%1 %2\nLocale: %3").arg(applicationName(), applicationVersion(), QLocale().name());

    setQuitOnLastWindowClosed(false);
    connect(this, &QGuiApplication::lastWindowClosed, this, &Application::lastWindowClosed);

    const int windowCamera = chooseStartupCamera();

    // The capture drivers: the system's V4L2 nodes, then the virtual grabber
    // when asked for.
    m_v4l2Driver = std::make_unique<V4l2Driver>(std::make_shared<V4l2SystemIo>());
    std::vector<CaptureDriver *> drivers{m_v4l2Driver.get()};
    if (m_virtualGrabber) {
        VirtualGrabber::instance().enable();
        drivers.push_back(&VirtualGrabber::instance());
        VirtualReplugger::fromEnvironment(this);
    }
    m_cameraManager = new CameraManager(this, new CaptureDeviceManager(drivers));
    m_cameraSound = new sound::CameraSound(m_cameraManager, this);
    m_recording = new recording::RecordingController(m_cameraManager, m_cameraSound, this);
    m_liveSound = new sound::LiveSound(m_cameraManager, m_cameraSound, this);

    m_httpServer = new HttpServer(this);
    m_httpServer->setCameraControl(std::make_shared<HttpCameraManagerControl>(m_cameraManager));
    connect(m_httpServer, &HttpServer::stopped, this, &Application::httpServerStopped);
    if (Settings().httpEnabled())
        m_httpServer->start(0);

    m_updatesManager =
        new UpdatesManager(updatesConfiguration(*this), utils::dataDirectoryPath() + QStringLiteral("/Updates"), this);
    connect(m_updatesManager, &UpdatesManager::updatesAvailable, this, &Application::updatesAvailable);
    connect(m_updatesManager, &UpdatesManager::downloadFinished, this, &Application::updatesDownloadFinished);
    connect(m_updatesManager, &UpdatesManager::downloadError, this, &Application::updatesDownloadError);
    connect(m_updatesManager, &UpdatesManager::updateChecksFailing, this, &Application::updateChecksFailing);

    if (m_updatesManager->installationKind() == Installation::Kind::Packaged) {
        qDebug() << "Application: Installed by the package manager; updates come from apt, not from the program";
    } else {
        m_updateTimer = new QTimer(this);
        connect(m_updateTimer, &QTimer::timeout, this, &Application::checkUpdates);
        m_updateTimer->setInterval(kFirstUpdateCheckDelay);
        m_updateTimer->start();
    }

    MainWindow::Context context;
    context.cameras = m_cameraManager;
    context.httpServer = m_httpServer;
    context.recording = m_recording;
    context.liveSound = m_liveSound;
    context.silentSnapshotPath = m_silentSnapshotPath;
    context.silentSnapshotCameras = m_silentSnapshotCameras;
    auto window = std::make_unique<MainWindow>(context, windowCamera);
    SettingsDialog *settingsDialog = window->settingsDialog();
    settingsDialog->setSelfUpdateUnavailableReason(selfUpdateUnavailableReason());
    configureEchoService(settingsDialog->addressFinder(), *this);
    connect(window.get(), &MainWindow::httpServerRestartRequested, this, &Application::restartHttpServer);
    MainWindow *clientWindow = window.get();
    if (Settings().startInFullscreen())
        window->showFullScreen();
    else
        window->show();
    m_mainWindow = std::move(window);

    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->addAction(tr("Show"), this, qOverload<>(&Application::activateMainWindow));
    m_trayRecordAction = m_trayMenu->addAction(tr("Start recording"), this, &Application::recordingClicked);
    connect(m_recording, &recording::RecordingController::started, m_trayRecordAction,
            [action = m_trayRecordAction] { action->setText(tr("Stop recording")); });
    connect(m_recording, &recording::RecordingController::stopped, m_trayRecordAction,
            [action = m_trayRecordAction] { action->setText(tr("Start recording")); });
    m_trayMenu->addAction(tr("Quit"), this, &Application::quit);

    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this,
            qOverload<QSystemTrayIcon::ActivationReason>(&Application::activateMainWindow));
    m_trayIcon->setContextMenu(m_trayMenu.get());
    m_trayIcon->setIcon(windowIcon());
    m_trayIcon->setToolTip(applicationName());
    m_trayIcon->setVisible(Settings().showTrayIcon());
    clientWindow->setTrayIcon(m_trayIcon.get());
    if (m_record)
        requestRecording(m_recordPath, m_recordSeconds);
}

void Application::runUpdater()
{
    // Whoever started this copy waits for this word that it runs.
    UpdaterLauncher::announceStarted();
    installLogging();
    createTemporaryDirectory();
    qDebug().noquote() << QStringLiteral("%1 %2 (Update mode)\nLocale: %3")
                              .arg(applicationName(), applicationVersion(), QLocale().name());

    auto window = std::make_unique<UpdaterWindow>();
    window->setText(tr("Preparing to update..."));
    window->show();
    // updaterWindow() finds the window through this member, and updaterPrepared() asserts that it
    // is there.
    m_mainWindow = std::move(window);
    // offerUpdate() makes the viewer quit after starting the updater; the update itself begins
    // only after these 4 seconds.
    QTimer::singleShot(kUpdaterPrepareDelay, this, &Application::updaterPrepared);
}

// The tray icon reports several kinds of click. A single click, or the one that opens the menu,
// does nothing here.
void Application::activateMainWindow(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        showMainWindow();
}

// The menu's Show entry has no click reason to pass, so it counts as a double-click.
void Application::activateMainWindow()
{
    activateMainWindow(QSystemTrayIcon::DoubleClick);
}

QString Application::instanceMessage() const
{
    if (!m_record)
        return QString();
    return QStringLiteral("record\t%1\t%2").arg(m_recordPath).arg(m_recordSeconds);
}

void Application::messageReceived(const QString &message)
{
    const QStringList parts = message.split(QLatin1Char('\t'));
    if (parts.size() == 3 && parts.at(0) == QLatin1String("record")) {
        // Only an absolute file, or none for the default one.
        const QString path = parts.at(1);
        if (!path.isEmpty() && !QDir::isAbsolutePath(path)) {
            qWarning().noquote() << "Application: Another instance asked to record into a relative path; ignored";
            return;
        }
        qDebug() << "Application: Another instance asked to record";
        requestRecording(path, qMax(parts.at(2).toInt(), 0));
        return;
    }
    qDebug() << "Application: Another instance asked to show the main window";
    showMainWindow();
}

void Application::recordingClicked()
{
    if (!m_recording)
        return;
    // With the window closed to the tray nothing plays yet: the request
    // waits for the picture, as one from the command line does.
    if (m_recording->isRecording())
        m_recording->stop();
    else
        requestRecording(QString(), 0);
}

void Application::requestRecording(const QString &path, int seconds)
{
    if (!m_recording)
        return;
    if (m_recording->isRecording()) {
        qDebug() << "Application: A recording is already running; the request is ignored";
        return;
    }
    // The picture may not be there yet (the program is starting): try again
    // every half second for a minute.
    auto *retry = new QTimer(this);
    auto tries = std::make_shared<int>(0);
    connect(retry, &QTimer::timeout, this, [this, retry, tries, path, seconds] {
        // Done once recording (this start, or one the user made meanwhile).
        const bool done = !m_recording || m_recording->isRecording() || m_recording->start(path, seconds);
        if (!done && ++*tries < 120)
            return;
        if (!done)
            qWarning().noquote() << "Application: Couldn't record:" << m_recording->error();
        retry->stop();
        retry->deleteLater();
    });
    retry->start(500);
}

void Application::showMainWindow()
{
    // Another instance's message can arrive before any window exists, because start() connects it
    // ahead of the run method.
    if (!m_mainWindow)
        return;
    m_mainWindow->show();
    // The window is the timer's context object: if it is deleted within these 100 ms, the call is
    // dropped and the captured pointer is not used.
    QTimer::singleShot(kActivateWindowDelay, m_mainWindow.get(),
                       [window = m_mainWindow.get()] { QMetaObject::invokeMethod(window, "activateWindow"); });
}

void Application::restartHttpServer()
{
    if (!m_httpServer)
        return;
    if (m_httpServer->isActive()) {
        // Set before stop(), so that it already holds should the stopped signal arrive from within
        // that call.
        m_restartPending = true;
        m_httpServer->stop(); // the restart finishes in httpServerStopped()
    } else {
        m_httpServer->start(0);
    }
}

// Hides the static QCoreApplication::quit(). Calls through Application wait for an active web
// server, which a direct exit would not do.
void Application::quit()
{
    m_quitting = true;
    if (m_httpServer && m_httpServer->isActive()) {
        m_httpServer->stop(); // httpServerStopped() ends the program
        return;
    }
    exitEventLoop();
}

void Application::lastWindowClosed()
{
    // Without a system tray a "visible" icon reaches nobody, so the program quits.
    if (m_trayIcon && m_trayIcon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable())
        return;
    quit();
}

void Application::httpServerStopped()
{
    // Quitting is tested first, so a quit() during a restart ends the program instead of starting
    // the server again. With neither flag set the server simply stays stopped.
    if (m_quitting) {
        exitEventLoop();
    } else if (m_restartPending) {
        m_restartPending = false;
        m_httpServer->start(0);
    }
}

void Application::checkUpdates()
{
    // With automatic downloads the offer follows downloadFinished and only applies the files;
    // otherwise it follows updatesAvailable and includes the download.
    if (m_updatesManager) {
        if (Settings().downloadUpdates())
            m_updatesManager->downloadUpdates();
        else
            m_updatesManager->checkUpdates();
    }
    // On a timer that offerUpdate() has stopped, this changes the interval without starting it
    // again.
    if (m_updateTimer)
        m_updateTimer->setInterval(kUpdateCheckInterval);
}

void Application::updatesAvailable(utils::Version version)
{
    offerUpdate(tr("%1 update to version %2 is available. Do you want to download it and update your installation?")
                    .arg(applicationName(), utils::versionToString(version)),
                UpdatesManager::DownloadAndApply);
}

void Application::updatesDownloadFinished(utils::Version version)
{
    offerUpdate(tr("%1 update to version %2 is available. Do you want to update your installation?")
                    .arg(applicationName(), utils::versionToString(version)),
                UpdatesManager::ApplyDownloaded);
}

void Application::updatesDownloadError(const QString &error)
{
    // With automatic downloads the user never asked for this one: the
    // updates manager's log line is enough.
    if (Settings().downloadUpdates())
        return;
    showMainWindow();
    showUpdateError(error);
}

void Application::updateChecksFailing(const QDateTime &since)
{
    // The manager says so once per run: the server may be held back from us.
    QMessageBox::warning(
        nullptr, tr("Warning"),
        tr("Updates could not be checked since %1").arg(QLocale().toString(since.toLocalTime(), QLocale::ShortFormat)));
}

void Application::offerUpdate(const QString &question, int updaterMode)
{
    // One offer per run, whatever the answer.
    if (m_updateTimer)
        m_updateTimer->stop();
    showMainWindow();
    // The box runs its own event loop, so other slots can run until it is answered. Any result but
    // Yes, closing the box included, leaves the installation alone.
    if (QMessageBox::question(nullptr, tr("Question"), question, QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QString error;
    if (m_updatesManager && m_updatesManager->startUpdater(UpdatesManager::Mode(updaterMode), &error)) {
        quit(); // the updater replaces the files once this program has ended
        return;
    }
    showUpdateError(error);
}

void Application::showUpdateError(const QString &error)
{
    QMessageBox::warning(nullptr, tr("Error"), tr("Update error: %1.\nPlease, reinstall application.").arg(error));
}

// Null in client mode and before a window exists, because qobject_cast gives null for another
// class and for a null pointer.
UpdaterWindow *Application::updaterWindow() const
{
    return qobject_cast<UpdaterWindow *>(m_mainWindow.get());
}

void Application::updaterPrepared()
{
    UpdaterWindow *window = updaterWindow();
    LV_ASSERT(window);
    const QStringList args = arguments();
    QString applicationPath;
    QString updatesPath;
    if (args.size() <= 2 || !UpdatesManager::parseUpdaterParameters(args.at(2), &applicationPath, &updatesPath)) {
        quit();
        return;
    }
    m_elevatedUpdate = args.value(3) == QLatin1String(UpdatesManager::ElevatedArgument);
    if (!updatesPath.isEmpty()) {
        updaterApplyUpdates(applicationPath, updatesPath);
        return;
    }

    m_updatesManager =
        new UpdatesManager(updatesConfiguration(*this), m_temporaryDirectory.path() + QStringLiteral("/Updates"), this);
    connect(m_updatesManager, &UpdatesManager::downloadFinished, this, &Application::updaterDownloadFinished);
    connect(m_updatesManager, &UpdatesManager::downloadError, this, &Application::updaterDownloadError);
    window->setText(tr("Downloading updates..."));
    // Never cancelled: downloading and applying together get this long.
    QTimer::singleShot(kUpdaterDownloadLimit, this, &Application::updaterDownloadTimeout);
    m_updatesManager->downloadUpdates();
}

void Application::updaterApplyUpdates(const QString &appPath, const QString &updatesPath)
{
    UpdaterWindow *window = updaterWindow();
    LV_ASSERT(window);
    window->setText(tr("Applying updates..."));
    window->setClosable(false);
    // Applying blocks this thread: show the text before it starts.
    window->repaint();

    if (m_elevatedUpdate) {
        // Root's helper does the work and reports each stage; this window shows them.
        auto *updater = new ElevatedUpdater(this);
        connect(updater, &ElevatedUpdater::progress, window, &UpdaterWindow::setText);
        connect(updater, &ElevatedUpdater::finished, this, &Application::elevatedUpdateFinished);
        updater->start(appPath, updatesPath);
        return;
    }
    QString error;
    if (UpdatesManager::applyUpdates(appPath, updatesPath, configurationValue(QStringLiteral("UpdatesPublicKey")),
                                     &error)) {
        QTimer::singleShot(kUpdaterFinishDelay, this, &Application::updaterFinish);
        return;
    }
    window->close();
    showUpdateError(error);
    quit();
}

void Application::updaterFinish()
{
    if (UpdaterWindow *window = updaterWindow())
        window->close();
    QMessageBox::information(nullptr, tr("Information"),
                             tr("%1 updated successfully. Please, restart application.").arg(applicationName()));
    quit();
}

void Application::elevatedUpdateFinished(bool success, const QString &error)
{
    if (success) {
        QTimer::singleShot(kUpdaterFinishDelay, this, &Application::updaterFinish);
        return;
    }
    if (UpdaterWindow *window = updaterWindow())
        window->close();
    showUpdateError(error);
    quit();
}

// updaterPrepared() has already accepted these parameters, so a failure here breaks an assumption
// and is asserted. The updates path is not asked for, as it is empty on this route.
void Application::updaterDownloadFinished(utils::Version)
{
    LV_ASSERT(updaterWindow());
    const QStringList args = arguments();
    QString applicationPath;
    LV_ASSERT(args.size() > 2 && UpdatesManager::parseUpdaterParameters(args.at(2), &applicationPath, nullptr));
    LV_ASSERT(m_updatesManager);
    updaterApplyUpdates(applicationPath, m_updatesManager->updatesDirectory());
}

void Application::updaterDownloadError(const QString &error)
{
    if (UpdaterWindow *window = updaterWindow()) {
        window->setClosable(false);
        window->close();
    }
    showUpdateError(error);
    quit();
}

// Leaves by the same way as a failed download: close the window, show the message, quit.
void Application::updaterDownloadTimeout()
{
    updaterDownloadError(tr("Download is timed out"));
}

// Called only when no server is left to wait for: by quit() if none is active, and by
// httpServerStopped().
void Application::exitEventLoop()
{
    QCoreApplication::exit(0);
}
