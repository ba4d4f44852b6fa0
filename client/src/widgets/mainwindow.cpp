#include "widgets/mainwindow.h"

#include "recording/recordingcontroller.h"
#include "sound/livesound.h"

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
#include "osd/osdcommand.h"
#include "osd/osdcontroller.h"
#include "osd/osditem.h"
#include "osd/osdsettings.h"
#include "picture/deinterlacing.h"
#include "picture/jpegwriter.h"
#include "picture/pictureshape.h"
#include "settings.h"
#include "utils/imageutils.h"
#include "widgets/videowidget.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QSaveFile>
#include <QMenu>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

namespace {

/// Creates `name` inside `dir` when missing and enters it.
bool enterFolder(QDir *dir, const QString &name)
{
    return dir->mkpath(name) && dir->cd(name);
}

/// Writes the whole of `bytes` to `path`, or leaves no file there.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

MainWindow::MainWindow(const Context &context, int cameraIndex) : m_context(context)
{
    LV_ASSERT(m_context.cameras && m_context.httpServer);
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
        m_videoWidget->setPictureOptions(m_context.cameras->pictureOptions());
        // The expanded menu is on show from the start; the menu button opens it on request.
        m_mainMenuLayer->setVisible(settings.menuMode() == Settings::ShowExpandedMenu);
        applyMenuMode();
        m_mainMenuLayer->setOn(Settings::MenuItem::WindowMode, m_fullscreen);
        showSoundState();
    }

    // A geometry stored on another desktop layout would put the window off screen.
    const QRect desktop = utils::cursorScreenGeometry();
    if (settings.desktopGeometry() == desktop) {
        const QRect stored = settings.mainWindowGeometry();
        if (stored.isValid() && desktop.intersects(stored))
            setGeometry(stored);
    }

    m_settingsDialog = new SettingsDialog(m_context.cameras, m_context.httpServer, this);
    m_aboutDialog = new AboutDialog(this);

    m_splashTimer = new QTimer(this);
    m_splashTimer->setSingleShot(true);
    m_splashTimer->setInterval(kSplashInterval);
    connect(m_splashTimer, &QTimer::timeout, this, &MainWindow::closeSplashScreen);

    CameraManager *cameras = m_context.cameras;
    connect(cameras, &CameraManager::cameraIndexChanged, this, &MainWindow::cameraIndexChanged);
    connect(cameras, &CameraManager::deviceUnavailable, this, &MainWindow::deviceUnavailable);

    buildSnapshotSchedule(cameraIndex);
}

MainWindow::~MainWindow() = default;

void MainWindow::setTrayIcon(QSystemTrayIcon *icon)
{
    m_trayIcon = icon;
}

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
    CameraManager *cameras = m_context.cameras;
    cameras->addVideoSink(m_displaySink);
    cameras->addVideoSink(m_snapshotSink);

    // The pictures shown a second, for the status page: a frame, or a field
    // of it, once; a repaint of the same one (the on-screen display
    // changed) is not another picture.
    connect(widget, &VideoWidget::framePresented, this, [this, widget](quint64 frame) {
        const QPair<quint64, int> picture(frame, widget->presentedField());
        if (picture != m_lastShown) {
            m_lastShown = picture;
            ++m_picturesShown;
        }
    });
    auto *rateTimer = new QTimer(this);
    m_shownSince.start();
    connect(rateTimer, &QTimer::timeout, this, [this] {
        const qint64 elapsed = m_shownSince.restart();
        if (elapsed > 0)
            m_context.cameras->setShownFramesPerSecond(m_picturesShown * 1000.0 / double(elapsed));
        m_picturesShown = 0;
    });
    rateTimer->start(1000);

    OsdController *osd = widget->osdController();
    LV_ASSERT(osd);
    // Every button's handler is a slot of this window, named in its row.
    for (const OsdCommand &command : OsdCommand::all())
        LV_ASSERT(metaObject()->indexOfMethod(QByteArray(command.handler) + "()") >= 0);
    m_mainMenuLayer = new OsdMainMenuLayer(this);
    m_mainMenuLayer->setVisible(false);
    connect(m_mainMenuLayer, &OsdMainMenuLayer::commandClicked, this, &MainWindow::runOsdCommand);
    osd->addLayer(m_mainMenuLayer, 1, 1);

    m_imageSettingsLayer = new OsdImageSettingsLayer(this);
    m_imageSettingsLayer->setVisible(false);
    connect(m_imageSettingsLayer, &OsdImageSettingsLayer::parameterChanged, this, &MainWindow::imageParameterChanged);
    connect(m_imageSettingsLayer, &OsdImageSettingsLayer::defaultsClicked, this, &MainWindow::setDefaultImageSettings);
    connect(m_imageSettingsLayer, &OsdImageSettingsLayer::closeClicked, this, &MainWindow::closeImageSettings);
    osd->addLayer(m_imageSettingsLayer, 2, 2);

    m_cameraStatusLayer = new OsdCameraStatusLayer(m_context.cameras, this);
    m_cameraStatusLayer->setAlwaysVisible(true);
    m_cameraStatusLayer->setVisible(m_showCameraName);
    osd->addLayer(m_cameraStatusLayer, 3, 3);
    if (m_showCameraName)
        m_cameraStatusLayer->updateCameraName(); // the camera chosen before this window came

    m_messageLayer = new OsdMessageLayer(m_context.cameras, this);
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
    if (recording::RecordingController *recording = m_context.recording) {
        m_recordAction = m_contextMenu->addAction(tr("Start recording"), this, &MainWindow::recordClicked);
        // The stop button's running time, set a few times a second so that it
        // turns close to each whole second.
        m_recordingTime = new QTimer(this);
        m_recordingTime->setInterval(250);
        connect(m_recordingTime, &QTimer::timeout, this, &MainWindow::showRecordingTime);
        connect(recording, &recording::RecordingController::started, this, [this] {
            m_recordAction->setText(tr("Stop recording"));
            m_mainMenuLayer->setOn(Settings::MenuItem::Record, true);
            showRecordingTime();
            m_recordingTime->start();
            if (m_messageLayer)
                m_messageLayer->showText(tr("Recording"));
        });
        connect(recording, &recording::RecordingController::stopped, this,
                [this](const QString &, const QString &message) {
                    m_recordAction->setText(tr("Start recording"));
                    m_recordingTime->stop();
                    m_mainMenuLayer->setOn(Settings::MenuItem::Record, false);
                    m_mainMenuLayer->setLabel(Settings::MenuItem::Record, OsdCommand::WhenOn, QString());
                    if (m_messageLayer)
                        m_messageLayer->showText(message.isEmpty() ? tr("Recording saved") : message);
                });
    }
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
    if (m_context.liveSound)
        m_context.liveSound->setWindowShown(true);
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous() && m_context.liveSound)
        m_context.liveSound->setWindowShown(false);
}

void MainWindow::closeSplashScreen()
{
    if (m_splashTimer) {
        m_splashTimer->deleteLater();
        m_splashTimer = nullptr;
    }
    MessageScreenWidget::Message message = MessageScreenWidget::DisplayUnavailable;
    if (m_videoWidget) {
        if (m_context.cameras->isDeviceAvailable()) {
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
    showSoundState();
    if (m_videoWidget) {
        m_videoWidget->setPictureOptions(m_context.cameras->pictureOptions());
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
    m_context.cameras->switchToNextCamera();
}

void MainWindow::runOsdCommand(int command)
{
    const std::vector<OsdCommand> &commands = OsdCommand::all();
    if (command < 0 || command >= int(commands.size()))
        return;
    const OsdCommand &row = commands[size_t(command)];
    // Queued: the handler changes the window or opens a dialog, which must wait
    // until the display has finished with the click.
    QMetaObject::invokeMethod(this, row.handler,
                              row.invocation == OsdCommand::Queued ? Qt::QueuedConnection : Qt::DirectConnection);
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
    if (m_mainMenuLayer)
        m_mainMenuLayer->setOn(Settings::MenuItem::WindowMode, fullscreen);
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

    if (m_trayIcon)
        m_trayIcon->setVisible(settings.showTrayIcon());
    if (settings.videoModeIndex() != videoMode)
        m_context.cameras->updateDeviceSettings();
    m_context.cameras->updatePictureOptions();
    if (m_context.liveSound)
        m_context.liveSound->update();
    showSoundState();
    if (m_videoWidget) {
        const Settings::ViewMode mode = settings.viewMode();
        if (mode == Settings::FitInView || mode == Settings::ScaleAndCrop)
            m_videoWidget->setViewMode(mode);
        m_videoWidget->setPictureOptions(m_context.cameras->pictureOptions());
    }
    if (settings.httpEnabled())
        emit httpServerRestartRequested();
    else if (m_context.httpServer->isActive())
        m_context.httpServer->stop();
}

void MainWindow::recordClicked()
{
    recording::RecordingController *recording = m_context.recording;
    if (!recording)
        return;
    if (recording->isRecording())
        recording->stop();
    else if (!recording->start() && m_messageLayer)
        m_messageLayer->showText(recording->error());
}

void MainWindow::showRecordingTime()
{
    const qint64 seconds = m_context.recording ? m_context.recording->elapsed() / 1000 : 0;
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(seconds / 3600)
                             .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (m_mainMenuLayer)
        m_mainMenuLayer->setLabel(Settings::MenuItem::Record, OsdCommand::WhenOn, time);
}

void MainWindow::soundClicked()
{
    const int camera = m_context.cameras->currentCameraIndex();
    if (camera < 0)
        return;
    {
        Settings settings;
        settings.setCameraSoundOn(camera, !settings.cameraSoundOn(camera));
    }
    if (m_context.liveSound)
        m_context.liveSound->update();
    showSoundState();
}

void MainWindow::showSoundState()
{
    const int camera = m_context.cameras->currentCameraIndex();
    if (m_mainMenuLayer)
        m_mainMenuLayer->setOn(Settings::MenuItem::Sound, camera >= 0 && Settings().cameraSoundOn(camera));
}

void MainWindow::aboutClicked()
{
    m_aboutDialog->exec();
}

void MainWindow::imageSettingsClicked()
{
    const VideoDevice::ImageProperties values = m_context.cameras->imageProperties();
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
    m_context.cameras->setImageProperty(properties[param], value);
}

void MainWindow::setDefaultImageSettings()
{
    CameraManager *cameras = m_context.cameras;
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

QByteArray MainWindow::snapshotJpeg(const VideoSink *sink) const
{
    const VideoFrameInfo info = sink->frameInfo();
    const picture::PictureOptions options = m_context.cameras->pictureOptions();
    QByteArray pixels = picture::deinterlaced(sink->frameData(), info.size, options.fieldOrderFor(info.fieldOrder),
                                              options.deinterlace);
    if (pixels.isEmpty())
        return QByteArray();
    QSize size = info.size;
    QSize pixelAspect = picture::pixelAspect(size, options.shape);
    if (Settings().squarePixelSnapshots() && pixelAspect != QSize(1, 1)) {
        const QSize square = picture::squarePixelSize(size, options.shape);
        pixels = picture::resampled(pixels, size, square);
        size = square;
        pixelAspect = QSize(1, 1);
    }
    return picture::jpegWithPixelAspect(pixels, size, pixelAspect);
}

void MainWindow::snapshotClicked()
{
    if (m_snapshotSink)
        m_snapshotSink->setActive(true);
}

void MainWindow::frameDataAvailable()
{
    const QByteArray jpeg = snapshotJpeg(m_snapshotSink);
    if (jpeg.isEmpty())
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
    if (!writeFile(file, jpeg)) {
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
    if (m_context.silentSnapshotPath.isEmpty())
        return;
    const int count = m_context.cameras->cameraCount();
    QList<int> queue;
    if (m_context.silentSnapshotCameras.isEmpty()) {
        for (int camera = 0; camera < count; ++camera)
            queue.append(camera);
    } else {
        for (int camera : m_context.silentSnapshotCameras) {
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
    CameraManager *cameras = m_context.cameras;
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
    const QString camera = tr("Camera %1").arg(m_context.cameras->activeCameraIndex() + 1);
    qDebug() << "MainWindow: Taken automatic snapshot:" << camera;
    const QByteArray jpeg = snapshotJpeg(m_silentSink);
    if (jpeg.isEmpty())
        return;

    const QDateTime now = QDateTime::currentDateTime();
    QDir dir(m_context.silentSnapshotPath);
    if (!dir.mkpath(QStringLiteral(".")) || !enterFolder(&dir, now.toString(QStringLiteral("yyyy-MM-dd")))
        || !enterFolder(&dir, camera)) {
        qWarning() << "MainWindow: Couldn't create directory for automatic snapshot images";
        return;
    }
    const QString file =
        dir.path() + QLatin1Char('/') + now.toString(QStringLiteral("hh-mm-ss")) + QStringLiteral(".jpg");
    if (!writeFile(file, jpeg))
        qWarning() << "MainWindow: Couldn't save automatic snapshot image";
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    Settings settings;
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
            if (m_trayIcon)
                m_trayIcon->hide();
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
