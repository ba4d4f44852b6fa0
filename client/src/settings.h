#pragma once

#include <QList>
#include <QRect>
#include <QSettings>
#include <QString>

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
        Separator = 7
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

    QString snapshotsPath(bool defaultValue = false);
    void setSnapshotsPath(const QString &path);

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
    QString httpPassword(bool defaultValue = false);
    void setHttpPassword(const QString &password);

    bool downloadUpdates(bool defaultValue = false);
    void setDownloadUpdates(bool enabled);

    QString language(bool defaultValue = false);

    QString tempDirectoryName(bool defaultValue = false);
    void setTempDirectoryName(const QString &name);

    /// The stored form of the web password: scrambled bytes as lower-case hex.
    static QString scramblePassword(const QString &password);
    static QString unscramblePassword(const QString &stored);

private:
    QVariant readValue(const QString &key, const QVariant &defaultValue);
    double cameraValue(int index, const char *name, bool defaultValue);
    void setCameraValue(int index, const char *name, double value);
};
