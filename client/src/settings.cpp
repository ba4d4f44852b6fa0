#include "settings.h"

#include "common/passwordhash.h"
#include "common/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Fixed scrambling constants of the web password as older versions stored it,
// for reading such a value once.
constexpr quint8 kPasswordFirstMask = 0xA7;
constexpr quint8 kPasswordSecondMask = 0x3C;

const char *const kCameraIndex = "CameraIndex";
const char *const kVideoModeIndex = "Device/VideoModeIndex";
const char *const kViewMode = "ViewMode";
const char *const kMenuMode = "MenuMode";
const char *const kMenuItems = "MenuItems";
const char *const kAutoHideMenu = "AutoHideMenu";
const char *const kAlwaysShowCameraName = "AlwaysShowCameraName";
const char *const kStartInFullscreen = "StartInFullscreen";
const char *const kShowTrayIcon = "ShowTrayIcon";
const char *const kStayInSystemTray = "Notification/StayInSystemTray";
const char *const kSnapshotsPath = "SnapshotsPath";
const char *const kRecordingsPath = "RecordingsPath";
const char *const kRecordingPreset = "RecordingPreset";
const char *const kSquarePixelSnapshots = "SquarePixelSnapshots";
const char *const kMainWindowGeometry = "Geometry/MainWindow";
const char *const kDesktopGeometry = "Geometry/Desktop";
const char *const kHttpEnabled = "HTTP/Enabled";
const char *const kHttpPort = "HTTP/Port";
const char *const kHttpAuthEnabled = "HTTP/AuthEnabled";
const char *const kHttpUser = "HTTP/User";
const char *const kHttpBindAddress = "HTTP/BindAddress";
const char *const kHttpAllowedHosts = "HTTP/AllowedHosts";
const char *const kHttpPassword = "HTTP/Password";
const char *const kDownloadUpdates = "DownloadUpdates";
const char *const kUpdatesSerial = "Updates/Serial";
const char *const kUpdatesExpiry = "Updates/Expiry";
const char *const kLastUpdateCheck = "Updates/LastCheck";
const char *const kUpdateChecksFailingSince = "Updates/FailingSince";
const char *const kLanguage = "Language";
const char *const kTempDirectoryName = "TempDirectoryName";

// Indexes count from 0 but keys from 1: index 0 with "Hue" gives "Camera/1/Hue".
QString cameraKey(int index, const char *name)
{
    return QStringLiteral("Camera/%1/%2").arg(index + 1).arg(QLatin1String(name));
}

// The settings hold a password, so the file (and its folder) is made the
// owner's alone before anything is written to it; one left wider by an older
// version is narrowed.
void createPrivateFile(const QString &path)
{
    utils::createPrivateDirectory(QFileInfo(path).absolutePath());
    const int fd = utils::openPrivateFile(path, O_WRONLY);
    if (fd >= 0)
        ::close(fd);
}

// A value outside the enumeration has no key and gives an empty string, which setMenuItems()
// relies on to spot unknown items.
template <typename Enum> QString enumName(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(int(value)));
}

// Case-insensitive lookup of a stored enumeration name; -1 when unknown.
template <typename Enum> int enumValue(const QString &stored)
{
    // Trimming lets the parts of a list such as "About, Quit" match despite the space after the
    // comma.
    const QString folded = stored.trimmed().toCaseFolded();
    const QMetaEnum meta = QMetaEnum::fromType<Enum>();
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (QString::fromLatin1(meta.key(i)).toCaseFolded() == folded)
            return meta.value(i);
    }
    return -1;
}

} // namespace

// The comma expression creates the file while the base class's arguments are evaluated. The
// constructor body would be too late, as QSettings has the path by then.
Settings::Settings() : QSettings((createPrivateFile(filePath()), filePath()), QSettings::IniFormat)
{}

QString Settings::filePath()
{
    return utils::dataDirectoryPath() + QLatin1Char('/') + utils::programBaseName().toLower() + QStringLiteral(".conf");
}

// Reading can write: an absent key is stored with its default, so the file comes to list the
// options that have been asked for. A default changed later therefore does not reach files that
// already hold the old one.
QVariant Settings::readValue(const QString &key, const QVariant &defaultValue)
{
    if (contains(key))
        return value(key);
    setValue(key, defaultValue);
    return defaultValue;
}

int Settings::cameraIndex(bool defaultValue)
{
    // With defaultValue true the file is neither read nor written; the getters below follow the
    // same rule.
    return defaultValue ? 0 : readValue(kCameraIndex, 0).toInt();
}

void Settings::setCameraIndex(int index)
{
    setValue(kCameraIndex, index);
}

QString Settings::cameraName(int index, bool defaultValue)
{
    // The default name is translated and then stored on the first read, so it stays in the
    // language in use at that time even if the language changes later.
    const QString name = tr("Camera %1").arg(index + 1);
    return defaultValue ? name : readValue(cameraKey(index, "Name"), name).toString();
}

void Settings::setCameraName(int index, const QString &name)
{
    setValue(cameraKey(index, "Name"), name);
}

// The five picture getters below differ only in the last part of the key and share the default of
// -1.0. Their setters go through setCameraValue() in the same way and check no range.
double Settings::cameraValue(int index, const char *name, bool defaultValue)
{
    return defaultValue ? -1.0 : readValue(cameraKey(index, name), -1.0).toDouble();
}

void Settings::setCameraValue(int index, const char *name, double value)
{
    setValue(cameraKey(index, name), value);
}

int Settings::cameraChoice(int index, const char *name, int fallback, int count)
{
    bool ok = false;
    const int value = readValue(cameraKey(index, name), fallback).toInt(&ok);
    return ok && value >= 0 && value < count ? value : fallback;
}

picture::PictureOptions Settings::cameraPictureOptions(int index, bool defaultValue)
{
    picture::PictureOptions options;
    if (defaultValue)
        return options;
    options.deinterlace = picture::DeinterlaceMode(
        cameraChoice(index, "Deinterlacing", int(options.deinterlace), int(picture::DeinterlaceMode::Adaptive) + 1));
    options.fieldOrder = picture::FieldOrderChoice(
        cameraChoice(index, "FieldOrder", int(options.fieldOrder), int(picture::FieldOrderChoice::Progressive) + 1));
    options.shape = picture::Shape(cameraChoice(index, "Shape", int(options.shape), int(picture::Shape::Square) + 1));
    return options;
}

void Settings::setCameraPictureOptions(int index, const picture::PictureOptions &options)
{
    setValue(cameraKey(index, "Deinterlacing"), int(options.deinterlace));
    setValue(cameraKey(index, "FieldOrder"), int(options.fieldOrder));
    setValue(cameraKey(index, "Shape"), int(options.shape));
}

capture::ColourSystem Settings::cameraColourSystem(int index, bool defaultValue)
{
    if (defaultValue)
        return capture::ColourSystem::Unknown;
    return capture::colourSystemNamed(readValue(cameraKey(index, "Standard"), QString()).toString());
}

void Settings::setCameraColourSystem(int index, capture::ColourSystem system)
{
    const QString name = capture::nameOf(system);
    setValue(cameraKey(index, "Standard"), name.isEmpty() ? QStringLiteral("Auto") : name);
}

bool Settings::cameraSoundOn(int index, bool defaultValue)
{
    return defaultValue || readValue(cameraKey(index, "Sound"), true).toBool();
}

void Settings::setCameraSoundOn(int index, bool on)
{
    setValue(cameraKey(index, "Sound"), on);
}

double Settings::cameraVolume(int index, bool defaultValue)
{
    if (defaultValue)
        return 1.0;
    bool ok = false;
    const double volume = readValue(cameraKey(index, "Volume"), 1.0).toDouble(&ok);
    return ok && volume >= 0.0 && volume <= 1.0 ? volume : 1.0;
}

void Settings::setCameraVolume(int index, double volume)
{
    setValue(cameraKey(index, "Volume"), qBound(0.0, volume, 1.0));
}

double Settings::cameraHue(int index, bool defaultValue)
{
    return cameraValue(index, "Hue", defaultValue);
}
double Settings::cameraSaturation(int index, bool defaultValue)
{
    return cameraValue(index, "Saturation", defaultValue);
}
double Settings::cameraBrightness(int index, bool defaultValue)
{
    return cameraValue(index, "Brightness", defaultValue);
}
double Settings::cameraContrast(int index, bool defaultValue)
{
    return cameraValue(index, "Contrast", defaultValue);
}
double Settings::cameraSharpness(int index, bool defaultValue)
{
    return cameraValue(index, "Sharpness", defaultValue);
}
void Settings::setCameraHue(int index, double value)
{
    setCameraValue(index, "Hue", value);
}
void Settings::setCameraSaturation(int index, double value)
{
    setCameraValue(index, "Saturation", value);
}
void Settings::setCameraBrightness(int index, double value)
{
    setCameraValue(index, "Brightness", value);
}
void Settings::setCameraContrast(int index, double value)
{
    setCameraValue(index, "Contrast", value);
}
void Settings::setCameraSharpness(int index, double value)
{
    setCameraValue(index, "Sharpness", value);
}

int Settings::videoModeIndex(bool defaultValue)
{
    return defaultValue ? -1 : readValue(kVideoModeIndex, -1).toInt();
}

void Settings::setVideoModeIndex(int index)
{
    setValue(kVideoModeIndex, index);
}

Settings::ViewMode Settings::viewMode(bool defaultValue)
{
    if (defaultValue)
        return FitInView;
    // Only the name of ScaleAndCrop selects it; an empty, misspelt or unknown entry falls back to
    // FitInView.
    return enumValue<ViewMode>(readValue(kViewMode, QString()).toString()) == ScaleAndCrop ? ScaleAndCrop : FitInView;
}

void Settings::setViewMode(ViewMode mode)
{
    if (mode != FitInView && mode != ScaleAndCrop) {
        qDebug() << "Settings: Unknown view mode:" << int(mode);
        // The empty string replaces the earlier choice, and viewMode() reads it as the default.
        setValue(kViewMode, QString());
        return;
    }
    setValue(kViewMode, enumName(mode));
}

Settings::MenuMode Settings::menuMode(bool defaultValue)
{
    if (defaultValue)
        return ShowMenuButton;
    // As in viewMode(), whatever is not the one alternative counts as the default.
    return enumValue<MenuMode>(readValue(kMenuMode, QString()).toString()) == ShowExpandedMenu ? ShowExpandedMenu
                                                                                               : ShowMenuButton;
}

void Settings::setMenuMode(MenuMode mode)
{
    if (mode != ShowMenuButton && mode != ShowExpandedMenu) {
        qDebug() << "Settings: Unknown menu mode:" << int(mode);
        setValue(kMenuMode, QString());
        return;
    }
    setValue(kMenuMode, enumName(mode));
}

const Settings::MenuItems &Settings::defaultMenuItems()
{
    using I = MenuItem;
    static const MenuItems items =
        normalizedMenuItems({I::ToggleCamera, I::TakeSnapshot, I::Record, I::ImageSettings, I::Sound, I::WindowMode,
                             I::Settings, I::About, I::Quit, I::Separator});
    return items;
}

namespace {

/// The list stores started with before the menu had the recording and sound
/// buttons. Every store that ever showed the menu holds it, so it reads as
/// today's defaults: the new buttons show without a trip to the menu dialog.
bool isFormerDefault(const Settings::MenuItems &items)
{
    using I = Settings::MenuItem;
    static const Settings::MenuItems former = {I::ToggleCamera, I::TakeSnapshot, I::ImageSettings, I::WindowMode,
                                               I::Settings,     I::About,        I::Quit,          I::Separator};
    return items == former;
}

} // namespace

// Keeps the first occurrence of each item and drops separators that would come first or follow
// another one. Separator, About, About, Separator, Separator, Quit becomes About, Separator, Quit.
// A single separator at the end stays.
Settings::MenuItems Settings::normalizedMenuItems(const MenuItems &items)
{
    MenuItems result;
    for (MenuItem item : items) {
        if (item == MenuItem::Separator) {
            if (!result.isEmpty() && result.last() != MenuItem::Separator)
                result.append(item);
        } else if (!result.contains(item)) {
            result.append(item);
        }
    }
    return result;
}

Settings::MenuItems Settings::menuItems(bool defaultValue)
{
    if (defaultValue)
        return defaultMenuItems();
    const QString stored = readValue(kMenuItems, QString()).toString().trimmed().toCaseFolded();
    if (stored == QLatin1String("none"))
        return MenuItems();
    MenuItems items;
    const QStringList parts = stored.split(QLatin1Char(','), Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        const int value = enumValue<MenuItem>(part);
        if (value >= 0)
            items.append(MenuItem(value));
    }
    items = normalizedMenuItems(items);
    return items.isEmpty() || isFormerDefault(items) ? defaultMenuItems() : items;
}

void Settings::setMenuItems(const MenuItems &items)
{
    QStringList names;
    for (MenuItem item : normalizedMenuItems(items)) {
        const QString name = enumName(item);
        if (name.isEmpty())
            qDebug() << "Settings: Unknown menu item:" << int(item);
        else
            names.append(name);
    }
    // An empty list has to be written as a word, because menuItems() would take an empty string
    // for the default menu.
    setValue(kMenuItems, names.isEmpty() ? QStringLiteral("None") : names.join(QStringLiteral(", ")));
}

bool Settings::autoHideMenu(bool defaultValue)
{
    return defaultValue ? false : readValue(kAutoHideMenu, false).toBool();
}
void Settings::setAutoHideMenu(bool enabled)
{
    setValue(kAutoHideMenu, enabled);
}

bool Settings::alwaysShowCameraName(bool defaultValue)
{
    return defaultValue ? false : readValue(kAlwaysShowCameraName, false).toBool();
}
void Settings::setAlwaysShowCameraName(bool enabled)
{
    setValue(kAlwaysShowCameraName, enabled);
}

bool Settings::startInFullscreen(bool defaultValue)
{
    return defaultValue ? false : readValue(kStartInFullscreen, false).toBool();
}
void Settings::setStartInFullscreen(bool enabled)
{
    setValue(kStartInFullscreen, enabled);
}

bool Settings::showTrayIcon(bool defaultValue)
{
    return defaultValue ? true : readValue(kShowTrayIcon, true).toBool();
}
void Settings::setShowTrayIcon(bool enabled)
{
    setValue(kShowTrayIcon, enabled);
}

bool Settings::showNotification(Notification notification, bool defaultValue)
{
    // Checked before defaultValue, so an unknown notification answers false even when the default
    // is asked for.
    if (notification != StayInSystemTray) {
        qDebug() << "Settings: Unknown notification:" << int(notification);
        return false;
    }
    return defaultValue ? true : readValue(kStayInSystemTray, true).toBool();
}

void Settings::setShowNotification(Notification notification, bool show)
{
    if (notification != StayInSystemTray) {
        qDebug() << "Settings: Unknown notification:" << int(notification);
        return;
    }
    setValue(kStayInSystemTray, show);
}

QString Settings::recordingsPath(bool defaultValue)
{
    return defaultValue ? QString() : readValue(kRecordingsPath, QString()).toString();
}
void Settings::setRecordingsPath(const QString &path)
{
    setValue(kRecordingsPath, path);
}
bool Settings::archiveRecordings(bool defaultValue)
{
    // "Archive" (lossless, the default) or "Share"; anything else reads as the default.
    return defaultValue || readValue(kRecordingPreset, QString()).toString() != QLatin1String("Share");
}
void Settings::setArchiveRecordings(bool archive)
{
    setValue(kRecordingPreset, archive ? QStringLiteral("Archive") : QStringLiteral("Share"));
}

QString Settings::snapshotsPath(bool defaultValue)
{
    return defaultValue ? QString() : readValue(kSnapshotsPath, QString()).toString();
}
void Settings::setSnapshotsPath(const QString &path)
{
    setValue(kSnapshotsPath, path);
}

bool Settings::squarePixelSnapshots(bool defaultValue)
{
    return defaultValue ? false : readValue(kSquarePixelSnapshots, false).toBool();
}

void Settings::setSquarePixelSnapshots(bool enabled)
{
    setValue(kSquarePixelSnapshots, enabled);
}

QRect Settings::mainWindowGeometry(bool defaultValue)
{
    // A null rectangle tells the caller that no geometry has been saved yet.
    return defaultValue ? QRect() : readValue(kMainWindowGeometry, QRect()).toRect();
}
void Settings::setMainWindowGeometry(const QRect &rect)
{
    setValue(kMainWindowGeometry, rect);
}

QRect Settings::desktopGeometry(bool defaultValue)
{
    return defaultValue ? QRect() : readValue(kDesktopGeometry, QRect()).toRect();
}
void Settings::setDesktopGeometry(const QRect &rect)
{
    setValue(kDesktopGeometry, rect);
}

bool Settings::httpEnabled(bool defaultValue)
{
    return defaultValue ? false : readValue(kHttpEnabled, false).toBool();
}
void Settings::setHttpEnabled(bool enabled)
{
    setValue(kHttpEnabled, enabled);
}

quint16 Settings::httpPort(bool defaultValue)
{
    return defaultValue ? quint16(8080) : quint16(readValue(kHttpPort, 8080).toInt());
}
void Settings::setHttpPort(quint16 port)
{
    setValue(kHttpPort, int(port));
}

bool Settings::httpAuthEnabled(bool defaultValue)
{
    return defaultValue ? false : readValue(kHttpAuthEnabled, false).toBool();
}
void Settings::setHttpAuthEnabled(bool enabled)
{
    setValue(kHttpAuthEnabled, enabled);
}

QString Settings::httpUser(bool defaultValue)
{
    return defaultValue ? QString() : readValue(kHttpUser, QString()).toString();
}
void Settings::setHttpUser(const QString &user)
{
    setValue(kHttpUser, user);
}

QString Settings::httpPasswordHash(bool defaultValue)
{
    if (defaultValue)
        return QString();
    const QString stored = readValue(kHttpPassword, QString()).toString();
    if (stored.isEmpty() || utils::PasswordHash::isHash(stored))
        return stored;
    // Scrambled by an older version: from now on only its hash is kept.
    const QString hash = utils::PasswordHash::hash(unscramblePassword(stored));
    if (!hash.isEmpty())
        setValue(kHttpPassword, hash);
    return hash;
}
void Settings::setHttpPassword(const QString &password)
{
    setValue(kHttpPassword, password.isEmpty() ? QString() : utils::PasswordHash::hash(password));
}

QString Settings::httpBindAddress(bool defaultValue)
{
    return defaultValue ? QString() : readValue(kHttpBindAddress, QString()).toString().trimmed();
}
void Settings::setHttpBindAddress(const QString &address)
{
    setValue(kHttpBindAddress, address.trimmed());
}

QStringList Settings::httpAllowedHosts(bool defaultValue)
{
    return defaultValue ? QStringList() : readValue(kHttpAllowedHosts, QStringList()).toStringList();
}
void Settings::setHttpAllowedHosts(const QStringList &names)
{
    setValue(kHttpAllowedHosts, names);
}

bool Settings::downloadUpdates(bool defaultValue)
{
    return defaultValue ? true : readValue(kDownloadUpdates, true).toBool();
}
void Settings::setDownloadUpdates(bool enabled)
{
    setValue(kDownloadUpdates, enabled);
}

quint64 Settings::updatesSerial(bool defaultValue)
{
    return defaultValue ? 0 : readValue(kUpdatesSerial, 0).toULongLong();
}
void Settings::setUpdatesSerial(quint64 serial)
{
    setValue(kUpdatesSerial, QString::number(serial));
}

QDateTime Settings::updatesExpiry(bool defaultValue)
{
    return readDateTime(kUpdatesExpiry, defaultValue);
}
void Settings::setUpdatesExpiry(const QDateTime &expiry)
{
    writeDateTime(kUpdatesExpiry, expiry);
}

QDateTime Settings::lastUpdateCheck(bool defaultValue)
{
    return readDateTime(kLastUpdateCheck, defaultValue);
}
void Settings::setLastUpdateCheck(const QDateTime &time)
{
    writeDateTime(kLastUpdateCheck, time);
}

QDateTime Settings::updateChecksFailingSince(bool defaultValue)
{
    return readDateTime(kUpdateChecksFailingSince, defaultValue);
}
void Settings::setUpdateChecksFailingSince(const QDateTime &time)
{
    writeDateTime(kUpdateChecksFailingSince, time);
}

// Times are kept as ISO 8601 text in UTC; empty for none.
QDateTime Settings::readDateTime(const char *key, bool defaultValue)
{
    if (defaultValue)
        return QDateTime();
    const QString text = readValue(key, QString()).toString();
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate).toUTC();
}
void Settings::writeDateTime(const char *key, const QDateTime &time)
{
    setValue(key, time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString());
}

QString Settings::language(bool defaultValue)
{
    const QString automatic = QStringLiteral("auto");
    return defaultValue ? automatic : readValue(kLanguage, automatic).toString();
}

QString Settings::tempDirectoryName(bool defaultValue)
{
    return defaultValue ? QString() : readValue(kTempDirectoryName, QString()).toString();
}
void Settings::setTempDirectoryName(const QString &name)
{
    setValue(kTempDirectoryName, name);
}

// Undoes the steps of scramblePassword() in reverse order, so a change to one needs the matching
// change in the other. "5e98" gives 5e^98 = c6, 98^3c = a4, a4^c6 = 62 and c6^a7 = 61, which is
// "ab" again.
QString Settings::unscramblePassword(const QString &stored)
{
    // fromHex() skips characters that are not hex digits, so a damaged entry gives a different
    // password rather than an error.
    QByteArray b = QByteArray::fromHex(stored.toLatin1());
    const int n = b.size();
    if (n == 0)
        return QString();
    // Runs upwards so that b[i + 1] still holds its stored value when it is used.
    for (int i = 0; i <= n - 2; ++i)
        b[i] = char(b[i] ^ b[i + 1]);
    b[n - 1] = char(quint8(b[n - 1]) ^ kPasswordSecondMask);
    // Runs downwards for the same reason: b[i - 1] must still be chained when it is used, and b[0]
    // loses its mask last.
    for (int i = n - 1; i >= 1; --i)
        b[i] = char(b[i] ^ b[i - 1]);
    b[0] = char(quint8(b[0]) ^ kPasswordFirstMask);
    return QString::fromUtf8(b);
}
