#pragma once

#include "widgets/messagescreenwidget.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

class AboutDialog;
class CameraManager;
class HttpServer;
class OsdCameraStatusLayer;
class OsdImageSettingsLayer;
class OsdMainMenuLayer;
class OsdMenuButtonLayer;
class OsdMessageLayer;
class QAction;
class QMenu;
class QStackedLayout;
class QSystemTrayIcon;
class QTimer;
namespace recording {
class RecordingController;
}
namespace sound {
class LiveSound;
}
class SettingsDialog;
class VideoSink;
class VideoWidget;

/// The program's window: the splash and error screen stacked with the live
/// picture, the right-click menu, window modes, remembered geometry, and the
/// snapshots (by hand, and the schedule given on the command line).
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    /// What the window works with, handed in by the program. The camera
    /// manager and the web server outlive the window.
    struct Context
    {
        CameraManager *cameras = nullptr;
        HttpServer *httpServer = nullptr;
        /// The program's recording; null: the window offers none.
        recording::RecordingController *recording = nullptr;
        /// The camera's sound while the window is shown; null: none.
        sound::LiveSound *liveSound = nullptr;
        /// The snapshot schedule of the command line: the folder (empty: no
        /// schedule) and the zero-based cameras (empty: every camera).
        QString silentSnapshotPath;
        QList<int> silentSnapshotCameras;
    };

    /// `cameraIndex`: the camera to select again once the snapshot schedule
    /// has run (-1: none).
    explicit MainWindow(const Context &context, int cameraIndex = -1);
    ~MainWindow() override;

    /// The icon that keeps the program reachable once the window is closed,
    /// shown or hidden as the user chooses; null while there is none.
    void setTrayIcon(QSystemTrayIcon *icon);

    VideoWidget *videoWidget() const { return m_videoWidget; }
    MessageScreenWidget *messageScreen() const { return m_messageScreen; }
    /// The screen on show: the message screen or the video widget.
    QWidget *currentScreen() const;
    bool isFullscreenMode() const { return m_fullscreen; }
    QString snapshotDirectory() const { return m_snapshotDirectory; }
    QMenu *contextMenu() const { return m_contextMenu; }
    SettingsDialog *settingsDialog() const { return m_settingsDialog; }
    /// The on-screen layers; null without a video widget.
    OsdMenuButtonLayer *menuButtonLayer() const { return m_menuButtonLayer; }
    OsdMainMenuLayer *mainMenuLayer() const { return m_mainMenuLayer; }
    OsdImageSettingsLayer *imageSettingsLayer() const { return m_imageSettingsLayer; }
    OsdCameraStatusLayer *cameraStatusLayer() const { return m_cameraStatusLayer; }
    OsdMessageLayer *messageLayer() const { return m_messageLayer; }
    /// The splash period in milliseconds (longer with a snapshot schedule).
    int splashInterval() const;
    /// How long the splash lasts without a schedule.
    static constexpr int kSplashInterval = 3000;
    static constexpr int kSplashPerScheduledCamera = 2500;
    static constexpr int kSilentInterval = 1000;

signals:
    /// The settings were stored with web access on: the web server is to start
    /// again with them.
    void httpServerRestartRequested();

public slots:
    void cameraIndexChanged(int index);
    void deviceUnavailable();
    void activateWindow();
    void menuClicked();
    void cameraClicked();
    void snapshotClicked();
    void imageSettingsClicked();
    void fullscreenClicked();
    void windowedClicked();
    void settingsClicked();
    /// Starts a recording into the default file, or stops the one running.
    void recordClicked();
    /// Turns the current camera's sound on or off (its setting).
    void soundClicked();
    void aboutClicked();
    void imageParameterChanged(int param, double value);
    void setDefaultImageSettings();
    void closeImageSettings();
    void frameDataAvailable();
    void openSnapshotsDirectory();
    void closeSplashScreen();
    void silentFrameDataAvailable();
    void silentTimeout();
    /// Runs the handler of an on-screen menu button (an index in OsdCommand::all()).
    void runOsdCommand(int command);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    VideoWidget *createVideoWidget();
    void buildSnapshotSchedule(int cameraIndex);
    void showMessageScreen(MessageScreenWidget::Message message);
    void setWindowMode(bool fullscreen);
    /// Shows the menu button or the expanded menu as the settings say; the
    /// main menu's own visibility is left to the caller.
    void applyMenuMode();
    /// The recording's running time beside the on-screen stop button.
    void showRecordingTime();
    /// The on-screen sound button as the current camera's setting says.
    void showSoundState();
    /// The sink's current frame, upright.
    /// The sink's frame as a snapshot file: deinterlaced as the view shows it,
    /// with its pixel shape in the JPEG or resampled to square pixels as the
    /// settings say. Empty without a whole frame.
    QByteArray snapshotJpeg(const VideoSink *sink) const;

    const Context m_context;
    QPointer<QSystemTrayIcon> m_trayIcon;
    QStackedLayout *m_layout = nullptr;
    VideoWidget *m_videoWidget = nullptr;
    MessageScreenWidget *m_messageScreen = nullptr;
    SettingsDialog *m_settingsDialog = nullptr;
    AboutDialog *m_aboutDialog = nullptr;
    QTimer *m_splashTimer = nullptr;
    quint64 m_picturesShown = 0; // since m_shownSince
    QPair<quint64, int> m_lastShown{0, -2}; // the frame's upload and field last shown
    QElapsedTimer m_shownSince;
    QPointer<VideoSink> m_displaySink;
    QPointer<VideoSink> m_snapshotSink;
    QPointer<VideoSink> m_silentSink;
    QPointer<QTimer> m_silentTimer;
    QList<int> m_silentQueue;
    bool m_snapshotPhase = true;
    OsdMenuButtonLayer *m_menuButtonLayer = nullptr;
    OsdMainMenuLayer *m_mainMenuLayer = nullptr;
    OsdImageSettingsLayer *m_imageSettingsLayer = nullptr;
    OsdCameraStatusLayer *m_cameraStatusLayer = nullptr;
    OsdMessageLayer *m_messageLayer = nullptr;
    QMenu *m_contextMenu = nullptr;
    QPointer<QAction> m_fullscreenAction;
    QPointer<QAction> m_windowedAction;
    QPointer<QAction> m_recordAction;
    QTimer *m_recordingTime = nullptr; // runs while recording
    QString m_snapshotDirectory;
    bool m_showCameraName = false;
    bool m_fullscreen = false;
};
