#pragma once

#include "common/singleapplication.h"
#include "common/temporarydirectory.h"
#include "common/version.h"
#include "cameramanager.h"
#include "http/httpserver.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

class CameraManager;
class V4l2Driver;
class HttpServer;
class QMenu;
class QAction;
namespace recording {
class RecordingController;
}
namespace sound {
class CameraSound;
class LiveSound;
}
class QTimer;
class QTranslator;
class QWidget;
class UnixSignalWatcher;
class UpdatesManager;
class UpdaterWindow;

/// The program's spine: identity, configuration, command line, run mode, tray
/// icon, the web server's life cycle and the orderly shutdown. There is one,
/// created on the stack of main(). It hands every part what that part needs
/// (the camera manager, the web server, configuration values); no part reaches
/// back up to it.
class Application : public SingleApplication
{
    Q_OBJECT

public:
    enum RunMode { ClientMode = 0, UpdaterMode = 1 };

    Application(int &argc, char **argv);
    ~Application() override;

    /// The entry function: "-version", the single-instance hand-over, the event loop.
    static int main(int argc, char *argv[]);

    CameraManager *cameraManager() const { return m_cameraManager; }
    HttpServer *httpServer() const { return m_httpServer; }
    UpdatesManager *updatesManager() const;
    QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    /// The main window in client mode, the updater window in updater mode (null
    /// before either has started).
    QWidget *mainWindow() const { return m_mainWindow.get(); }
    QString silentSnapshotPath() const { return m_silentSnapshotPath; }
    QList<int> silentSnapshotCameras() const { return m_silentSnapshotCameras; }
    int startupCameraIndex() const { return m_startupCameraIndex; }
    RunMode runMode() const { return m_runMode; }
    bool virtualGrabber() const { return m_virtualGrabber; }
    utils::Version version() const { return m_version; }
    utils::TemporaryDirectory temporaryDirectory() const { return m_temporaryDirectory; }
    /// Why this installation does not update itself (one line for the user),
    /// or empty when it does.
    QString selfUpdateUnavailableReason() const;

    /// A value of the application configuration: the built-in "application.conf",
    /// each key overridable by an "application.conf" beside the program file.
    QString configurationValue(const QString &key) const;
    /// Replaces a configuration value for the rest of this run (tests point the
    /// program at their own services this way).
    void setConfigurationValue(const QString &key, const QString &value);

    /// What the command line asks for; see parseCommandLine().
    struct CommandLine
    {
        QString silentSnapshotPath;
        QList<int> silentSnapshotCameras; ///< zero-based, ascending, unique
        int startupCameraIndex = -1;
        RunMode runMode = ClientMode;
        bool virtualGrabber = false;
        /// -record[=FILE]: record (into FILE, as given; empty: the default file).
        bool record = false;
        QString recordPath;
        /// -record-duration=SECONDS: stop after that long (0: until stopped).
        int recordSeconds = 0;
    };

    /// What a second start hands the running instance: empty to show its
    /// window, or a recording request ("record", the absolute file, the
    /// seconds, separated by tabs).
    QString instanceMessage() const;

    /// Reads the arguments after the program path. Each is one option, split at
    /// its first "=" into a trimmed key (case-folded, one or two leading dashes
    /// dropped) and value; unknown options are ignored.
    static CommandLine parseCommandLine(const QStringList &arguments);

    void parseArguments();

public slots:
    void start();
    void activateMainWindow(QSystemTrayIcon::ActivationReason reason);
    void activateMainWindow();
    void restartHttpServer();
    void quit();

private slots:
    void runClient();
    void runUpdater();
    void lastWindowClosed();
    void httpServerStopped();
    void checkUpdates();
    void updatesAvailable(utils::Version version);
    void updatesDownloadFinished(utils::Version version);
    void updatesDownloadError(const QString &error);
    void updateChecksFailing(const QDateTime &since);
    void updaterPrepared();
    void updaterApplyUpdates(const QString &appPath, const QString &updatesPath);
    void updaterFinish();
    void elevatedUpdateFinished(bool success, const QString &error);
    void updaterDownloadFinished(utils::Version version);
    void updaterDownloadError(const QString &error);
    void updaterDownloadTimeout();
    void messageReceived(const QString &message);
    void recordingClicked();

private:
    /// Starts the recording the command line or another start asked for, as
    /// soon as there is a picture (tries for a minute).
    void requestRecording(const QString &path, int seconds);
    void readConfiguration();
    void installLogging();
    void createTemporaryDirectory();
    void installTranslations();
    int chooseStartupCamera();
    void exitEventLoop();
    void showMainWindow();
    /// Asks whether to update and, on yes, starts the updater in `updaterMode`
    /// (an UpdatesManager::Mode) and quits.
    void offerUpdate(const QString &question, int updaterMode);
    void showUpdateError(const QString &error);
    UpdaterWindow *updaterWindow() const;

    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<QWidget> m_mainWindow;
    std::unique_ptr<V4l2Driver> m_v4l2Driver;
    QPointer<CameraManager> m_cameraManager;
    QPointer<HttpServer> m_httpServer;
    QPointer<UpdatesManager> m_updatesManager;
    QPointer<QTimer> m_updateTimer;
    utils::TemporaryDirectory m_temporaryDirectory;
    utils::Version m_version;
    QString m_silentSnapshotPath;
    QList<int> m_silentSnapshotCameras;
    int m_startupCameraIndex = -1;
    RunMode m_runMode = ClientMode;
    bool m_restartPending = false;
    bool m_quitting = false;
    /// Updater mode: the installation is updated through its root helper.
    bool m_elevatedUpdate = false;
    bool m_virtualGrabber = false;
    /// The folder the program was started from: relative files of the command
    /// line are read against it (the program then moves to its own folder).
    QString m_launchDirectory;
    bool m_record = false;
    QString m_recordPath; // absolute; empty: the default file
    int m_recordSeconds = 0;
    QPointer<sound::CameraSound> m_cameraSound;
    QPointer<sound::LiveSound> m_liveSound;
    QPointer<recording::RecordingController> m_recording;
    QPointer<QAction> m_trayRecordAction;

    QHash<QString, QString> m_configuration;
    UnixSignalWatcher *m_signalWatcher = nullptr;
};
