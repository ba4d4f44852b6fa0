#pragma once

#include "capture/colourstandards.h"

#include "picture/pictureoptions.h"

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QSettings>
#include <QString>
#include <QStringList>

/// The program's persistent configuration: one INI file in the data directory,
/// read and written through short-lived objects on any thread.
///
/// Every getter takes `defaultValue`: when true it returns the key's default
/// without touching the store; otherwise it reads the key and, when absent,
/// stores the default first, so after one read every key is in the file.
class Settings : public QSettings
{
    Q_OBJECT

public:
    enum MenuMode { ShowMenuButton = 0, ShowExpandedMenu = 1 };
    Q_ENUM(MenuMode)
    enum ViewMode { FitInView = 0, ScaleAndCrop = 1 };
    Q_ENUM(ViewMode)
    enum Notification { StayInSystemTray = 0 };
    Q_ENUM(Notification)
    // Scoped, because one item shares its name with this class.
    enum class MenuItem {
        ToggleCamera = 0,
        TakeSnapshot = 1,
        ImageSettings = 2,
        WindowMode = 3,
        Settings = 4,
        About = 5,
        Quit = 6,
        Record = 7,
        Sound = 8,
        Separator = 9
    };
    Q_ENUM(MenuItem)
    using MenuItems = QList<MenuItem>;

    Settings();

    /// "<data directory>/<program base name>.conf"
    static QString filePath();

    int cameraIndex(bool defaultValue = false);
    void setCameraIndex(int index);

    QString cameraName(int index, bool defaultValue = false);
    void setCameraName(int index, const QString &name);

    double cameraHue(int index, bool defaultValue = false);
    double cameraSaturation(int index, bool defaultValue = false);
    double cameraBrightness(int index, bool defaultValue = false);
    double cameraContrast(int index, bool defaultValue = false);
    double cameraSharpness(int index, bool defaultValue = false);
    void setCameraHue(int index, double value);
    void setCameraSaturation(int index, double value);
    void setCameraBrightness(int index, double value);
    void setCameraContrast(int index, double value);
    void setCameraSharpness(int index, double value);

    /// How the camera's picture is shown: deinterlacing, field order, shape
    /// (keys Camera/N/Deinterlacing, FieldOrder, Shape; a value out of range
    /// reads as the default).
    picture::PictureOptions cameraPictureOptions(int index, bool defaultValue = false);
    void setCameraPictureOptions(int index, const picture::PictureOptions &options);
    /// The colour system a camera decodes: Unknown (the default) finds it from
    /// the signal. Stored as its name ("PAL-M") or "Auto"; anything else reads as Auto.
    capture::ColourSystem cameraColourSystem(int index, bool defaultValue = false);
    /// Whether the camera's sound is heard while the window is shown (default on).
    bool cameraSoundOn(int index, bool defaultValue = false);
    void setCameraSoundOn(int index, bool on);
    /// Its volume, 0.0 … 1.0 (default 1.0); out of range reads as the default.
    double cameraVolume(int index, bool defaultValue = false);
    void setCameraVolume(int index, double volume);
    void setCameraColourSystem(int index, capture::ColourSystem system);

    int videoModeIndex(bool defaultValue = false);
    void setVideoModeIndex(int index);

    ViewMode viewMode(bool defaultValue = false);
    void setViewMode(ViewMode mode);

    MenuMode menuMode(bool defaultValue = false);
    void setMenuMode(MenuMode mode);

    MenuItems menuItems(bool defaultValue = false);
    void setMenuItems(const MenuItems &items);
    /// No leading separator, no two separators in a row, every other item once.
    static MenuItems normalizedMenuItems(const MenuItems &items);
    /// The list a fresh store starts with (normalised; ends with a separator).
    static const MenuItems &defaultMenuItems();

    bool autoHideMenu(bool defaultValue = false);
    void setAutoHideMenu(bool enabled);

    bool alwaysShowCameraName(bool defaultValue = false);
    void setAlwaysShowCameraName(bool enabled);

    bool startInFullscreen(bool defaultValue = false);
    void setStartInFullscreen(bool enabled);

    bool showTrayIcon(bool defaultValue = false);
    void setShowTrayIcon(bool enabled);

    bool showNotification(Notification notification, bool defaultValue = false);
    void setShowNotification(Notification notification, bool show);

    /// The folder recordings go under (in Lumivane/<date>/); empty: the user's videos folder.
    QString recordingsPath(bool defaultValue = false);
    void setRecordingsPath(const QString &path);
    /// Recordings (other than .mp4 files) made with the Archive preset (the
    /// default) rather than Share.
    bool archiveRecordings(bool defaultValue = false);
    void setArchiveRecordings(bool archive);
    QString snapshotsPath(bool defaultValue = false);
    void setSnapshotsPath(const QString &path);
    /// Snapshots resampled to square pixels (768×576 for PAL) instead of the
    /// captured pixels with their shape in the JPEG's density.
    bool squarePixelSnapshots(bool defaultValue = false);
    void setSquarePixelSnapshots(bool enabled);

    QRect mainWindowGeometry(bool defaultValue = false);
    void setMainWindowGeometry(const QRect &rect);
    QRect desktopGeometry(bool defaultValue = false);
    void setDesktopGeometry(const QRect &rect);

    bool httpEnabled(bool defaultValue = false);
    void setHttpEnabled(bool enabled);
    quint16 httpPort(bool defaultValue = false);
    void setHttpPort(quint16 port);
    bool httpAuthEnabled(bool defaultValue = false);
    void setHttpAuthEnabled(bool enabled);
    QString httpUser(bool defaultValue = false);
    void setHttpUser(const QString &user);
    /// The web password's salted hash (utils::PasswordHash); empty when none is
    /// set, and then nobody can log in. A password stored scrambled by an older
    /// version is replaced by its hash the first time it is read.
    QString httpPasswordHash(bool defaultValue = false);
    /// Stores the hash of `password` (nothing for an empty one).
    void setHttpPassword(const QString &password);
    /// The address the web server listens on; empty for every interface.
    QString httpBindAddress(bool defaultValue = false);
    void setHttpBindAddress(const QString &address);
    /// Host names the web server answers besides IP literals, "localhost" and
    /// this machine's own names (a name of a reverse proxy, say).
    QStringList httpAllowedHosts(bool defaultValue = false);
    void setHttpAllowedHosts(const QStringList &names);

    bool downloadUpdates(bool defaultValue = false);
    void setDownloadUpdates(bool enabled);

    /// The highest serial of the update server's metadata accepted so far (0: none).
    quint64 updatesSerial(bool defaultValue = false);
    void setUpdatesSerial(quint64 serial);
    /// The expiry of the last metadata accepted; null when none was.
    QDateTime updatesExpiry(bool defaultValue = false);
    void setUpdatesExpiry(const QDateTime &expiry);
    /// When a check last succeeded; null when never.
    QDateTime lastUpdateCheck(bool defaultValue = false);
    void setLastUpdateCheck(const QDateTime &time);
    /// Since when every check has failed; null while the last one succeeded.
    QDateTime updateChecksFailingSince(bool defaultValue = false);
    void setUpdateChecksFailingSince(const QDateTime &time);

    QString language(bool defaultValue = false);

    QString tempDirectoryName(bool defaultValue = false);
    void setTempDirectoryName(const QString &name);

private:
    /// The password from the form older versions stored: scrambled bytes as
    /// lower-case hex.
    static QString unscramblePassword(const QString &stored);

    QVariant readValue(const QString &key, const QVariant &defaultValue);
    QDateTime readDateTime(const char *key, bool defaultValue);
    void writeDateTime(const char *key, const QDateTime &time);
    double cameraValue(int index, const char *name, bool defaultValue);
    /// The stored choice, `fallback` when absent or not below `count`.
    int cameraChoice(int index, const char *name, int fallback, int count);
    void setCameraValue(int index, const char *name, double value);
};
