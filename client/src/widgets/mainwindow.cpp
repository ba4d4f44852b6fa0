#include "widgets/mainwindow.h"

#include "application.h"
#include "cameramanager.h"
#include "common/assert.h"
#include "device/videosink.h"
#include "dialogs/aboutdialog.h"
#include "dialogs/messagedialog.h"
#include "dialogs/settingsdialog.h"
#include "http/httpserver.h"
#include "osd/layers/osdcamerastatuslayer.h"
#include "osd/layers/osdimagesettingslayer.h"
#include "osd/layers/osdmainmenulayer.h"
#include "osd/layers/osdmenubuttonlayer.h"
#include "osd/layers/osdmessagelayer.h"
#include "osd/osdcontroller.h"
#include "osd/osditem.h"
#include "osd/osdsettings.h"
#include "settings.h"
#include "utils/imageutils.h"
#include "widgets/videowidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

CameraManager *cameraManager()
{
    Application *app = Application::app();
    LV_ASSERT(app && app->cameraManager());
    return app->cameraManager();
}

/// Creates `name` inside `dir` when missing and enters it.
bool enterFolder(QDir *dir, const QString &name)
{
    return dir->mkpath(name) && dir->cd(name);
}

} // namespace

MainWindow::MainWindow(int cameraIndex)
{
    Settings settings;
    m_showCameraName = settings.alwaysShowCameraName();
    m_fullscreen = settings.startInFullscreen();

    setMinimumSize(640, 480);
    setWindowTitle(QCoreApplication::applicationName());

    m_layout = new QStackedLayout(this);
    m_messageScreen = new MessageScreenWidget(this);
    m_layout->addWidget(m_messageScreen);

    if (VideoWidget *widget = createVideoWidget()) {
        m_videoWidget = widget;
        m_layout->addWidget(widget);
        m_layout->setCurrentWidget(m_messageScreen);
        const Settings::ViewMode mode = settings.viewMode();
        if (mode == Settings::FitInView || mode == Settings::ScaleAndCrop)
            m_videoWidget->setViewMode(mode);
        // The expanded menu is on show from the start; the menu button opens it on request.
        m_mainMenuLayer->setVisible(settings.menuMode() == Settings::ShowExpandedMenu);
        applyMenuMode();
        m_mainMenuLayer->setFullscreen(m_fullscreen);
    }

    // A geometry stored on another desktop layout would put the window off screen.
    const QRect desktop = utils::cursorScreenGeometry();
    if (settings.desktopGeometry() == desktop) {
        const QRect stored = settings.mainWindowGeometry();
        if (stored.isValid() && desktop.intersects(stored))
            setGeometry(stored);
    }

    m_settingsDialog = new SettingsDialog(this);
    m_aboutDialog = new AboutDialog(this);

    m_splashTimer = new QTimer(this);
    m_splashTimer->setSingleShot(true);
    m_splashTimer->setInterval(kSplashInterval);
    connect(m_splashTimer, &QTimer::timeout, this, &MainWindow::closeSplashScreen);

    CameraManager *cameras = cameraManager();
    connect(cameras, &CameraManager::cameraIndexChanged, this, &MainWindow::cameraIndexChanged);
    connect(cameras, &CameraManager::deviceUnavailable, this, &MainWindow::deviceUnavailable);

    buildSnapshotSchedule(cameraIndex);
}

MainWindow::~MainWindow() = default;

VideoWidget *MainWindow::createVideoWidget()
{
    m_displaySink = new VideoSink(this);
    m_snapshotSink = new VideoSink(this);
    m_snapshotSink->setSingleFrame(true);
    connect(m_snapshotSink, &VideoSink::frameDataAvailable, this, &MainWindow::frameDataAvailable);

    auto *widget = new VideoWidget(this);
    if (!widget->isValid()) {
        delete widget;
        return nullptr;
    }
    widget->setMinimumSize(640, 480);
    widget->setVideoSink(m_displaySink);
    CameraManager *cameras = cameraManager();
    cameras->addVideoSink(m_displaySink);
    cameras->addVideoSink(m_snapshotSink);

    OsdController *osd = widget->osdController();
    LV_ASSERT(osd);
    m_mainMenuLayer = new OsdMainMenuLayer(this);
    m_mainMenuLayer->setVisible(false);
    connect(m_mainMenuLayer, &OsdMainMenuLayer::cameraClicked, this, &MainWindow::cameraClicked);
    connect(m_mainMenuLayer, &OsdMainMenuLayer::snapshotClicked, this, &MainWindow::snapshotClicked);
    connect(m_mainMenuLayer, &OsdMainMenuLayer::imageSettingsClicked, this, &MainWindow::imageSettingsClicked);
    // Queued: these change the window or open a dialog, which must wait until
    // the display has finished with the click.
    connect(m_mainMenuLayer, &OsdMainMenuLayer::fullscreenClicked, this, &MainWindow::fullscreenClicked,
            Qt::QueuedConnection);
    connect(m_mainMenuLayer, &OsdMainMenuLayer::windowedClicked, this, &MainWindow::windowedClicked,
            Qt::QueuedConnection);
    connect(m_mainMenuLayer, &OsdMainMenuLayer::settingsClicked, this, &MainWindow::settingsClicked,
            Qt::QueuedConnection);
    connect(m_mainMenuLayer, &OsdMainMenuLayer::aboutClicked, this, &MainWindow::aboutClicked, Qt::QueuedConnection);
    connect(m_mainMenuLayer, &OsdMainMenuLayer::quitClicked, this, &QWidget::close, Qt::QueuedConnection);
    osd->addLayer(m_mainMenuLayer, 1, 1);

    m_imageSettingsLayer = new OsdImageSettingsLayer(this);
    m_imageSettingsLayer->setVisible(false);
    connect(m_imageSettingsLayer, &OsdImageSettingsLayer::parameterChanged, this, &MainWindow::imageParameterChanged);
    connect(m_imageSettingsLayer, &OsdImageSettingsLayer::defaultsClicked, this, &MainWindow::setDefaultImageSettings);
    connect(m_imageSettingsLayer, &OsdImageSettingsLayer::closeClicked, this, &MainWindow::closeImageSettings);
    osd->addLayer(m_imageSettingsLayer, 2, 2);

    m_cameraStatusLayer = new OsdCameraStatusLayer(this);
    m_cameraStatusLayer->setAlwaysVisible(true);
    m_cameraStatusLayer->setVisible(m_showCameraName);
    osd->addLayer(m_cameraStatusLayer, 3, 3);
    if (m_showCameraName)
        m_cameraStatusLayer->updateCameraName(); // the camera chosen before this window came

    m_messageLayer = new OsdMessageLayer(this);
    m_messageLayer->setVisible(false);
    connect(m_messageLayer, &OsdMessageLayer::linkActivated, this, &MainWindow::openSnapshotsDirectory);
    osd->addLayer(m_messageLayer, 4, 4);

    m_menuButtonLayer = new OsdMenuButtonLayer(this);
    connect(m_menuButtonLayer, &OsdMenuButtonLayer::clicked, this, &MainWindow::menuClicked);
    osd->addLayer(m_menuButtonLayer, 5, 5);

    osd->setEnabled(true);

    m_contextMenu = new QMenu(this);
    m_contextMenu->addAction(tr("Toggle camera"), this, &MainWindow::cameraClicked);
    m_fullscreenAction = m_contextMenu->addAction(tr("Fullscreen mode"), this, &MainWindow::fullscreenClicked);
    m_windowedAction = m_contextMenu->addAction(tr("Windowed mode"), this, &MainWindow::windowedClicked);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(tr("Settings..."), this, &MainWindow::settingsClicked);
    m_fullscreenAction->setVisible(!m_fullscreen);
    m_windowedAction->setVisible(m_fullscreen);
    widget->setContextMenu(m_contextMenu);
    return widget;
}

QWidget *MainWindow::currentScreen() const
{
    return m_layout->currentWidget();
}

int MainWindow::splashInterval() const
{
    return m_splashTimer ? m_splashTimer->interval() : 0;
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (m_displaySink)
        m_displaySink->setActive(true);
    if (m_splashTimer && !m_splashTimer->isActive())
        m_splashTimer->start();
}

void MainWindow::closeSplashScreen()
{
    if (m_splashTimer) {
        m_splashTimer->deleteLater();
        m_splashTimer = nullptr;
    }
    MessageScreenWidget::Message message = MessageScreenWidget::DisplayUnavailable;
    if (m_videoWidget) {
        if (cameraManager()->isDeviceAvailable()) {
            m_layout->setCurrentWidget(m_videoWidget);
            return;
        }
        message = MessageScreenWidget::DeviceUnavailable;
    }
    showMessageScreen(message);
}

void MainWindow::showMessageScreen(MessageScreenWidget::Message message)
{
    m_messageScreen->showMessage(message);
    m_layout->setCurrentWidget(m_messageScreen);
    if (m_fullscreen)
        windowedClicked();
}

void MainWindow::applyMenuMode()
{
    if (!m_videoWidget)
        return;
    Settings settings;
    OsdController *osd = m_videoWidget->osdController();
    if (settings.menuMode() == Settings::ShowExpandedMenu) {
        m_menuButtonLayer->setVisible(false);
        m_mainMenuLayer->setLeadingSpace(0);
        m_mainMenuLayer->setMenuItems(settings.menuItems());
        osd->setAutoHide(settings.autoHideMenu());
        return;
    }
    // The menu button opens the bar and stays at its left end, the buttons
    // after it, so neither hides the other.
    Settings::MenuItems items = Settings::defaultMenuItems();
    if (!items.isEmpty() && items.last() == Settings::MenuItem::Separator)
        items.removeLast();
    m_menuButtonLayer->setVisible(true);
    const OsdItem *button = m_menuButtonLayer->item(0);
    const int spacing = osd->settings().value(OsdSettings::ItemSpacing);
    m_mainMenuLayer->setLeadingSpace(button && button->width() > 0 ? button->width() + spacing : 0);
    m_mainMenuLayer->setMenuItems(items);
    osd->setAutoHide(false);
}

void MainWindow::cameraIndexChanged(int index)
{
    Settings().setCameraIndex(index);
    if (m_videoWidget) {
        if (m_showCameraName) {
            m_cameraStatusLayer->updateCameraName();
            m_cameraStatusLayer->setVisible(true);
        } else if (!m_splashTimer) { // no message over the splash
            m_messageLayer->showMessage(OsdMessageLayer::CameraName);
        }
    }
    if (!m_splashTimer && m_videoWidget && m_layout->currentWidget() == m_messageScreen
        && m_messageScreen->message() == MessageScreenWidget::DeviceUnavailable)
        m_layout->setCurrentWidget(m_videoWidget);
    if (m_silentTimer && !m_silentTimer->isActive())
        m_silentTimer->start();
}

void MainWindow::deviceUnavailable()
{
    if (!m_videoWidget || m_layout->currentWidget() != m_videoWidget)
        return;
    if (m_fullscreen)
        windowedClicked();
    m_messageScreen->showMessage(MessageScreenWidget::DeviceUnavailable);
    m_layout->setCurrentWidget(m_messageScreen);
}

void MainWindow::activateWindow()
{
    raise();
    QWidget::activateWindow();
}

void MainWindow::menuClicked()
{
    if (m_mainMenuLayer)
        m_mainMenuLayer->setVisible(!m_mainMenuLayer->isVisible());
}

void MainWindow::cameraClicked()
{
    cameraManager()->switchToNextCamera();
}

void MainWindow::fullscreenClicked()
{
    setWindowMode(true);
}

void MainWindow::windowedClicked()
{
    setWindowMode(false);
}

void MainWindow::setWindowMode(bool fullscreen)
{
    m_fullscreen = fullscreen;
    // The menu offers only the way out of the present mode.
    if (m_fullscreenAction)
        m_fullscreenAction->setVisible(!fullscreen);
    if (m_windowedAction)
        m_windowedAction->setVisible(fullscreen);
    if (fullscreen)
        showFullScreen();
    else
        showNormal();
}

void MainWindow::settingsClicked()
{
    const int videoMode = Settings().videoModeIndex();
    if (m_settingsDialog->exec() != QDialog::Accepted)
        return;

    Settings settings;
    m_showCameraName = settings.alwaysShowCameraName();
    if (m_cameraStatusLayer) {
        if (m_showCameraName)
            m_cameraStatusLayer->updateCameraName();
        m_cameraStatusLayer->setVisible(m_showCameraName);
    }
    applyMenuMode();

    Application *app = Application::app();
    if (app && app->trayIcon())
        app->trayIcon()->setVisible(settings.showTrayIcon());
    if (settings.videoModeIndex() != videoMode)
        cameraManager()->updateDeviceSettings();
    if (m_videoWidget) {
        const Settings::ViewMode mode = settings.viewMode();
        if (mode == Settings::FitInView || mode == Settings::ScaleAndCrop)
            m_videoWidget->setViewMode(mode);
    }
    if (app) {
        if (settings.httpEnabled())
            app->restartHttpServer();
        else if (app->httpServer() && app->httpServer()->isActive())
            app->httpServer()->stop();
    }
}

void MainWindow::aboutClicked()
{
    m_aboutDialog->exec();
}

void MainWindow::imageSettingsClicked()
{
    const VideoDevice::ImageProperties values = cameraManager()->imageProperties();
    if (!m_imageSettingsLayer)
        return;
    m_imageSettingsLayer->setValues(values.value(VideoDevice::Hue), values.value(VideoDevice::Saturation),
                                    values.value(VideoDevice::Brightness), values.value(VideoDevice::Contrast),
                                    values.value(VideoDevice::Sharpness));
    m_mainMenuLayer->setVisible(false);
    m_menuButtonLayer->setVisible(false);
    m_imageSettingsLayer->setVisible(true);
}

void MainWindow::imageParameterChanged(int param, double value)
{
    static const VideoDevice::ImageProperty properties[] = {VideoDevice::Hue, VideoDevice::Saturation,
                                                            VideoDevice::Brightness, VideoDevice::Contrast,
                                                            VideoDevice::Sharpness};
    if (param < 0 || param > 4)
        return;
    cameraManager()->setImageProperty(properties[param], value);
}

void MainWindow::setDefaultImageSettings()
{
    CameraManager *cameras = cameraManager();
    const VideoDevice::ImageProperties values = cameras->defaultImageProperties();
    cameras->setImageProperties(values);
    if (m_imageSettingsLayer) {
        m_imageSettingsLayer->setValues(values.value(VideoDevice::Hue), values.value(VideoDevice::Saturation),
                                        values.value(VideoDevice::Brightness), values.value(VideoDevice::Contrast),
                                        values.value(VideoDevice::Sharpness));
    }
}

void MainWindow::closeImageSettings()
{
    if (!m_imageSettingsLayer)
        return;
    m_imageSettingsLayer->setVisible(false);
    m_mainMenuLayer->setVisible(true);
    m_menuButtonLayer->setVisible(Settings().menuMode() == Settings::ShowMenuButton);
}

QImage MainWindow::frameImage(const VideoSink *sink)
{
    const QSize size = sink->frameSize();
    const QByteArray data = sink->frameData();
    if (size.width() < 1 || size.height() < 1 || data.size() < qint64(size.width()) * size.height() * 4)
        return QImage();
    const QImage wrapped(reinterpret_cast<const uchar *>(data.constData()), size.width(), size.height(),
                         QImage::Format_ARGB32);
    return wrapped.mirrored(false, true); // rows arrive bottom-up; the mirror owns its pixels
}

void MainWindow::snapshotClicked()
{
    if (m_snapshotSink)
        m_snapshotSink->setActive(true);
}

void MainWindow::frameDataAvailable()
{
    const QImage image = frameImage(m_snapshotSink);
    if (image.isNull())
        return;
    QString base = Settings().snapshotsPath();
    if (base.trimmed().isEmpty() || !QFileInfo(base).isDir())
        base = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);

    const QDateTime now = QDateTime::currentDateTime();
    QDir dir(base);
    if (base.isEmpty() || !enterFolder(&dir, QCoreApplication::applicationName())
        || !enterFolder(&dir, now.toString(QStringLiteral("yyyy-MM-dd")))) {
        qWarning() << "MainWindow: Couldn't create directory for snapshot images";
        return;
    }
    const QString file =
        dir.path() + QLatin1Char('/') + now.toString(QStringLiteral("hh-mm-ss")) + QStringLiteral(".jpg");
    if (!image.save(file)) {
        qWarning() << "MainWindow: Couldn't save snapshot image";
        return;
    }
    m_snapshotDirectory = dir.path();
    if (m_messageLayer)
        m_messageLayer->showMessage(OsdMessageLayer::SnapshotSaved);
}

void MainWindow::openSnapshotsDirectory()
{
    // A local file URL: "file://" and the absolute path, so "file:///home/…".
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_snapshotDirectory));
}

void MainWindow::buildSnapshotSchedule(int cameraIndex)
{
    Application *app = Application::app();
    if (!app || app->silentSnapshotPath().isEmpty())
        return;
    const int count = cameraManager()->cameraCount();
    QList<int> queue;
    if (app->silentSnapshotCameras().isEmpty()) {
        for (int camera = 0; camera < count; ++camera)
            queue.append(camera);
    } else {
        for (int camera : app->silentSnapshotCameras()) {
            if (camera >= 0 && camera < count)
                queue.append(camera);
        }
    }
    if (queue.isEmpty())
        return;

    m_silentTimer = new QTimer(this);
    m_silentTimer->setInterval(kSilentInterval);
    m_silentTimer->setSingleShot(true);
    connect(m_silentTimer, &QTimer::timeout, this, &MainWindow::silentTimeout);
    m_splashTimer->setInterval(m_splashTimer->interval() + kSplashPerScheduledCamera * queue.size());
    queue.append(cameraIndex);
    m_silentQueue = queue;

    QStringList numbers;
    for (int camera : qAsConst(m_silentQueue))
        numbers.append(QString::number(camera));
    qDebug().noquote() << QStringLiteral("CAMERAS: (%1)").arg(numbers.join(QStringLiteral(", ")));
}

void MainWindow::silentTimeout()
{
    CameraManager *cameras = cameraManager();
    if (m_snapshotPhase) {
        m_snapshotPhase = false;
        LV_ASSERT(!m_silentQueue.isEmpty());
        m_silentQueue.removeFirst();
        m_silentSink = new VideoSink(this);
        m_silentSink->setSingleFrame(true);
        connect(m_silentSink, &VideoSink::frameDataAvailable, this, &MainWindow::silentFrameDataAvailable);
        cameras->addVideoSink(m_silentSink);
        m_silentSink->setActive(true);
        m_silentTimer->start();
        qDebug() << "Scheduled silent snapshot for camera:" << cameras->activeCameraIndex();
        return;
    }

    if (m_silentSink) {
        disconnect(m_silentSink, nullptr, this, nullptr);
        m_silentSink->deleteLater();
        m_silentSink = nullptr;
    }
    if (m_silentQueue.isEmpty())
        return;
    if (m_silentQueue.size() == 1) {
        disconnect(m_silentTimer, nullptr, this, nullptr);
        m_silentTimer->deleteLater();
        m_silentTimer = nullptr;
    } else {
        m_snapshotPhase = true;
    }
    const int next = m_silentQueue.first();
    if (next >= 0 && next != cameras->activeCameraIndex())
        cameras->setCurrentCameraIndex(next); // its cameraIndexChanged() starts the timer again
}

void MainWindow::silentFrameDataAvailable()
{
    if (!m_silentSink)
        return;
    const QString camera = tr("Camera %1").arg(cameraManager()->activeCameraIndex() + 1);
    qDebug() << "MainWindow: Taken automatic snapshot:" << camera;
    const QImage image = frameImage(m_silentSink);
    if (image.isNull())
        return;

    const QDateTime now = QDateTime::currentDateTime();
    QDir dir(Application::app()->silentSnapshotPath());
    if (!dir.mkpath(QStringLiteral(".")) || !enterFolder(&dir, now.toString(QStringLiteral("yyyy-MM-dd")))
        || !enterFolder(&dir, camera)) {
        qWarning() << "MainWindow: Couldn't create directory for automatic snapshot images";
        return;
    }
    const QString file =
        dir.path() + QLatin1Char('/') + now.toString(QStringLiteral("hh-mm-ss")) + QStringLiteral(".jpg");
    if (!image.save(file))
        qWarning() << "MainWindow: Couldn't save automatic snapshot image";
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    Settings settings;
    Application *app = Application::app();
    QSystemTrayIcon *tray = app ? app->trayIcon() : nullptr;
    if (m_videoWidget && settings.showTrayIcon() && settings.showNotification(Settings::StayInSystemTray)) {
        if (m_fullscreen)
            windowedClicked();
        MessageDialog question(tr("Do you want Lumivane to continue working in background mode?\n"
                                  "Use system tray icon to access application."),
                               MessageDialog::Question, MessageDialog::Yes | MessageDialog::No, this);
        MessageDialog::Button answer = MessageDialog::Ok;
        if (!question.exec(&answer)) {
            event->ignore();
            return;
        }
        settings.setShowNotification(Settings::StayInSystemTray, !question.dontShowAgain());
        if (answer == MessageDialog::No) {
            if (tray)
                tray->hide();
            if (question.dontShowAgain())
                settings.setShowTrayIcon(false);
        }
    }
    if (!m_fullscreen) {
        settings.setDesktopGeometry(utils::cursorScreenGeometry());
        settings.setMainWindowGeometry(geometry());
    }
    if (m_displaySink)
        m_displaySink->setActive(false);
    event->accept();
}
