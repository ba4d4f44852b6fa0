#include "application.h"

#include "common/assert.h"
#include "common/messagehandler.h"
#include "common/utils.h"
#include "device/directshow/platform/virtual/virtualgrabber.h"
#include "http/httpcameramanagercontrol.h"
#include "settings.h"
#include "unixsignalwatcher.h"
#include "widgets/mainwindow.h"

#include <QDebug>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QMenu>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kSendMessageTimeout = 5000;
constexpr int kFirstUpdateCheckDelay = 8000;
constexpr int kUpdateCheckInterval = 30 * 60 * 1000;
constexpr qint64 kLogSizeLimit = 2 * 1024 * 1024;

bool isVersionRequest(int argc, char *argv[])
{
    return argc >= 2 && QString::fromLocal8Bit(argv[1]).toCaseFolded() == QLatin1String("-version");
}

// Without a display a GUI platform cannot start; the program then runs
// headless (web access still works) instead of aborting.
void chooseHeadlessPlatformWithoutDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
    if (application.runMode() == ClientMode && application.sendMessage(QString(), kSendMessageTimeout))
        return 0;

    application.start();
    return application.exec();
}

Application::Application(int &argc, char **argv)
    : SingleApplication(argc, argv, true)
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
}

void Application::readConfiguration()
{
    QFile file(QStringLiteral(":/application.conf"));
    if (file.open(QIODevice::ReadOnly))
        m_configuration = parseConfiguration(QString::fromUtf8(file.readAll()));
}

QHash<QString, QString> Application::parseConfiguration(const QString &text)
{
    QHash<QString, QString> values;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        QString key, value;
        utils::splitAtFirst(trimmed, QLatin1Char('='), &key, &value);
        values.insert(key, value);
    }
    return values;
}

QString Application::configurationValue(const QString &key) const
{
    return m_configuration.value(key);
}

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
    m_virtualGrabber = commandLine.virtualGrabber || vcap::virt::VirtualGrabber::requestedByEnvironment();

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
    QTimer::singleShot(0, this, m_runMode == UpdaterMode ? &Application::runUpdater : &Application::runClient);
}

void Application::installLogging()
{
    LogOptions options;
    options.sizeLimit = kLogSizeLimit;
    MessageHandler::install(options);
}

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

void Application::installTranslations()
{
    QString language = Settings().language().toLower();
    if (language == QLatin1String("auto"))
        language = QLocale::system().name().left(2);
    QLocale::setDefault(QLocale(language));
    for (const QString &catalogue : {language + QStringLiteral("_qt"), language}) {
        auto *translator = new QTranslator(this);
        if (translator->load(QStringLiteral(":/i18n/") + catalogue))
            installTranslator(translator);
        else
            delete translator;
    }
}

int Application::chooseStartupCamera()
{
    Settings settings;
    const int silentCamera = m_silentSnapshotPath.isEmpty()
                                 ? -1
                                 : (m_silentSnapshotCameras.isEmpty() ? 0 : m_silentSnapshotCameras.first());
    int windowCamera = settings.cameraIndex();
    if (m_startupCameraIndex != -1)
        windowCamera = m_startupCameraIndex;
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
    qDebug().noquote() << QStringLiteral("%1 %2\nLocale: %3").arg(applicationName(), applicationVersion(), QLocale().name());

    setQuitOnLastWindowClosed(false);
    connect(this, &QGuiApplication::lastWindowClosed, this, &Application::lastWindowClosed);

    const int windowCamera = chooseStartupCamera();

    if (m_virtualGrabber)
        vcap::virt::VirtualGrabber::instance().enable();
    m_cameraManager = new CameraManager(this);

    m_httpServer = new HttpServer(this);
    m_httpServer->setCameraControl(std::make_shared<HttpCameraManagerControl>(m_cameraManager));
    connect(m_httpServer, &HttpServer::stopped, this, &Application::httpServerStopped);
    if (Settings().httpEnabled())
        m_httpServer->start(0);

    m_updateTimer = new QTimer(this);
    connect(m_updateTimer, &QTimer::timeout, this, &Application::checkUpdates);
    m_updateTimer->setInterval(kFirstUpdateCheckDelay);
    m_updateTimer->start();

    auto window = std::make_unique<MainWindow>(windowCamera);
    if (Settings().startInFullscreen())
        window->showFullScreen();
    else
        window->show();
    m_mainWindow = std::move(window);

    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->addAction(tr("Show"), this, qOverload<>(&Application::activateMainWindow));
    m_trayMenu->addAction(tr("Quit"), this, &Application::quit);

    m_trayIcon = std::make_unique<QSystemTrayIcon>();
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this,
            qOverload<QSystemTrayIcon::ActivationReason>(&Application::activateMainWindow));
    m_trayIcon->setContextMenu(m_trayMenu.get());
    m_trayIcon->setIcon(windowIcon());
    m_trayIcon->setToolTip(applicationName());
    m_trayIcon->setVisible(Settings().showTrayIcon());
}

void Application::runUpdater()
{
    installLogging();
    createTemporaryDirectory();
    qDebug().noquote() << QStringLiteral("%1 %2 (Update mode)\nLocale: %3")
                              .arg(applicationName(), applicationVersion(), QLocale().name());
    // Applying updates needs the updater window and the updates manager, which
    // this build does not contain yet.
    qWarning() << "Application: Update mode is not available in this build";
    exitEventLoop();
}

void Application::activateMainWindow(QSystemTrayIcon::ActivationReason reason)
{
    if (!m_mainWindow || reason != QSystemTrayIcon::DoubleClick)
        return;
    m_mainWindow->show();
    QTimer::singleShot(100, m_mainWindow.get(), [window = m_mainWindow.get()] { QMetaObject::invokeMethod(window, "activateWindow"); });
}

void Application::activateMainWindow()
{
    activateMainWindow(QSystemTrayIcon::DoubleClick);
}

void Application::messageReceived(const QString &)
{
    qDebug() << "Application: Another instance asked to show the main window";
    if (!m_mainWindow)
        return;
    m_mainWindow->show();
    QTimer::singleShot(100, m_mainWindow.get(), [window = m_mainWindow.get()] { QMetaObject::invokeMethod(window, "activateWindow"); });
}

void Application::restartHttpServer()
{
    if (!m_httpServer)
        return;
    if (m_httpServer->isActive()) {
        m_restartPending = true;
        m_httpServer->stop(); // the restart finishes in httpServerStopped()
    } else {
        m_httpServer->start(0);
    }
}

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
    if (m_quitting) {
        exitEventLoop();
    } else if (m_restartPending) {
        m_restartPending = false;
        m_httpServer->start(0);
    }
}

void Application::checkUpdates()
{
    if (m_updateTimer)
        m_updateTimer->setInterval(kUpdateCheckInterval);
}

void Application::exitEventLoop()
{
    QCoreApplication::exit(0);
}
