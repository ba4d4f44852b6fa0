// The settings dialog in the running viewer (virtual grabber, under Xvfb),
// driven through its controls by object name: what it shows, what OK stores
// and Cancel does not, the enabling rules, Reset, the on-screen menu and the
// folder chooser, and the web view test over real loopback sockets, with a
// local stand-in for the address-echo service and a browser stand-in that
// fetches the page it is sent to.
#include "dialogtestsupport.h"

#include "../http/addressechoserver.h"
#include "../http/httptestsupport.h"
#include "../widgets/inprocessviewer.h"

#include "application.h"
#include "cameramanager.h"
#include "common/passwordhash.h"
#include "common/utils.h"
#include "dialogs/menudialog.h"
#include "dialogs/settingsdialog.h"
#include "http/httpaddressfinder.h"
#include "http/httpserver.h"
#include "settings.h"
#include "updatesmanager.h"
#include "widgets/mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QSlider>
#include <QtTest>

#include <vector>

using dialogtest::click;
using dialogtest::MessageBoxAnswerer;
using httptest::Reply;

Q_DECLARE_METATYPE(Settings::MenuItems)

namespace {

/// Stands in for the desktop's browser: records each address it is sent to
/// and fetches the page there at once, as a browser would.
class BrowserStandIn : public QObject
{
    Q_OBJECT

public:
    // The two lists run in step: the reply at an index belongs to the address at the same index.
    // An address is recorded before its page is fetched.
    QList<QUrl> urls;
    QList<Reply> replies;
    // Called after the reply has been recorded, still inside the call that opened the address. A
    // test can act here while the server that gave the page is running.
    std::function<void()> afterFetch;

public slots:
    // Has to stay a slot of this name: QDesktopServices calls its handler through the meta-object,
    // by the name given in initTestCase(). The request carries no credentials, so a 200 reply
    // means that the server asked for none.
    void open(const QUrl &url)
    {
        urls << url;
        replies << httptest::exchange(quint16(url.port(80)),
                                      "GET / HTTP/1.1\r\nHost: " + url.authority().toLatin1() + "\r\n\r\n", 15000,
                                      QHostAddress(url.host()));
        if (afterFetch)
            afterFetch();
    }
};

// Lets the system choose a port by listening on port 0, then gives it up when the probe goes out
// of scope. The number is not reserved afterwards; 0 means that no port could be had.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, 0) ? probe.serverPort() : 0;
}

/// Nothing listens on the port (any more).
bool refusesConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Only an active refusal counts. A connection that merely times out gives false, as it does
    // not show that the port is closed.
    return !socket.waitForConnected(10000) && socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// A file that is missing or cannot be opened gives an empty array, so a test that compares
// contents has to check first that there are any.
QByteArray settingsFileBytes()
{
    QFile file(Settings::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A value as it stands in the settings file.
QVariant storedValue(const QString &key)
{
    // Reads the file directly, past the conversions in Settings, so a test can see the stored form
    // itself, such as an enum kept by its name.
    return QSettings(Settings::filePath(), QSettings::IniFormat).value(key);
}

} // namespace

class TestSettingsDialog : public QObject
{
    Q_OBJECT

public:
    explicit TestSettingsDialog(Application *app) : m_app(app) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshStoreShowsDefaults();
    void okStoresEveryKey();
    void portStoredAsLow16Bits_data();
    void portStoredAsLow16Bits();
    void loginOffKeepsUserAndPassword();
    void cancelLeavesFileUntouched();
    void packagedInstallationDoesNotUpdateItself();
    void storedPasswordKeptUnlessTyped();
    void incompleteLoginStaysOnTheDialog_data();
    void incompleteLoginStaysOnTheDialog();
    void listeningAddress_data();
    void listeningAddress();
    void resetToDefaultsThenOk();
    void enablingRules_data();
    void enablingRules();
    void customMenuStoredOnOk();
    void browseForSnapshotFolder();
    void storedWebSettingsServeAtOnce();
    void webViewTest_data();
    void webViewTest();
    void webViewTestPortInUse();
    void webViewTestNoAddress();
    void webViewTestTwice();

private:
    // The warning puts the missing name in the log, as callers mostly use the result unchecked.
    // The search goes through all descendants, including the menu dialog, which is a child of this
    // one, so an object name must not be used in both.
    template <typename T = QWidget> T *widget(const char *name) const
    {
        T *found = m_dialog->findChild<T *>(name);
        if (!found)
            qWarning("no widget %s", name);
        return found;
    }
    void pressOk() { QTest::mouseClick(buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton); }
    void pressCancel() { QTest::mouseClick(buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton); }
    void pressReset();
    // The menu dialog's button box is called "btns", so this name finds only the one of the
    // settings dialog.
    QDialogButtonBox *buttons() const { return widget<QDialogButtonBox>("dialogButtons"); }
    void setText(const char *name, const QString &text);
    void setChecked(const char *name, bool checked);
    /// Starts the web server as the program does at start-up with these stored
    /// settings (login on, so a page without credentials is refused).
    bool startStoredServer(quint16 port);

    Application *m_app;
    // Created once, in initTestCase(), because its parent, the main window, exists only after the
    // application has started. That window owns it. The tests open the same object again and
    // again, so each opening has to load its controls from the store.
    SettingsDialog *m_dialog = nullptr;
    httptest::AddressEchoServer m_echo;
    BrowserStandIn m_browser;
};

void TestSettingsDialog::initTestCase()
{
    QVERIFY(utils::createDataDirectory());
    // The echo service is ours, named through the application configuration
    // the way an installation would.
    QVERIFY(m_echo.listen());
    m_app->setConfigurationValue("AddressEchoHost", "127.0.0.1");
    m_app->setConfigurationValue("AddressEchoPort", QString::number(m_echo.port()));
    QDesktopServices::setUrlHandler("http", &m_browser, "open");

    m_app->start();
    QTRY_VERIFY(m_app->mainWindow() != nullptr);
    QVERIFY(m_app->httpServer());
    // The grabber is up once its modes are known.
    QTRY_VERIFY_WITH_TIMEOUT(m_app->cameraManager()->videoModes().size() == 5, 20000);
    // The window's own dialog is handed the configured service by the program.
    auto *window = qobject_cast<MainWindow *>(m_app->mainWindow());
    QVERIFY(window && window->settingsDialog());
    HttpAddressFinder *configured = window->settingsDialog()->addressFinder();
    QCOMPARE(configured->echoHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(configured->echoPort(), m_echo.port());
    m_dialog = new SettingsDialog(m_app->cameraManager(), m_app->httpServer(), window);
    m_dialog->addressFinder()->setEchoService(configured->echoHost(), configured->echoPort());
}

// Runs before each test and before each row of a data table. Clearing afterFetch matters most: a
// callback left over from an earlier test would press "Test" in the middle of another one.
void TestSettingsDialog::init()
{
    m_browser.urls.clear();
    m_browser.replies.clear();
    m_browser.afterFetch = nullptr;
    m_echo.setReply(httptest::echoReply("127.0.0.1"));
}

// Runs even after a failed test. With the server stopped and the stored switch off, the next test
// starts without web access, which webViewTestTwice() checks at its start. Port, user name and
// password stay as the test left them.
void TestSettingsDialog::cleanup()
{
    QVERIFY(httptest::stopServer(m_app->httpServer()));
    Settings().setHttpEnabled(false);
}

void TestSettingsDialog::pressReset()
{
    for (QAbstractButton *button : buttons()->buttons()) {
        if (button->text() == "Reset to defaults")
            QTest::mouseClick(button, Qt::LeftButton);
    }
}

// Replaces the text through key events, so that the field's own input rules apply as they do for a
// user. The field has to be enabled, so whatever enables it comes first in a test. An empty text
// only deletes. A failed check returns from this helper only; the calling action goes on.
void TestSettingsDialog::setText(const char *name, const QString &text)
{
    auto *edit = widget<QLineEdit>(name);
    QVERIFY(edit && edit->isEnabled());
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    // Typed key by key where the test keyboard has the keys.
    bool ascii = true;
    // One character outside ASCII sends the whole text through insert(): "pässwort" goes that way
    // because of its ä, "Guard" is typed.
    for (QChar c : text)
        ascii = ascii && c.unicode() < 128;
    if (ascii)
        QTest::keyClicks(edit, text);
    else
        edit->insert(text);
}

void TestSettingsDialog::setChecked(const char *name, bool checked)
{
    auto *box = widget<QCheckBox>(name);
    QVERIFY(box);
    // A click toggles, so it is sent only when the state differs. Going through the click and not
    // through QCheckBox::setChecked() requires the box to be enabled; the comparison below catches
    // a click that had no effect.
    if (box->isChecked() != checked)
        click(m_dialog, name);
    QCOMPARE(box->isChecked(), checked);
}

bool TestSettingsDialog::startStoredServer(quint16 port)
{
    Settings settings;
    settings.setHttpEnabled(true);
    settings.setHttpPort(port);
    httptest::setLogin(true, "keeper", "s3cret");
    // The settings and the login are written first because the server takes them from the store.
    // With 0 it also takes its port from there: the tests later find it on the port passed in
    // here.
    return m_app->httpServer()->start(0);
}

void TestSettingsDialog::freshStoreShowsDefaults()
{
    struct Shown
    {
        QString title;
        int tab = -1;
        QStringList tabs;
        QList<bool> checks;
        QString menuMode, viewMode, videoMode;
        QStringList videoModes;
        QList<int> videoModeData;
        bool customMenu = true;
        QString snapsDir, placeholder, recordingsDir, recordingsPlaceholder, cam1, cam2, port;
        QList<bool> webEnabled;
        bool squareSnapshots = true;
        QStringList picture; // deinterlacing, field order, shape and colour system of each camera
        QStringList deinterlaceChoices, fieldOrderChoices, shapeChoices, colourSystemChoices;
    } shown;
    const int result = dialogtest::run(m_dialog, [&] {
        shown.title = m_dialog->windowTitle();
        auto *tabs = widget<QTabWidget>("tabs");
        shown.tab = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i)
            shown.tabs << tabs->tabText(i);
        for (const char *name : {"showTray", "fullscr", "showCamName", "autoUpdate", "webEnable", "webAuth"})
            shown.checks << widget<QCheckBox>(name)->isChecked();
        shown.menuMode = widget<QComboBox>("menuMode")->currentText();
        shown.viewMode = widget<QComboBox>("viewMode")->currentText();
        auto *videoMode = widget<QComboBox>("videoMode");
        shown.videoMode = videoMode->currentText();
        for (int i = 0; i < videoMode->count(); ++i) {
            shown.videoModes << videoMode->itemText(i);
            shown.videoModeData << videoMode->itemData(i).toInt();
        }
        shown.customMenu = widget("customMenu")->isEnabled();
        shown.snapsDir = widget<QLineEdit>("snapsDir")->text();
        shown.placeholder = widget<QLineEdit>("snapsDir")->placeholderText();
        shown.recordingsDir = widget<QLineEdit>("recordingsDir")->text();
        shown.recordingsPlaceholder = widget<QLineEdit>("recordingsDir")->placeholderText();
        shown.cam1 = widget<QLineEdit>("camName1")->text();
        shown.cam2 = widget<QLineEdit>("camName2")->text();
        shown.port = widget<QLineEdit>("webPort")->text();
        shown.squareSnapshots = widget<QCheckBox>("squareSnapshots")->isChecked();
        for (const char *name : {"deinterlace1", "fieldOrder1", "shape1", "colourSystem1", "deinterlace2", "fieldOrder2",
                                 "shape2", "colourSystem2"})
            shown.picture << widget<QComboBox>(name)->currentText();
        const auto itemsOf = [this](const char *name) {
            QStringList items;
            auto *box = widget<QComboBox>(name);
            for (int i = 0; i < box->count(); ++i)
                items << box->itemText(i);
            return items;
        };
        shown.deinterlaceChoices = itemsOf("deinterlace2");
        shown.fieldOrderChoices = itemsOf("fieldOrder2");
        shown.shapeChoices = itemsOf("shape2");
        shown.colourSystemChoices = itemsOf("colourSystem1");
        for (const char *name :
             {"webPort", "webPortLabel", "webTest", "webAuth", "webUser", "webUserLabel", "webPass", "webPassLabel"})
            shown.webEnabled << widget(name)->isEnabled();
        pressCancel();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    QCOMPARE(shown.title, QStringLiteral("Settings"));
    QCOMPARE(shown.tab, 0);
    QCOMPARE(shown.tabs, (QStringList{"Interface", "Device", "Web access"}));
    QCOMPARE(shown.checks, (QList<bool>{true, false, false, true, false, false}));
    QCOMPARE(shown.menuMode, QStringLiteral("Show menu button"));
    QVERIFY(!shown.customMenu);
    QCOMPARE(shown.snapsDir, QString());
    QCOMPARE(shown.placeholder, QStringLiteral("User pictures"));
    QCOMPARE(shown.recordingsDir, QString());
    QCOMPARE(shown.recordingsPlaceholder, QStringLiteral("User videos"));
    QCOMPARE(shown.cam1, QStringLiteral("Camera 1"));
    QCOMPARE(shown.cam2, QStringLiteral("Camera 2"));
    QCOMPARE(shown.videoMode, QStringLiteral("Default"));
    // The grabber's modes, as the device lists them: 352x288 and 720x576 at
    // 25 FPS, 720x480 at 29.97, 320x240 and 640x480 at 30. The first two are
    // not offered; the others keep their places in the full list.
    QCOMPARE(shown.videoModes, (QStringList{"Default", "720x480, 29 FPS", "320x240, 30 FPS", "640x480, 30 FPS"}));
    QCOMPARE(shown.videoModeData, (QList<int>{-1, 2, 3, 4}));
    QCOMPARE(shown.viewMode, QStringLiteral("Fit in view"));
    QCOMPARE(shown.port, QStringLiteral("8080"));
    QCOMPARE(shown.webEnabled, QVector<bool>(8, false).toList());
    QVERIFY(!shown.squareSnapshots);
    QCOMPARE(shown.picture,
             (QStringList{"Motion adaptive", "Auto", "Auto", "Auto", "Motion adaptive", "Auto", "Auto", "Auto"}));
    QCOMPARE(shown.deinterlaceChoices, (QStringList{"Off", "Blend", "Bob", "Motion adaptive"}));
    QCOMPARE(shown.fieldOrderChoices, (QStringList{"Auto", "Top first", "Bottom first", "Progressive"}));
    QCOMPARE(shown.shapeChoices, (QStringList{"Auto", "16:9", "Square pixels"}));
    QCOMPARE(shown.colourSystemChoices,
             (QStringList{"Auto", "PAL", "PAL-N", "SECAM", "NTSC", "PAL-M", "NTSC-443", "PAL-60"}));
}

void TestSettingsDialog::okStoresEveryKey()
{
    const QString snapshots = QDir::tempPath() + "/snaps";
    const QString recordings = QDir::tempPath() + "/recordings";
    const int result = dialogtest::run(m_dialog, [&] {
        setChecked("showTray", false);
        setChecked("fullscr", true);
        setChecked("showCamName", true);
        setChecked("autoUpdate", false);
        widget<QComboBox>("menuMode")->setCurrentIndex(1);
        setText("snapsDir", QDir::toNativeSeparators(snapshots));
        setText("recordingsDir", QDir::toNativeSeparators(recordings));
        widget<QTabWidget>("tabs")->setCurrentIndex(1);
        setText("camName1", "Gate");
        setText("camName2", ""); // an emptied name is stored empty
        auto *videoMode = widget<QComboBox>("videoMode");
        videoMode->setCurrentIndex(videoMode->findText("640x480, 30 FPS"));
        widget<QComboBox>("viewMode")->setCurrentIndex(1);
        widget<QComboBox>("deinterlace1")->setCurrentText("Bob");
        widget<QComboBox>("shape1")->setCurrentText("16:9");
        widget<QComboBox>("deinterlace2")->setCurrentText("Off");
        widget<QComboBox>("fieldOrder2")->setCurrentText("Bottom first");
        widget<QComboBox>("colourSystem2")->setCurrentText("PAL-M");
        widget<QCheckBox>("sound2")->setChecked(false);
        widget<QSlider>("volume1")->setValue(35);
        auto *preset = widget<QComboBox>("recordingPreset");
        preset->setCurrentIndex(preset->findText("Share", Qt::MatchStartsWith));
        widget<QTabWidget>("tabs")->setCurrentIndex(0);
        setChecked("squareSnapshots", true);
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setChecked("webEnable", true);
        setText("webPort", "8123");
        setChecked("webAuth", true);
        setText("webUser", "Guard");
        setText("webPass", "pässwort");
        pressOk();
    });
    QCOMPARE(result, int(QDialog::Accepted));

    Settings settings;
    QCOMPARE(settings.showTrayIcon(), false);
    QCOMPARE(settings.startInFullscreen(), true);
    QCOMPARE(settings.alwaysShowCameraName(), true);
    QCOMPARE(settings.downloadUpdates(), false);
    QCOMPARE(storedValue("MenuMode").toString(), QStringLiteral("ShowExpandedMenu"));
    QCOMPARE(settings.snapshotsPath(), snapshots);
    QCOMPARE(settings.recordingsPath(), recordings);
    QCOMPARE(storedValue("Camera/1/Name").toString(), QStringLiteral("Gate"));
    QCOMPARE(storedValue("Camera/2/Name").toString(), QString());
    QCOMPARE(settings.videoModeIndex(), 4);
    QCOMPARE(storedValue("ViewMode").toString(), QStringLiteral("ScaleAndCrop"));
    QCOMPARE(settings.squarePixelSnapshots(), true);
    const picture::PictureOptions first = settings.cameraPictureOptions(0);
    QCOMPARE(int(first.deinterlace), int(picture::DeinterlaceMode::Bob));
    QCOMPARE(int(first.fieldOrder), int(picture::FieldOrderChoice::Auto));
    QCOMPARE(int(first.shape), int(picture::Shape::Wide));
    const picture::PictureOptions second = settings.cameraPictureOptions(1);
    QCOMPARE(int(second.deinterlace), int(picture::DeinterlaceMode::Weave));
    QCOMPARE(int(second.fieldOrder), int(picture::FieldOrderChoice::BottomFirst));
    QCOMPARE(int(second.shape), int(picture::Shape::Auto));
    QCOMPARE(storedValue("Camera/1/Standard").toString(), QStringLiteral("Auto"));
    QCOMPARE(storedValue("Camera/2/Standard").toString(), QStringLiteral("PAL-M"));
    QCOMPARE(settings.cameraColourSystem(1), capture::ColourSystem::PalM);
    QCOMPARE(settings.cameraSoundOn(0), true);
    QCOMPARE(settings.cameraSoundOn(1), false);
    QCOMPARE(settings.cameraVolume(0), 0.35);
    QCOMPARE(settings.cameraVolume(1), 1.0);
    QCOMPARE(storedValue("RecordingPreset").toString(), QStringLiteral("Share"));
    QCOMPARE(settings.httpEnabled(), true);
    QCOMPARE(storedValue("HTTP/Port").toInt(), 8123);
    QCOMPARE(settings.httpAuthEnabled(), true);
    QCOMPARE(settings.httpUser(), QStringLiteral("Guard"));
    // Never in the clear.
    QVERIFY(!settingsFileBytes().contains("pässwort"));
    QVERIFY(!settingsFileBytes().contains("p\\xe4sswort"));
    QVERIFY(utils::PasswordHash::verify(settings.httpPasswordHash(), QStringLiteral("pässwort")));
}

void TestSettingsDialog::portStoredAsLow16Bits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");
    // The largest value 16 bits can hold. One more, 65536, leaves 0 in the low 16 bits, and 70000
    // leaves 70000 - 65536 = 4464. In the last row the x never gets into the field, so 80 is
    // stored.
    QTest::newRow("in range") << "65535" << 65535;
    QTest::newRow("just above") << "65536" << 0;
    QTest::newRow("far above") << "70000" << 4464;
    QTest::newRow("letters are refused") << "80x" << 80;
}

void TestSettingsDialog::portStoredAsLow16Bits()
{
    QFETCH(QString, typed);
    QFETCH(int, stored);
    dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        // cleanup() of the test before switched web access off, and the port field accepts typing
        // only when it is on.
        setChecked("webEnable", true);
        setText("webPort", typed);
        pressOk();
    });
    QCOMPARE(storedValue("HTTP/Port").toInt(), stored);
}

void TestSettingsDialog::loginOffKeepsUserAndPassword()
{
    httptest::setLogin(true, "keeper", "s3cret");
    QString shownPassword;
    dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setChecked("webEnable", true);
        shownPassword = widget<QLineEdit>("webPass")->text();
        setText("webUser", "intruder");
        setText("webPass", "changed");
        setChecked("webAuth", false);
        pressOk();
    });
    QCOMPARE(shownPassword, QString()); // only its hash is stored
    Settings settings;
    QCOMPARE(settings.httpAuthEnabled(), false);
    QCOMPARE(settings.httpUser(), QStringLiteral("keeper"));
    QVERIFY(utils::PasswordHash::verify(settings.httpPasswordHash(), QStringLiteral("s3cret")));
}

void TestSettingsDialog::cancelLeavesFileUntouched()
{
    // The button for the on-screen menu is enabled only in this mode, and the test presses it
    // below.
    Settings().setMenuMode(Settings::ShowExpandedMenu);
    // The first opening stores every default it reads; from then on the file
    // only changes on OK.
    dialogtest::run(m_dialog, [&] { pressCancel(); });
    const QByteArray before = settingsFileBytes();
    QVERIFY(!before.isEmpty());

    const int result = dialogtest::run(m_dialog, [&] {
        setChecked("showTray", !widget<QCheckBox>("showTray")->isChecked());
        setText("snapsDir", "/elsewhere");
        // The on-screen menu edited and accepted in its own dialog.
        auto *menu = m_dialog->findChild<MenuDialog *>();
        // The click on "customMenu" does not return before the menu dialog is closed, so the steps
        // inside that dialog are queued beforehand. The timer fires in the menu dialog's own event
        // loop.
        QTimer::singleShot(0, menu, [menu] {
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            menu->findChild<QListWidget *>("list")->setCurrentRow(0);
            click(menu, "remove");
            menu->accept();
        });
        click(m_dialog, "customMenu");
        // Reset comes between two rounds of edits, so neither its defaults nor what is typed after
        // it may reach the file.
        pressReset();
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setChecked("webEnable", true);
        setText("webPort", "1234");
        pressCancel();
    });
    QCOMPARE(result, int(QDialog::Rejected));
    // Compares the whole file and not single keys, so a write to a key that this test does not
    // know about shows as well.
    QCOMPARE(settingsFileBytes(), before);
}

void TestSettingsDialog::packagedInstallationDoesNotUpdateItself()
{
    // Installed from a package, the check box is off limits and says why; the
    // stored choice stays as it was. Any other installation offers it.
    Settings().setDownloadUpdates(true);
    UpdatesManager *updates = m_app->updatesManager();
    QVERIFY(updates);
    for (const auto kind : {Installation::Kind::Packaged, Installation::Kind::UserOwned}) {
        updates->setInstallationKind(kind);
        m_dialog->setSelfUpdateUnavailableReason(m_app->selfUpdateUnavailableReason());
        const bool packaged = kind == Installation::Kind::Packaged;
        dialogtest::run(m_dialog, [&] {
            auto *box = widget<QCheckBox>("autoUpdate");
            auto *note = widget<QLabel>("autoUpdateNote");
            QVERIFY(box && note);
            QCOMPARE(box->isEnabled(), !packaged);
            QVERIFY(box->isChecked());
            QCOMPARE(note->isVisible(), packaged);
            if (packaged)
                QCOMPARE(note->text(),
                         QStringLiteral("Installed from a package: updates come through the package manager."));
            pressOk();
        });
        QVERIFY(Settings().downloadUpdates());
    }
}

void TestSettingsDialog::storedPasswordKeptUnlessTyped()
{
    // The field stays empty with "(unchanged)" over it; OK keeps the stored
    // hash byte for byte. Typed in, the new password's hash replaces it.
    httptest::setLogin(true, "keeper", "s3cret");
    Settings().setHttpEnabled(true);
    const QString stored = Settings().httpPasswordHash();
    QString placeholder;
    dialogtest::run(m_dialog, [&] {
        placeholder = widget<QLineEdit>("webPass")->placeholderText();
        QCOMPARE(widget<QLineEdit>("webPass")->text(), QString());
        setText("webUser", "keeper2");
        pressOk();
    });
    QCOMPARE(placeholder, QStringLiteral("(unchanged)"));
    QCOMPARE(Settings().httpPasswordHash(), stored);
    QCOMPARE(Settings().httpUser(), QStringLiteral("keeper2"));

    dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setText("webPass", "n3w");
        pressOk();
    });
    QVERIFY(utils::PasswordHash::verify(Settings().httpPasswordHash(), "n3w"));
}

void TestSettingsDialog::incompleteLoginStaysOnTheDialog_data()
{
    QTest::addColumn<QString>("storedPassword"); // "" for none
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("typedPassword"); // "-" for not typed in
    QTest::addColumn<bool>("accepted");

    QTest::newRow("no user") << "s3cret"
                             << ""
                             << "-" << false;
    QTest::newRow("blank user") << "s3cret"
                                << "  "
                                << "-" << false;
    QTest::newRow("no password stored, none typed") << ""
                                                    << "keeper"
                                                    << "-" << false;
    QTest::newRow("password typed away") << "s3cret"
                                         << "keeper"
                                         << "" << false;
    QTest::newRow("stored password kept") << "s3cret"
                                          << "keeper"
                                          << "-" << true;
    QTest::newRow("password typed") << ""
                                    << "keeper"
                                    << "n3w" << true;
}

void TestSettingsDialog::incompleteLoginStaysOnTheDialog()
{
    // With the login on, OK needs a user name and a password; otherwise the
    // dialog stays on the web tab and says so, and nothing is stored.
    QFETCH(QString, storedPassword);
    QFETCH(QString, user);
    QFETCH(QString, typedPassword);
    QFETCH(bool, accepted);
    httptest::setLogin(false, "keeper", storedPassword);
    Settings().setHttpEnabled(true);
    const QByteArray before = settingsFileBytes();
    bool shown = false;
    QString note;
    int tab = -1;
    const int result = dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(0);
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setChecked("webAuth", true);
        setText("webUser", user);
        if (typedPassword != "-") {
            setText("webPass", "x");
            setText("webPass", typedPassword);
        }
        widget<QTabWidget>("tabs")->setCurrentIndex(0);
        pressOk();
        if (m_dialog->isVisible()) {
            shown = widget<QLabel>("webNote")->isVisible();
            note = widget<QLabel>("webNote")->text();
            tab = widget<QTabWidget>("tabs")->currentIndex();
            pressCancel();
        }
    });
    QCOMPARE(result, int(accepted ? QDialog::Accepted : QDialog::Rejected));
    if (accepted) {
        QVERIFY(Settings().httpAuthEnabled());
        return;
    }
    QVERIFY(shown);
    QCOMPARE(note, QStringLiteral("A login needs both a user name and a password."));
    QCOMPARE(tab, 2);
    QCOMPARE(settingsFileBytes(), before);
}

void TestSettingsDialog::listeningAddress_data()
{
    QTest::addColumn<QString>("chosen"); // an entry's text, or typed
    QTest::addColumn<QString>("stored"); // "!" when OK is refused

    QTest::newRow("every interface") << "All interfaces"
                                     << "";
    QTest::newRow("loopback") << "This computer only"
                              << "127.0.0.1";
    QTest::newRow("typed address") << "::1"
                                   << "::1";
    QTest::newRow("not an address") << "eth0"
                                    << "!";
}

void TestSettingsDialog::listeningAddress()
{
    QFETCH(QString, chosen);
    QFETCH(QString, stored);
    Settings().setHttpBindAddress("192.0.2.7");
    QString shownFirst;
    dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setChecked("webEnable", true);
        auto *bind = widget<QComboBox>("webBind");
        shownFirst = bind->currentText();
        const int entry = bind->findText(chosen);
        if (entry >= 0)
            bind->setCurrentIndex(entry);
        else
            bind->setEditText(chosen);
        pressOk();
        if (m_dialog->isVisible())
            pressCancel();
    });
    QCOMPARE(shownFirst, QStringLiteral("192.0.2.7")); // a stored address no interface has is shown as it is
    QCOMPARE(Settings().httpBindAddress(), stored == "!" ? QStringLiteral("192.0.2.7") : stored);
}

void TestSettingsDialog::resetToDefaultsThenOk()
{
    {
        Settings settings;
        settings.setShowTrayIcon(false);
        settings.setStartInFullscreen(true);
        settings.setAlwaysShowCameraName(true);
        settings.setDownloadUpdates(false);
        settings.setMenuMode(Settings::ShowExpandedMenu);
        settings.setMenuItems({Settings::MenuItem::Quit});
        settings.setAutoHideMenu(true);
        settings.setSnapshotsPath("/somewhere");
        settings.setCameraName(0, "Gate");
        settings.setVideoModeIndex(4);
        settings.setViewMode(Settings::ScaleAndCrop);
        settings.setHttpEnabled(true);
        settings.setHttpPort(9000);
        settings.setShowNotification(Settings::StayInSystemTray, false);
    }
    httptest::setLogin(true, "keeper", "s3cret");

    dialogtest::run(m_dialog, [&] {
        pressReset();
        pressOk();
    });

    Settings settings;
    QCOMPARE(settings.showTrayIcon(), true);
    QCOMPARE(settings.startInFullscreen(), false);
    QCOMPARE(settings.alwaysShowCameraName(), false);
    QCOMPARE(settings.downloadUpdates(), true);
    QCOMPARE(settings.menuMode(), Settings::ShowMenuButton);
    QCOMPARE(settings.menuItems(), settings.menuItems(true));
    QCOMPARE(settings.autoHideMenu(), false);
    QCOMPARE(settings.snapshotsPath(), QString());
    QCOMPARE(settings.cameraName(0), QStringLiteral("Camera 1"));
    QCOMPARE(settings.videoModeIndex(), -1);
    QCOMPARE(settings.viewMode(), Settings::FitInView);
    QCOMPARE(settings.httpEnabled(), false);
    QCOMPARE(settings.httpPort(), quint16(8080));
    QCOMPARE(settings.httpAuthEnabled(), false);
    // The login is off, so the stored one stays for the day it is turned on.
    QCOMPARE(settings.httpUser(), QStringLiteral("keeper"));
    QVERIFY(utils::PasswordHash::verify(settings.httpPasswordHash(), QStringLiteral("s3cret")));
    // The background-mode question is asked again.
    QCOMPARE(settings.showNotification(Settings::StayInSystemTray), true);
}

void TestSettingsDialog::enablingRules_data()
{
    QTest::addColumn<bool>("webEnabled");
    QTest::addColumn<bool>("authEnabled");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("webFields");  // port, its label, "Test", "Require authorization"
    QTest::addColumn<bool>("userFields"); // user, password and their labels

    // The rule behind the table: the web fields follow the web switch alone, the user fields need
    // both switches. A login that is stored as on therefore enables nothing while web access is
    // off.
    QTest::newRow("web off") << false << true << QStringList() << false << false;
    QTest::newRow("web on with login") << true << true << QStringList() << true << true;
    QTest::newRow("web on without login") << true << false << QStringList() << true << false;
    // The stored login takes effect as soon as web access is switched on, without a click on
    // "webAuth".
    QTest::newRow("web turned on, login stored") << false << true << QStringList{"webEnable"} << true << true;
    QTest::newRow("web turned on, no login") << false << false << QStringList{"webEnable"} << true << false;
    QTest::newRow("web turned off") << true << true << QStringList{"webEnable"} << false << false;
    QTest::newRow("login turned on") << true << false << QStringList{"webAuth"} << true << true;
    QTest::newRow("login turned off") << true << true << QStringList{"webAuth"} << true << false;
}

void TestSettingsDialog::enablingRules()
{
    QFETCH(bool, webEnabled);
    QFETCH(bool, authEnabled);
    QFETCH(QStringList, clicks);
    QFETCH(bool, webFields);
    QFETCH(bool, userFields);
    {
        Settings settings;
        settings.setHttpEnabled(webEnabled);
        settings.setHttpAuthEnabled(authEnabled);
    }
    QList<bool> web, user;
    dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        for (const QString &name : clicks)
            click(m_dialog, qPrintable(name));
        // Read after the clicks and before Cancel, from the open dialog. The two groups match the
        // two expected columns, and "webAuth" belongs to the first because the web switch controls
        // it.
        for (const char *name : {"webPort", "webPortLabel", "webTest", "webAuth"})
            web << widget(name)->isEnabled();
        for (const char *name : {"webUser", "webUserLabel", "webPass", "webPassLabel"})
            user << widget(name)->isEnabled();
        pressCancel();
    });
    QCOMPARE(web, QVector<bool>(4, webFields).toList());
    QCOMPARE(user, QVector<bool>(4, userFields).toList());
}

void TestSettingsDialog::customMenuStoredOnOk()
{
    {
        Settings settings;
        settings.setMenuMode(Settings::ShowMenuButton);
        settings.setMenuItems({Settings::MenuItem::Quit});
        settings.setAutoHideMenu(false);
    }
    QList<bool> customEnabled;
    dialogtest::run(m_dialog, [&] {
        auto *menuMode = widget<QComboBox>("menuMode");
        customEnabled << widget("customMenu")->isEnabled();
        // Chosen by its value, so the order of the modes in the combo box does not matter. The
        // change has to enable the button, which was disabled in the stored mode.
        menuMode->setCurrentIndex(menuMode->findData(int(Settings::ShowExpandedMenu)));
        customEnabled << widget("customMenu")->isEnabled();
        auto *menu = m_dialog->findChild<MenuDialog *>();
        QTimer::singleShot(0, menu, [menu] {
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            auto *elem = menu->findChild<QComboBox *>("elem");
            elem->setCurrentIndex(elem->findData(int(Settings::MenuItem::Separator)));
            // A leading separator, then two in a row: the store drops them.
            menu->findChild<QListWidget *>("list")->setCurrentRow(0);
            // Starting from Quit alone, this press does nothing, as row 0 is already the top. The
            // first "add" gives Quit, Separator; one "moveUp" turns that into Separator, Quit and
            // the next again does nothing. The last two "add" presses append at the end:
            // Separator, Quit, Separator, Separator. Without the leading one and with the pair
            // reduced to one, the store is left with "Quit, Separator".
            click(menu, "moveUp");
            click(menu, "add");
            click(menu, "moveUp");
            click(menu, "moveUp");
            click(menu, "add");
            click(menu, "add");
            click(menu, "hideMenu");
            menu->accept();
        });
        click(m_dialog, "customMenu");
        // Accepting the menu dialog only hands its list back to this dialog; the list and the hide
        // option reach the store with this OK.
        pressOk();
    });
    QCOMPARE(customEnabled, (QList<bool>{false, true}));
    QCOMPARE(storedValue("MenuItems").toString(), QStringLiteral("Quit, Separator"));
    QCOMPARE(Settings().autoHideMenu(), true);
}

void TestSettingsDialog::browseForSnapshotFolder()
{
#if defined(__SANITIZE_THREAD__)
    // Qt's folder chooser lists folders on a worker thread inside the
    // uninstrumented Qt library, which the sanitizer reports as a race. Nothing
    // of ours runs on another thread here; the plain build runs this test.
    QSKIP("the folder chooser's own thread is not instrumented");
#endif
    QTemporaryDir start, chosen;
    QVERIFY(start.isValid() && chosen.isValid());
    const struct
    {
        const char *field;
        const char *button;
        QString title;
        QStandardPaths::StandardLocation standard;
    } folders[] = {
        {"snapsDir", "snapsDirBrowse", "Snapshots directory", QStandardPaths::PicturesLocation},
        {"recordingsDir", "recordingsDirBrowse", "Recordings directory", QStandardPaths::MoviesLocation},
    };
    for (const auto &folder : folders) {
    const QString standard = QStandardPaths::standardLocations(folder.standard).value(0);
    QVERIFY(QDir().mkpath(standard));
    const struct
    {
        QString typed;
        QString expectedStart;
        bool choose;
        QString result;
    } cases[] = {
        {QDir::toNativeSeparators(start.path()), start.path(), true, QDir::toNativeSeparators(chosen.path())},
        {"  ", standard, false, "  "},
        {start.path() + "/missing", standard, false, start.path() + "/missing"},
    };
    for (const auto &c : cases) {
        QString startedIn, title, result;
        dialogtest::run(m_dialog, [&] {
            setText(folder.field, c.typed);
            QTimer::singleShot(0, m_dialog, [&] {
                QTRY_VERIFY(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
                auto *chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                startedIn = chooser->directory().absolutePath();
                title = chooser->windowTitle();
                if (c.choose) {
                    chooser->setDirectory(chosen.path());
                    chooser->selectFile(chosen.path());
                    QMetaObject::invokeMethod(chooser, "accept");
                } else {
                    chooser->reject();
                }
            });
            click(m_dialog, folder.button);
            result = widget<QLineEdit>(folder.field)->text();
            pressCancel();
        });
        QCOMPARE(title, folder.title);
        QCOMPARE(startedIn, QDir(c.expectedStart).absolutePath());
        QCOMPARE(result, c.result);
    }
    }
}

void TestSettingsDialog::storedWebSettingsServeAtOnce()
{
    // What the main window does after OK: restart the server from the store.
    const quint16 port = freePort();
    QVERIFY(port);
    dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setChecked("webEnable", true);
        setText("webPort", QString::number(port));
        setChecked("webAuth", true);
        setText("webUser", "viewer");
        setText("webPass", "pw");
        pressOk();
    });
    // OK only writes the store. The running server picks up the new port and login with this
    // restart.
    m_app->restartHttpServer();
    QTRY_VERIFY(m_app->httpServer()->isListening());
    QCOMPARE(m_app->httpServer()->serverPort(), port);
    // The same request without and with credentials: 401 shows that the login is active, 200 that
    // the password typed into the dialog came through the store intact.
    QCOMPARE(httptest::exchange(port, "GET / HTTP/1.1\r\n\r\n").status, 401);
    QCOMPARE(
        httptest::exchange(port, "GET / HTTP/1.1\r\n" + httptest::basicAuthorization("viewer", "pw") + "\r\n").status,
        200);
}

void TestSettingsDialog::webViewTest_data()
{
    QTest::addColumn<QByteArray>("echoReply");
    QTest::addColumn<bool>("serverActive");
    QTest::addColumn<bool>("localOnly");

    // The echo service names the loopback address as the external one, so the finder can reach
    // that candidate on this machine. In the third row the reply holds no address and the finder
    // has only the local ones to go by.
    QTest::newRow("external address, server was running") << httptest::echoReply("127.0.0.1") << true << false;
    QTest::newRow("external address, server was off") << httptest::echoReply("127.0.0.1") << false << false;
    QTest::newRow("echo without address: local only") << httptest::echoReply("no idea") << true << true;
}

void TestSettingsDialog::webViewTest()
{
    QFETCH(QByteArray, echoReply);
    QFETCH(bool, serverActive);
    QFETCH(bool, localOnly);

    m_echo.setReply(echoReply);
    const quint16 storedPort = freePort(), testPort = freePort();
    QVERIFY(storedPort && testPort && storedPort != testPort);
    HttpServer *server = m_app->httpServer();
    QVERIFY(startStoredServer(storedPort));
    if (!serverActive) {
        QVERIFY(httptest::stopServer(server));
        Settings().setHttpEnabled(false);
    }

    MessageBoxAnswerer boxes;
    const int result = dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setChecked("webEnable", true);
        setText("webPort", QString::number(testPort));
        click(m_dialog, "webTest");
        QVERIFY(!m_dialog->isEnabled()); // while the finder runs
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.urls.size(), 1, 30000);
        QVERIFY(m_dialog->isEnabled());
        // 600 ms after the browser was opened, the stored state is back.
        if (serverActive) {
            QTRY_VERIFY(server->isListening() && server->serverPort() == storedPort);
        } else {
            QTRY_VERIFY(!server->isActive());
        }
        pressCancel();
    });
    QCOMPARE(result, int(QDialog::Rejected));

    const QUrl url = m_browser.urls.first();
    QCOMPARE(url.scheme(), QStringLiteral("http"));
    QCOMPARE(url.port(), int(testPort));
    if (localOnly) {
        QCOMPARE(url.host(), m_dialog->addressFinder()->localAddresses().value(0));
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Warning"));
        QVERIFY(boxes.seen.first().text.startsWith("Unable to determine external network address of your computer."));
    } else {
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(boxes.seen.size(), 0);
    }
    // The test server asks for the stored login: the test is no moment to let anybody in.
    QCOMPARE(m_browser.replies.first().status, 401);

    // The stored server is back (with its login), or stays off; the test port is closed.
    QCOMPARE(server->isActive(), serverActive);
    if (serverActive)
        QCOMPARE(httptest::exchange(storedPort, "GET / HTTP/1.1\r\n\r\n").status, 401);
    QVERIFY(refusesConnections(testPort));
}

void TestSettingsDialog::webViewTestPortInUse()
{
    const quint16 storedPort = freePort();
    QVERIFY(startStoredServer(storedPort));
    // Keeps the port occupied for the whole test, so the test server cannot listen on it.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::Any, 0));

    MessageBoxAnswerer boxes;
    dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        // No click on "webEnable" is needed: startStoredServer() stored web access as on, so the
        // dialog opens with the port field enabled.
        setText("webPort", QString::number(taken.serverPort()));
        click(m_dialog, "webTest"); // returns once the message was answered
        QVERIFY(m_dialog->isEnabled());
        pressCancel();
    });
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen.first().title, QStringLiteral("Error"));
    QCOMPARE(boxes.seen.first().text, QStringLiteral("Unable to start local server."));
    QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
    // A failed start ends the attempt before any address is opened. The checks after this require
    // the stored server to be listening on its own port again, with its login.
    QVERIFY(m_browser.urls.isEmpty());
    QVERIFY(m_app->httpServer()->isListening());
    QCOMPARE(m_app->httpServer()->serverPort(), storedPort);
    QCOMPARE(httptest::exchange(storedPort, "GET / HTTP/1.1\r\n\r\n").status, 401);
}

void TestSettingsDialog::webViewTestNoAddress()
{
    // The finder's own server holds an address no candidate has, so every
    // candidate is refused.
    m_dialog->addressFinder()->setListenAddress(QHostAddress("127.0.0.3"));
    const quint16 storedPort = freePort();
    QVERIFY(startStoredServer(storedPort));

    MessageBoxAnswerer boxes;
    dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setText("webPort", QString::number(freePort()));
        click(m_dialog, "webTest");
        // Unlike with an occupied port, the message comes only after the finder has tried its
        // candidates, so the test has to wait for it. The dialog is enabled again once the message
        // has been answered.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 30000);
        QTRY_VERIFY(m_dialog->isEnabled());
        pressCancel();
    });
    // Put back before the comparisons, because a failed one leaves the function at once and the
    // dialog with its finder is shared with the tests that follow.
    m_dialog->addressFinder()->setListenAddress(QHostAddress::Any);

    QCOMPARE(boxes.seen.first().title, QStringLiteral("Error"));
    QCOMPARE(boxes.seen.first().text,
             QStringLiteral("Unable to determine suitable network address. Contact your "
                            "network administrator for details."));
    QVERIFY(m_browser.urls.isEmpty());
    QVERIFY(m_app->httpServer()->isListening());
    QCOMPARE(m_app->httpServer()->serverPort(), storedPort);
}

void TestSettingsDialog::webViewTestTwice()
{
    // The server is off; "Test" is pressed again while the test server runs.
    // The second press must not take the test server for the stored state.
    httptest::setLogin(false);
    HttpServer *server = m_app->httpServer();
    QVERIFY(!server->isActive());
    const quint16 testPort = freePort();
    m_browser.afterFetch = [this] {
        if (m_browser.urls.size() == 1)
            click(m_dialog, "webTest");
    };
    dialogtest::run(m_dialog, [&] {
        widget<QTabWidget>("tabs")->setCurrentIndex(2);
        setChecked("webEnable", true);
        setText("webPort", QString::number(testPort));
        click(m_dialog, "webTest");
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.urls.size(), 2, 30000);
        // The test server goes, and nothing takes its place.
        QTRY_VERIFY(!server->isActive());
        pressCancel();
    });
    QCOMPARE(m_browser.replies.size(), 2);
    QCOMPARE(m_browser.replies.at(0).status, 200);
    QCOMPARE(m_browser.replies.at(1).status, 200);
    QVERIFY(!server->isActive());
    QVERIFY(refusesConnections(testPort));
}

int main(int argc, char *argv[])
{
    // The picture behind the dialog is drawn by Mesa's software renderer; its
    // own worker threads are not instrumented, so under ThreadSanitizer they
    // would show as races of ours. It draws on the GUI thread instead.
    qputenv("LP_NUM_THREADS", "0");
    // Mesa's on-disk shader cache is not needed for the picture, so it is switched off. Both
    // variables are set before the viewer starts, as the renderer reads them when it is set up.
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    return testing::runInViewer<TestSettingsDialog>(argc, argv);
}

#include "tst_settingsdialog.moc"
