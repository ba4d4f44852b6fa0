#include "settings.h"

#include "common/passwordhash.h"
#include "common/utils.h"
#include "support/looseumask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using Item = Settings::MenuItem;
Q_DECLARE_METATYPE(Settings::MenuItems)

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void freshStoreDefaults();
    void defaultFlagDoesNotTouchStore();
    void fileIsPrivateAndNamedAfterProgram();
    void folderAndFileOwnersOnly_data();
    void folderAndFileOwnersOnly();

    void menuMode_data();
    void menuMode();
    void viewModeOutOfRange();
    void pictureOptions_data();
    void pictureOptions();
    void colourSystem_data();
    void colourSystem();
    void cameraSound_data();
    void cameraSound();

    void readMenuItems_data();
    void readMenuItems();
    void writeMenuItems_data();
    void writeMenuItems();

    void passwordRoundTrip_data();
    void passwordRoundTrip();
    void scrambledPasswordBecomesAHash();

    void portKeepsLow16Bits();
    void unknownNotification();
    void garbageFile();

private:
    void writeRaw(const QByteArray &content);
};

void TestSettings::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("Lumivane"));
    QVERIFY(utils::createDataDirectory());
}

void TestSettings::init()
{
    QFile::remove(Settings::filePath());
}

void TestSettings::writeRaw(const QByteArray &content)
{
    QFile file(Settings::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void TestSettings::freshStoreDefaults()
{
    {
        Settings s;
        QCOMPARE(s.viewMode(), Settings::FitInView);
        QCOMPARE(s.menuMode(), Settings::ShowMenuButton);
        QCOMPARE(s.httpPort(), quint16(8080));
        QCOMPARE(s.cameraIndex(), 0);
        QCOMPARE(s.cameraName(0), QStringLiteral("Camera 1"));
        QCOMPARE(s.cameraName(1), QStringLiteral("Camera 2"));
        QCOMPARE(s.cameraHue(0), -1.0);
        QCOMPARE(s.cameraSharpness(1), -1.0);
        QCOMPARE(s.videoModeIndex(), -1);
        QCOMPARE(s.menuItems(),
                 Settings::MenuItems({Item::ToggleCamera, Item::TakeSnapshot, Item::Record, Item::ImageSettings,
                                      Item::Sound, Item::WindowMode, Item::Settings, Item::About, Item::Quit,
                                      Item::Separator}));
        QCOMPARE(s.showTrayIcon(), true);
        QCOMPARE(s.showNotification(Settings::StayInSystemTray), true);
        QCOMPARE(s.downloadUpdates(), true);
        QCOMPARE(s.httpEnabled(), false);
        QCOMPARE(s.httpPasswordHash(), QString());
        QCOMPARE(s.httpBindAddress(), QString());
        QCOMPARE(s.httpAllowedHosts(), QStringList());
        QCOMPARE(s.language(), QStringLiteral("auto"));
        QVERIFY(!s.mainWindowGeometry().isValid());
    }
    // Every read key is now in the file, with the stated stored forms.
    QSettings raw(Settings::filePath(), QSettings::IniFormat);
    QVERIFY(raw.contains("ViewMode"));
    QCOMPARE(raw.value("ViewMode").toString(), QString());
    QCOMPARE(raw.value("HTTP/Port").toInt(), 8080);
    QCOMPARE(raw.value("Camera/1/Name").toString(), QStringLiteral("Camera 1"));
    QCOMPARE(raw.value("Camera/2/Sharpness").toDouble(), -1.0);
    QVERIFY(raw.contains("MenuItems"));
    QVERIFY(raw.contains("Geometry/MainWindow"));
}

void TestSettings::defaultFlagDoesNotTouchStore()
{
    {
        Settings s;
        s.setHttpPort(9000);
        s.setCameraName(0, QStringLiteral("Gate"));
        QCOMPARE(s.httpPort(true), quint16(8080));
        QCOMPARE(s.cameraName(0, true), QStringLiteral("Camera 1"));
        QCOMPARE(s.showTrayIcon(true), true);
        QCOMPARE(s.viewMode(true), Settings::FitInView);
    }
    QSettings raw(Settings::filePath(), QSettings::IniFormat);
    QCOMPARE(raw.value("HTTP/Port").toInt(), 9000);
    QVERIFY(!raw.contains("ShowTrayIcon"));
    QVERIFY(!raw.contains("ViewMode"));
}

void TestSettings::fileIsPrivateAndNamedAfterProgram()
{
    QCOMPARE(QFileInfo(Settings::filePath()).fileName(), QStringLiteral("tst_settings.conf"));
    QCOMPARE(QFileInfo(Settings::filePath()).absolutePath(), utils::dataDirectoryPath());
    {
        Settings s;
        s.setHttpPassword(QStringLiteral("secret"));
    }
    const QFileDevice::Permissions perms = QFileInfo(Settings::filePath()).permissions();
    QVERIFY(perms & QFileDevice::ReadOwner);
    QVERIFY(!(perms
              & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther)));
    QVERIFY(!QFile(Settings::filePath()).readAll().contains("secret"));
}

void TestSettings::folderAndFileOwnersOnly_data()
{
    QTest::addColumn<int>("folderBefore");     // -1: none
    QTest::addColumn<int>("fileBefore");       // -1: none
    QTest::addColumn<bool>("throughSettings"); // else only utils::createDataDirectory()
    QTest::addColumn<QString>("fileAfter");
    QTest::newRow("data folder created") << -1 << -1 << false << "missing";
    QTest::newRow("wider data folder narrowed") << 0777 << -1 << false << "missing";
    QTest::newRow("settings in a new folder") << -1 << -1 << true << "600";
    QTest::newRow("settings left wider by an older version") << 0755 << 0644 << true << "600";
}

void TestSettings::folderAndFileOwnersOnly()
{
    QFETCH(int, folderBefore);
    QFETCH(int, fileBefore);
    QFETCH(bool, throughSettings);
    QFETCH(QString, fileAfter);
    const LooseUmask loose;
    const QString folder = utils::dataDirectoryPath();
    QVERIFY(QDir(folder).removeRecursively());
    if (folderBefore >= 0) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderBefore)) == 0);
    }
    if (fileBefore >= 0) {
        writeRaw("[HTTP]\nPort=9000\n");
        QVERIFY(::chmod(QFile::encodeName(Settings::filePath()).constData(), mode_t(fileBefore)) == 0);
    }

    if (throughSettings) {
        Settings s;
        s.setHttpPassword(QStringLiteral("secret"));
        QCOMPARE(s.httpPort(), quint16(fileBefore >= 0 ? 9000 : 8080));
    } else {
        QVERIFY(utils::createDataDirectory());
    }
    QCOMPARE(modeOf(folder), QStringLiteral("700"));
    QCOMPARE(modeOf(Settings::filePath()), fileAfter);
}

void TestSettings::menuMode_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("spaces and case") << QByteArray("  sHoWeXpAnDeDmEnU ") << int(Settings::ShowExpandedMenu);
    QTest::newRow("exact") << QByteArray("ShowMenuButton") << int(Settings::ShowMenuButton);
    QTest::newRow("partial name") << QByteArray("expanded") << int(Settings::ShowMenuButton);
    QTest::newRow("empty") << QByteArray("") << int(Settings::ShowMenuButton);
}

void TestSettings::menuMode()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    writeRaw("[General]\nMenuMode=\"" + stored + "\"\n");
    QCOMPARE(int(Settings().menuMode()), expected);
}

void TestSettings::viewModeOutOfRange()
{
    Settings s;
    s.setViewMode(Settings::ScaleAndCrop);
    QCOMPARE(s.viewMode(), Settings::ScaleAndCrop);
    QCOMPARE(s.value("ViewMode").toString(), QStringLiteral("ScaleAndCrop"));
    QTest::ignoreMessage(QtDebugMsg, "Settings: Unknown view mode: 7");
    s.setViewMode(Settings::ViewMode(7));
    QCOMPARE(s.value("ViewMode").toString(), QString());
    QCOMPARE(s.viewMode(), Settings::FitInView);
}

void TestSettings::pictureOptions_data()
{
    // What the file holds for camera 2 → what is read (deinterlacing, field
    // order, shape as their numbers).
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QList<int>>("read");
    const QList<int> defaults{int(picture::DeinterlaceMode::Adaptive), int(picture::FieldOrderChoice::Auto),
                              int(picture::Shape::Auto)};
    QTest::newRow("nothing stored") << QByteArray() << defaults;
    QTest::newRow("every value set") << QByteArray("[Camera]\n2\\Deinterlacing=2\n2\\FieldOrder=3\n2\\Shape=2\n")
                                     << QList<int>{2, 3, 2};
    QTest::newRow("weave and top first")
        << QByteArray("[Camera]\n2\\Deinterlacing=0\n2\\FieldOrder=1\n2\\Shape=1\n") << QList<int>{0, 1, 1};
    QTest::newRow("out of range or garbage reads as the default")
        << QByteArray("[Camera]\n2\\Deinterlacing=4\n2\\FieldOrder=-1\n2\\Shape=wide\n") << defaults;
}

void TestSettings::pictureOptions()
{
    QFETCH(QByteArray, stored);
    QFETCH(QList<int>, read);
    writeRaw(stored);
    Settings s;
    const picture::PictureOptions options = s.cameraPictureOptions(1);
    QCOMPARE((QList<int>{int(options.deinterlace), int(options.fieldOrder), int(options.shape)}), read);
    // The first camera's are its own.
    QVERIFY(s.cameraPictureOptions(0) == picture::PictureOptions());

    picture::PictureOptions changed;
    changed.deinterlace = picture::DeinterlaceMode::Blend;
    changed.fieldOrder = picture::FieldOrderChoice::BottomFirst;
    changed.shape = picture::Shape::Square;
    s.setCameraPictureOptions(1, changed);
    QVERIFY(Settings().cameraPictureOptions(1) == changed);
    QVERIFY(Settings().cameraPictureOptions(0) == picture::PictureOptions());
}

void TestSettings::colourSystem_data()
{
    // What the file holds for camera 2 → what is read.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("read");
    const int automatic = int(capture::ColourSystem::Unknown);
    QTest::newRow("nothing stored") << QByteArray() << automatic;
    QTest::newRow("Auto") << QByteArray("[Camera]\n2\\Standard=Auto\n") << automatic;
    QTest::newRow("SECAM") << QByteArray("[Camera]\n2\\Standard=SECAM\n") << int(capture::ColourSystem::Secam);
    QTest::newRow("PAL-60") << QByteArray("[Camera]\n2\\Standard=PAL-60\n") << int(capture::ColourSystem::Pal60);
    QTest::newRow("another spelling reads as Auto") << QByteArray("[Camera]\n2\\Standard=secam\n") << automatic;
    QTest::newRow("a number reads as Auto") << QByteArray("[Camera]\n2\\Standard=3\n") << automatic;
}

void TestSettings::colourSystem()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, read);
    writeRaw(stored);
    Settings s;
    QCOMPARE(int(s.cameraColourSystem(1)), read);
    QCOMPARE(s.cameraColourSystem(0), capture::ColourSystem::Unknown);
    s.setCameraColourSystem(1, capture::ColourSystem::PalM);
    QCOMPARE(s.value("Camera/2/Standard").toString(), QStringLiteral("PAL-M"));
    s.setCameraColourSystem(1, capture::ColourSystem::Unknown);
    QCOMPARE(s.value("Camera/2/Standard").toString(), QStringLiteral("Auto"));
    QCOMPARE(Settings().cameraColourSystem(1), capture::ColourSystem::Unknown);
}

void TestSettings::cameraSound_data()
{
    // What the file holds for camera 2 → sound on, volume.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("on");
    QTest::addColumn<double>("volume");
    QTest::newRow("nothing stored: on, full") << QByteArray() << true << 1.0;
    QTest::newRow("off, half") << QByteArray("[Camera]\n2\\Sound=false\n2\\Volume=0.5\n") << false << 0.5;
    QTest::newRow("a volume out of range reads as full")
        << QByteArray("[Camera]\n2\\Volume=3\n") << true << 1.0;
    QTest::newRow("garbage reads as full") << QByteArray("[Camera]\n2\\Volume=loud\n") << true << 1.0;
}

void TestSettings::cameraSound()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, on);
    QFETCH(double, volume);
    writeRaw(stored);
    Settings s;
    QCOMPARE(s.cameraSoundOn(1), on);
    QCOMPARE(s.cameraVolume(1), volume);
    s.setCameraVolume(1, -2.0); // clamped
    QCOMPARE(Settings().cameraVolume(1), 0.0);
    // The recordings' preset: Archive unless "Share" is stored.
    QCOMPARE(s.archiveRecordings(), true);
    s.setArchiveRecordings(false);
    QCOMPARE(Settings().archiveRecordings(), false);
    QCOMPARE(s.value("RecordingPreset").toString(), QStringLiteral("Share"));
}

void TestSettings::readMenuItems_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<Settings::MenuItems>("expected");
    const Settings::MenuItems defaults = Settings().menuItems(true);
    QTest::newRow("normalised") << "quit, separator, separator, TakeSnapshot, quit"
                                << Settings::MenuItems{Item::Quit, Item::Separator, Item::TakeSnapshot};
    QTest::newRow("none") << "None" << Settings::MenuItems{};
    QTest::newRow("none any case") << " nOnE " << Settings::MenuItems{};
    QTest::newRow("nothing recognised") << "foo, bar" << defaults;
    QTest::newRow("unknown skipped") << "foo, About,,Settings" << Settings::MenuItems{Item::About, Item::Settings};
    QTest::newRow("leading separator dropped") << "Separator, About" << Settings::MenuItems{Item::About};
    // What every store held before the menu had recording and sound: today's defaults.
    QTest::newRow("former defaults") << "ToggleCamera, TakeSnapshot, ImageSettings, WindowMode, Settings, About, "
                                        "Quit, Separator"
                                     << defaults;
    QTest::newRow("former defaults changed") << "ToggleCamera, TakeSnapshot, ImageSettings, WindowMode, Quit"
                                             << Settings::MenuItems{Item::ToggleCamera, Item::TakeSnapshot,
                                                                    Item::ImageSettings, Item::WindowMode, Item::Quit};
    QTest::newRow("new entries") << "Record, Sound" << Settings::MenuItems{Item::Record, Item::Sound};
}

void TestSettings::readMenuItems()
{
    QFETCH(QString, stored);
    QFETCH(Settings::MenuItems, expected);
    {
        Settings s;
        s.setValue("MenuItems", stored);
    }
    QCOMPARE(Settings().menuItems(), expected);
}

void TestSettings::writeMenuItems_data()
{
    QTest::addColumn<Settings::MenuItems>("items");
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << Settings::MenuItems{} << "None";
    QTest::newRow("leading separator") << Settings::MenuItems{Item::Separator, Item::About} << "About";
    QTest::newRow("order kept, trailing separator stays")
        << Settings::MenuItems{Item::ToggleCamera, Item::TakeSnapshot, Item::Separator, Item::Quit, Item::Separator}
        << "ToggleCamera, TakeSnapshot, Separator, Quit, Separator";
    QTest::newRow("only separators") << Settings::MenuItems{Item::Separator, Item::Separator} << "None";
}

void TestSettings::writeMenuItems()
{
    QFETCH(Settings::MenuItems, items);
    QFETCH(QString, stored);
    Settings s;
    s.setMenuItems(items);
    QCOMPARE(s.value("MenuItems").toString(), stored);
}

void TestSettings::passwordRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("one character") << "a";
    QTest::newRow("ascii") << "correct horse battery staple";
    QTest::newRow("non-ascii") << QStringLiteral("Pässwörd-日本語-\U0001F600");
    QTest::newRow("empty") << QString();
}

void TestSettings::passwordRoundTrip()
{
    // Only a salted hash is stored: it matches the password and nothing else,
    // and two stores of one password differ. No password stores nothing.
    QFETCH(QString, password);
    {
        Settings s;
        s.setHttpPassword(password);
    }
    Settings s;
    const QString stored = s.value("HTTP/Password").toString();
    QCOMPARE(s.httpPasswordHash(), stored);
    if (password.isEmpty()) {
        QCOMPARE(stored, QString());
        return;
    }
    QVERIFY2(stored.startsWith("$argon2id$"), qPrintable(stored));
    if (password.size() > 3) // a short one may turn up among the Base64 by chance
        QVERIFY(!stored.contains(password) && !stored.contains(QString::fromLatin1(password.toUtf8().toHex())));
    QVERIFY(utils::PasswordHash::verify(stored, password));
    QVERIFY(!utils::PasswordHash::verify(stored, password + "x"));
    QVERIFY(!utils::PasswordHash::verify(stored, password.toUpper() + "A"));
    s.setHttpPassword(password);
    QVERIFY(s.value("HTTP/Password").toString() != stored);
}

void TestSettings::scrambledPasswordBecomesAHash()
{
    // What older versions stored: "s3cret", scrambled. It is read once and
    // replaced by its hash; the scrambled form is gone from the file.
    writeRaw("[HTTP]\nPassword=09dd3abe48db\n");
    const QString hash = Settings().httpPasswordHash();
    QVERIFY(utils::PasswordHash::verify(hash, "s3cret"));
    QFile file(Settings::filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("09dd3abe48db"));
    QVERIFY(content.contains("$argon2id$"));
    QCOMPARE(Settings().httpPasswordHash(), hash); // read again, not hashed again
}

void TestSettings::portKeepsLow16Bits()
{
    writeRaw("[HTTP]\nPort=65616\n"); // 65536 + 80
    QCOMPARE(Settings().httpPort(), quint16(80));
}

void TestSettings::unknownNotification()
{
    Settings s;
    QTest::ignoreMessage(QtDebugMsg, "Settings: Unknown notification: 3");
    QCOMPARE(s.showNotification(Settings::Notification(3)), false);
    QTest::ignoreMessage(QtDebugMsg, "Settings: Unknown notification: 3");
    s.setShowNotification(Settings::Notification(3), true);
    QVERIFY(!s.allKeys().contains("Notification/StayInSystemTray"));
}

void TestSettings::garbageFile()
{
    QByteArray garbage;
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 7919) & 0xFF));
    writeRaw(garbage + "\n[HTTP\nPort=abc\n=\n[[[\n");
    Settings s;
    QCOMPARE(s.menuMode(), Settings::ShowMenuButton);
    s.setCameraIndex(1);
    QCOMPARE(s.cameraIndex(), 1);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
