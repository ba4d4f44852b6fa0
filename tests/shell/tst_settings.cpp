/*
 * Checks the settings store against a real file, whose path comes from Settings::filePath(). Tests
 * reach that file in three ways: through the typed getters and setters, through a separate
 * QSettings that shows the stored form, and through writeRaw() for content the class itself would
 * not write. initTestCase() makes the folder first, and init() deletes the file before each test
 * and each data row, so every one starts from an empty store. Where one object writes and another
 * reads, a block ends the writer first so that its values are on disk.
 */
#include "settings.h"

#include "common/utils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using Item = Settings::MenuItem;
// Needed for lists of menu items to be used as test columns and fetched with QFETCH.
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

    void menuMode_data();
    void menuMode();
    void viewModeOutOfRange();

    void readMenuItems_data();
    void readMenuItems();
    void writeMenuItems_data();
    void writeMenuItems();

    void passwordRoundTrip_data();
    void passwordRoundTrip();
    void passwordEncoding();

    void portKeepsLow16Bits();
    void unknownNotification();
    void garbageFile();

private:
    void writeRaw(const QByteArray &content);
};

void TestSettings::initTestCase()
{
    // Differs from the name of the test program on purpose: fileIsPrivateAndNamedAfterProgram()
    // expects "tst_settings.conf", so the file name must not follow this one.
    QCoreApplication::setApplicationName(QStringLiteral("Lumivane"));
    // Must come before the tests, since writeRaw() opens a file in this folder and does not create
    // the folder.
    QVERIFY(utils::createDataDirectory());
}

void TestSettings::init()
{
    QFile::remove(Settings::filePath());
}

// Replaces the whole file without passing through QSettings, so even malformed text arrives
// unchanged. The file is closed on return, and a Settings object made afterwards reads the new
// content.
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
                 Settings::MenuItems({Item::ToggleCamera, Item::TakeSnapshot, Item::ImageSettings, Item::WindowMode,
                                      Item::Settings, Item::About, Item::Quit, Item::Separator}));
        QCOMPARE(s.showTrayIcon(), true);
        QCOMPARE(s.showNotification(Settings::StayInSystemTray), true);
        QCOMPARE(s.downloadUpdates(), true);
        QCOMPARE(s.httpEnabled(), false);
        QCOMPARE(s.httpPassword(), QString());
        QCOMPARE(s.language(), QStringLiteral("auto"));
        // An unset geometry reads as an invalid rectangle, yet its key is written like the others,
        // as the last check below shows.
        QVERIFY(!s.mainWindowGeometry().isValid());
    }
    // Every read key is now in the file, with the stated stored forms.
    QSettings raw(Settings::filePath(), QSettings::IniFormat);
    QVERIFY(raw.contains("ViewMode"));
    // The default view mode is stored as empty text, not as its name.
    QCOMPARE(raw.value("ViewMode").toString(), QString());
    QCOMPARE(raw.value("HTTP/Port").toInt(), 8080);
    // Cameras count from 0 in the calls and from 1 in the file: cameraName(0) is kept under
    // "Camera/1/Name" and cameraSharpness(1) under "Camera/2/Sharpness".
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
        // With true the getter gives the built-in default and passes over the stored value: 8080
        // here, though 9000 was just set.
        QCOMPARE(s.httpPort(true), quint16(8080));
        QCOMPARE(s.cameraName(0, true), QStringLiteral("Camera 1"));
        QCOMPARE(s.showTrayIcon(true), true);
        QCOMPARE(s.viewMode(true), Settings::FitInView);
    }
    QSettings raw(Settings::filePath(), QSettings::IniFormat);
    QCOMPARE(raw.value("HTTP/Port").toInt(), 9000);
    // Both keys were read only with the flag, so they must be missing. A plain read would have
    // stored them, as freshStoreDefaults() shows.
    QVERIFY(!raw.contains("ShowTrayIcon"));
    QVERIFY(!raw.contains("ViewMode"));
}

void TestSettings::fileIsPrivateAndNamedAfterProgram()
{
    QCOMPARE(QFileInfo(Settings::filePath()).fileName(), QStringLiteral("tst_settings.conf"));
    QCOMPARE(QFileInfo(Settings::filePath()).absolutePath(), utils::dataDirectoryPath());
    {
        Settings s;
        // Setting a value makes sure that there is a file whose permissions can be checked.
        s.setHttpPassword(QStringLiteral("secret"));
    }
    const QFileDevice::Permissions perms = QFileInfo(Settings::filePath()).permissions();
    QVERIFY(perms & QFileDevice::ReadOwner);
    // No read or write bit may be set for group or others, so a mode such as 0600 passes and 0644
    // does not.
    QVERIFY(!(perms
              & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther)));
    QVERIFY(!QFile(Settings::filePath()).readAll().contains("secret"));
}

void TestSettings::menuMode_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("expected");
    // Blanks around the name and its case are ignored, but the whole name is needed: "expanded" in
    // the third row falls back to the default.
    QTest::newRow("spaces and case") << QByteArray("  sHoWeXpAnDeDmEnU ") << int(Settings::ShowExpandedMenu);
    QTest::newRow("exact") << QByteArray("ShowMenuButton") << int(Settings::ShowMenuButton);
    QTest::newRow("partial name") << QByteArray("expanded") << int(Settings::ShowMenuButton);
    QTest::newRow("empty") << QByteArray("") << int(Settings::ShowMenuButton);
}

void TestSettings::menuMode()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, expected);
    // The quotes keep the outer blanks, which the INI reader would otherwise strip before the
    // program saw them. Keys under [General] are read without a group name.
    writeRaw("[General]\nMenuMode=\"" + stored + "\"\n");
    QCOMPARE(int(Settings().menuMode()), expected);
}

void TestSettings::viewModeOutOfRange()
{
    Settings s;
    s.setViewMode(Settings::ScaleAndCrop);
    QCOMPARE(s.viewMode(), Settings::ScaleAndCrop);
    QCOMPARE(s.value("ViewMode").toString(), QStringLiteral("ScaleAndCrop"));
    // Has to be announced before the call that logs it. The test also fails if the message does
    // not come.
    QTest::ignoreMessage(QtDebugMsg, "Settings: Unknown view mode: 7");
    s.setViewMode(Settings::ViewMode(7));
    // The unknown mode does not leave the old "ScaleAndCrop" in place: the stored text becomes
    // empty, which then reads as FitInView.
    QCOMPARE(s.value("ViewMode").toString(), QString());
    QCOMPARE(s.viewMode(), Settings::FitInView);
}

void TestSettings::readMenuItems_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<Settings::MenuItems>("expected");
    // Asked for with the default flag, so nothing is stored and the fallback row follows the
    // program's own list.
    const Settings::MenuItems defaults = Settings().menuItems(true);
    // The second of two separators in a row goes, and so does the second "quit", because an item
    // is kept only at its first place. Five entries become three.
    QTest::newRow("normalised") << "quit, separator, separator, TakeSnapshot, quit"
                                << Settings::MenuItems{Item::Quit, Item::Separator, Item::TakeSnapshot};
    // "None" is a deliberate empty menu. Text in which no item is recognised gives the default
    // menu instead, so the two cases must stay apart.
    QTest::newRow("none") << "None" << Settings::MenuItems{};
    QTest::newRow("none any case") << " nOnE " << Settings::MenuItems{};
    QTest::newRow("nothing recognised") << "foo, bar" << defaults;
    QTest::newRow("unknown skipped") << "foo, About,,Settings" << Settings::MenuItems{Item::About, Item::Settings};
    QTest::newRow("leading separator dropped") << "Separator, About" << Settings::MenuItems{Item::About};
}

void TestSettings::readMenuItems()
{
    QFETCH(QString, stored);
    QFETCH(Settings::MenuItems, expected);
    {
        Settings s;
        // Stored as plain text, past setMenuItems(), so that the tidying seen in the result must
        // happen on reading.
        s.setValue("MenuItems", stored);
    }
    QCOMPARE(Settings().menuItems(), expected);
}

void TestSettings::writeMenuItems_data()
{
    QTest::addColumn<Settings::MenuItems>("items");
    QTest::addColumn<QString>("stored");
    // An empty list is written as "None", which readMenuItems_data() expects to read back as empty
    // and not as the defaults.
    QTest::newRow("empty") << Settings::MenuItems{} << "None";
    QTest::newRow("leading separator") << Settings::MenuItems{Item::Separator, Item::About} << "About";
    QTest::newRow("order kept, trailing separator stays")
        << Settings::MenuItems{Item::ToggleCamera, Item::TakeSnapshot, Item::Separator, Item::Quit, Item::Separator}
        << "ToggleCamera, TakeSnapshot, Separator, Quit, Separator";
    // A separator cannot lead the menu, so both fall away and the list counts as empty.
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
    QFETCH(QString, password);
    {
        Settings s;
        s.setHttpPassword(password);
    }
    // A second object, so the password has to come back from the file.
    Settings s;
    QCOMPARE(s.httpPassword(), password);
    const QString stored = s.value("HTTP/Password").toString();
    // Two hex digits for each UTF-8 byte, not for each character: the non-ASCII row has 25 bytes
    // and so 50 digits.
    QCOMPARE(stored.size(), password.toUtf8().size() * 2);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]*$")).match(stored).hasMatch());
    // The stored text must be more than the hex form of the password. The empty password is left
    // out because every string contains the empty one.
    if (!password.isEmpty())
        QVERIFY(!stored.contains(QString::fromLatin1(password.toUtf8().toHex())));
}

void TestSettings::passwordEncoding()
{
    // Each stored byte depends on its neighbours: changing the last character
    // of the password changes every stored byte.
    const QByteArray a = QByteArray::fromHex(Settings::scramblePassword(QStringLiteral("abcdef")).toLatin1());
    const QByteArray b = QByteArray::fromHex(Settings::scramblePassword(QStringLiteral("abcdeg")).toLatin1());
    QCOMPARE(a.size(), 6);
    // Going from "f" to "g" at the end must show even in byte 0, so the scrambling has to carry a
    // change from the last byte back to the first.
    for (int i = 0; i < a.size(); ++i)
        QVERIFY2(a.at(i) != b.at(i), qPrintable(QString::number(i)));
    QCOMPARE(Settings::unscramblePassword(QString()), QString());
}

void TestSettings::portKeepsLow16Bits()
{
    writeRaw("[HTTP]\nPort=65616\n"); // 65536 + 80
    // The port is cut to 16 bits and not replaced by the default 8080.
    QCOMPARE(Settings().httpPort(), quint16(80));
}

void TestSettings::unknownNotification()
{
    Settings s;
    QTest::ignoreMessage(QtDebugMsg, "Settings: Unknown notification: 3");
    QCOMPARE(s.showNotification(Settings::Notification(3)), false);
    // One announcement covers one message, so the setter needs its own.
    QTest::ignoreMessage(QtDebugMsg, "Settings: Unknown notification: 3");
    s.setShowNotification(Settings::Notification(3), true);
    // An unknown notification must not end up under the key of a known one.
    QVERIFY(!s.allKeys().contains("Notification/StayInSystemTray"));
}

void TestSettings::garbageFile()
{
    QByteArray garbage;
    // A fixed pattern again: 7919 is odd, so each 256 bytes in a row hold every byte value once,
    // beginning 0x00, 0xEF. The lines added below are broken as INI text: an unclosed section, a
    // port that is no number and a key without a name.
    for (int i = 0; i < 4096; ++i)
        garbage.append(char((i * 7919) & 0xFF));
    writeRaw(garbage + "\n[HTTP\nPort=abc\n=\n[[[\n");
    Settings s;
    QCOMPARE(s.menuMode(), Settings::ShowMenuButton);
    // The store must still take and return new values after such a file, not only fall back to
    // defaults.
    s.setCameraIndex(1);
    QCOMPARE(s.cameraIndex(), 1);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
