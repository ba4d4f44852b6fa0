// The viewer as a person meets it, in-process under Xvfb with Mesa: the
// splash, the live picture of the virtual grabber drawn through OpenGL, the
// right-click menu, unplugging and replugging, window modes, remembered
// geometry and manual snapshots. Pixels are read back from the X screen.
#include "inprocessviewer.h"
#include "screenshots.h"

#include "application.h"
#include "cameramanager.h"
#include "capture/virtual/testpatternpainter.h"
#include "capture/virtual/virtualdevice.h"
#include "capture/virtual/virtualgrabber.h"
#include "device/videosink.h"
#include "settings.h"
#include "widgets/mainwindow.h"
#include "widgets/messagescreenwidget.h"
#include "widgets/videowidget.h"

#include "common/utils.h"
#include "dialogs/settingsdialog.h"
#include "http/httpserver.h"
#include "osd/layers/osdcamerastatuslayer.h"
#include "../http/httptestsupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QDate>
#include <QDirIterator>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <functional>

namespace {

// Drives one running Application through its main window, with clicks, menus and dialogs, and
// judges the result by widget state, stored settings and pixels read from the screen.
// initTestCase() starts the program, and the tests then run in the order they are declared,
// sharing its window, settings and virtual grabber. The splash test must come first, while the
// splash is still up; later ones rely on a live 640×480 picture of the composite input, so tests
// that change the mode, camera or size put them back. Geometry and closing are tried on second
// windows, which leaves the program's own open.
const QColor kGrey(191, 191, 191), kRed(191, 0, 0), kBlue(0, 0, 191), kBlack(0, 0, 0), kWhite(255, 255, 255);
const QColor kMessageGrey(64, 64, 64);

/// Right-clicks the middle of the picture through the window system, as a
/// mouse does, and clicks the menu entry `text`. False when the menu had no
/// such visible entry.
bool chooseFromContextMenu(QWidget *picture, const QString &text)
{
    // The click below may not return until the menu closes, so the work is queued first and
    // reports back through these two locals.
    bool clicked = false;
    bool menuSeen = false;
    // Runs inside the menu's own event loop, once the menu is up.
    QTimer::singleShot(0, picture, [&] {
        // There is one attempt only: if no menu is up when the timer fires, both flags stay false.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        menuSeen = true;
        for (QAction *action : menu->actions()) {
            if (action->text() == text && action->isVisible()) {
                QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
                clicked = true;
                return;
            }
        }
        // Without a matching entry the menu has to be closed here, or its event loop would go on
        // waiting for a choice.
        menu->close();
    });
    // The click goes to the native window, in its coordinates, so that Qt derives the context-menu
    // request from it. Sent straight to the widget, it would be mouse events only.
    QWidget *window = picture->window();
    const QPoint at = picture->mapTo(window, picture->rect().center());
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    if (!menuSeen)
        qWarning("no context menu came up");
    return clicked;
}

/// The window's single-frame sink for manual snapshots.
VideoSink *snapshotSink(MainWindow *window)
{
    // Searches children at any depth and returns the first match; callers must check for null.
    for (VideoSink *sink : window->findChildren<VideoSink *>()) {
        if (sink->isSingleFrame())
            return sink;
    }
    return nullptr;
}

/// The density unit and the two densities of a JPEG file's JFIF header.
QByteArray jfifDensity(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray head = file.read(18);
    return head.mid(6, 5) == QByteArray("JFIF", 5) ? head.mid(13, 5) : QByteArray();
}

/// The largest difference between a line and the mean of its neighbours, in
/// green, inside the band the virtual picture's bar moves in: woven fields of
/// the moving bar reach 100 and more there.
int largestComb(const QImage &image)
{
    const TestPatternPainter::Band band = TestPatternPainter::movingBarRows(image.height());
    int largest = 0;
    for (int y = band.top + 2; y + 2 < band.bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            largest = qMax(largest, qAbs(2 * qGreen(image.pixel(x, y)) - qGreen(image.pixel(x, y - 1))
                                         - qGreen(image.pixel(x, y + 1)))
                                        / 2);
    return largest;
}

QString logText()
{
    return testing::viewerLog();
}

} // namespace

class TestViewer : public QObject
{
    Q_OBJECT

public:
    // The application is borrowed, not owned, and must outlive the tests.
    explicit TestViewer(Application *app) : m_app(app) {}

private slots:
    void initTestCase();
    void splashThenLivePicture();
    void viewModes_data();
    void viewModes();
    void contextMenuTogglesCamera();
    void unplugShowsDeviceUnavailable();
    void lostSignalShowsNoSignal();
    void stalledGrabberIsGivenUp();
    void fullscreenAndBack();
    void manualSnapshot();
    void snapshotFolderCannotBeMade();
    void geometryRemembered_data();
    void geometryRemembered();
    void settingsApplied();
    void closeAsksAboutBackground_data();
    void closeAsksAboutBackground();

private:
    // Looked up on each call. It is null until the application has made its main window, so
    // initTestCase() waits for that before anything uses it.
    MainWindow *window() const { return qobject_cast<MainWindow *>(m_app->mainWindow()); }
    /// Waits until the picture shows frames again after a change.
    bool waitForFrames(int count = 3);

    Application *m_app;
};

void TestViewer::initTestCase()
{
    QVERIFY(utils::createDataDirectory());
    Settings settings;
    // Stored before start(), so that the program comes up with this setting in place.
    settings.setShowTrayIcon(false); // no background question on close
    m_app->start();
    QTRY_VERIFY(window() != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window()));
}

// Needs both new uploads and new presentations, since an upload alone does not show that the frame
// reached the screen. With 10 uploads so far and a count of 3, it waits for 13 uploads and 3
// signals, and gives up with false after ten seconds.
bool TestViewer::waitForFrames(int count)
{
    VideoWidget *picture = window()->videoWidget();
    QSignalSpy presented(picture, &VideoWidget::framePresented);
    const quint64 before = picture->frameUploads();
    return QTest::qWaitFor(
        [&] { return picture->frameUploads() >= before + quint64(count) && presented.count() >= count; }, 10000);
}

void TestViewer::splashThenLivePicture()
{
    MainWindow *w = window();
    QVERIFY(w->videoWidget());
    QCOMPARE(w->currentScreen(), w->messageScreen());
    QCOMPARE(w->messageScreen()->currentPage(), 0);
    QCOMPARE(w->splashInterval(), MainWindow::kSplashInterval);
    QTRY_VERIFY(w->messageScreen()->findChild<QWidget *>("waitingLabel")->isVisible());
    const QImage splash = testing::grabScreen(w, "splash");
    QCOMPARE_COLOUR(splash, 5, 5, kWhite);

    QTRY_COMPARE_WITH_TIMEOUT(w->currentScreen(), static_cast<QWidget *>(w->videoWidget()), 10000);
    QVERIFY(waitForFrames());
    QCOMPARE(w->videoWidget()->frameSize(), QSize(720, 576));
    QCOMPARE(w->videoWidget()->textureSize(), QSize(1024, 1024));
    // One texture, every frame a sub-image upload into it.
    QCOMPARE(w->videoWidget()->textureAllocations(), quint64(1));

    // 720×576 is a 4:3 picture: it fills the 640×480 window; the colour bars of
    // the composite input are upright (the picture's text row at the bottom).
    QCOMPARE(w->videoWidget()->quadRect(), QRectF(0, 0, 1, 1));
    const QImage live = testing::grabScreen(w, "live-composite");
    QCOMPARE(live.size(), QSize(640, 480));
    QCOMPARE_COLOUR(live, 8, 240, kGrey);
    QCOMPARE_COLOUR(live, 632, 240, kBlack);
    QCOMPARE_COLOUR(live, 50, 100, kGrey);
    QCOMPARE_COLOUR(live, 430, 100, kRed);
    QCOMPARE_COLOUR(live, 300, 478, kBlack); // below the bars: the label row
}

void TestViewer::viewModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QRectF>("quad");
    QTest::addColumn<bool>("leftEdgeBlack");
    // 900×600 showing 720×576 as 4:3: fit gives 800×600 with 50-pixel bars;
    // scale and crop gives 900×675, cut by 37.5 pixels at top and bottom.
    QTest::newRow("fit in view") << int(Settings::FitInView) << QRectF(50.0 / 900, 0, 800.0 / 900, 1) << true;
    QTest::newRow("scale and crop") << int(Settings::ScaleAndCrop) << QRectF(0, -37.5 / 600, 1, 675.0 / 600)
                                    << false;
}

void TestViewer::viewModes()
{
    QFETCH(int, mode);
    QFETCH(QRectF, quad);
    QFETCH(bool, leftEdgeBlack);
    MainWindow *w = window();
    VideoWidget *picture = w->videoWidget();
    w->resize(900, 600);
    QTRY_COMPARE(picture->size(), QSize(900, 600));
    picture->setViewMode(Settings::ViewMode(mode));
    const QRectF actual = picture->quadRect();
    QVERIFY2(qAbs(actual.x() - quad.x()) < 1e-9 && qAbs(actual.y() - quad.y()) < 1e-9
                 && qAbs(actual.width() - quad.width()) < 1e-9 && qAbs(actual.height() - quad.height()) < 1e-9,
             qPrintable(QStringLiteral("quad %1,%2 %3x%4")
                            .arg(actual.x())
                            .arg(actual.y())
                            .arg(actual.width())
                            .arg(actual.height())));
    QVERIFY(waitForFrames());
    const QImage shot = testing::grabScreen(w, QStringLiteral("mode-%1").arg(mode));
    QCOMPARE(shot.size(), QSize(900, 600));
    QCOMPARE(testing::near(shot.pixel(10, 300), kBlack), leftEdgeBlack);
    QCOMPARE_COLOUR(shot, 60, 100, kGrey);

    picture->setViewMode(Settings::FitInView);
    w->resize(640, 480);
    QTRY_COMPARE(picture->size(), QSize(640, 480));
}

void TestViewer::contextMenuTogglesCamera()
{
    MainWindow *w = window();
    CameraManager *cameras = m_app->cameraManager();
    QCOMPARE(cameras->activeCameraIndex(), 0);
    // Set up before the click, because the signal may already come while the menu is handled.
    QSignalSpy changed(cameras, &CameraManager::cameraIndexChanged);
    QVERIFY(chooseFromContextMenu(w->videoWidget(), "Toggle camera"));
    // wait() sees only signals emitted after it is called, so the count is looked at first.
    QVERIFY(changed.count() > 0 || changed.wait(10000));
    QCOMPARE(changed.last().at(0).toInt(), 1);
    // The choice is also stored: a fresh Settings object reads it back.
    QCOMPARE(Settings().cameraIndex(), 1);
    // The S-Video input's bands, upright: blue at the top, red below it.
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "live-svideo").pixel(300, 50), kBlue), 10000);
    const QImage svideo = testing::grabScreen(w, "live-svideo");
    QCOMPARE_COLOUR(svideo, 300, 150, kRed);

    // Without this, the count from the first toggle would satisfy the next wait at once.
    changed.clear();
    QVERIFY(chooseFromContextMenu(w->videoWidget(), "Toggle camera"));
    QVERIFY(changed.count() > 0 || changed.wait(10000));
    QCOMPARE(changed.last().at(0).toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "back-to-composite").pixel(50, 100), kGrey), 10000);
}

void TestViewer::unplugShowsDeviceUnavailable()
{
    MainWindow *w = window();
    auto &grabber = VirtualGrabber::instance();
    QCOMPARE(int(grabber.devices().size()), 1);
    grabber.unplug(grabber.devices().front());
    QTRY_COMPARE_WITH_TIMEOUT(w->currentScreen(), static_cast<QWidget *>(w->messageScreen()), 10000);
    QCOMPARE(w->messageScreen()->message(), MessageScreenWidget::DeviceUnavailable);
    QCOMPARE(w->messageScreen()->title(), QStringLiteral("Device unavailable"));
    QTest::qWait(0);
    const QImage gone = testing::grabScreen(w, "device-unavailable");
    QCOMPARE_COLOUR(gone, 5, 5, kMessageGrey);

    grabber.plug();
    QTRY_COMPARE_WITH_TIMEOUT(w->currentScreen(), static_cast<QWidget *>(w->videoWidget()), 10000);
    QVERIFY(waitForFrames());
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "replugged").pixel(50, 100), kGrey), 10000);
}

void TestViewer::lostSignalShowsNoSignal()
{
    // The camera is unplugged from the stick: the last picture stays, dimmed,
    // with "No signal" over it; the stick itself is still there.
    MainWindow *w = window();
    auto &grabber = VirtualGrabber::instance();
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "before-signal-loss").pixel(50, 100), kGrey), 10000);
    const std::shared_ptr<VirtualDevice> stick = grabber.devices().front();
    stick->setSignal(0, false);
    const QColor dimmed(kGrey.red() / 3, kGrey.green() / 3, kGrey.blue() / 3);
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "no-signal").pixel(50, 100), dimmed, 8), 10000);
    const QImage shot = testing::grabScreen(w, "no-signal");
    QCOMPARE(w->currentScreen(), static_cast<QWidget *>(w->videoWidget()));
    // The sign in the middle: its white letters, on the right of its wave.
    QVERIFY(testing::countNear(shot, QRect(300, 220, 100, 40), kWhite, 40) > 100);
    QCOMPARE(testing::countNear(shot, QRect(0, 60, 640, 120), kWhite, 40), 0); // below the camera name
    QCOMPARE(m_app->cameraManager()->deviceStatus().signal, false);

    stick->setSignal(0, true);
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "signal-back").pixel(50, 100), kGrey), 10000);
    QVERIFY(waitForFrames());
    QTRY_VERIFY(m_app->cameraManager()->deviceStatus().signal);
}

void TestViewer::stalledGrabberIsGivenUp()
{
    // A stick whose stream stops for good: restarted three times, then given
    // up ("Device unavailable") until it is unplugged and plugged again.
    MainWindow *w = window();
    auto &grabber = VirtualGrabber::instance();
    grabber.devices().front()->stall(-1);
    QTRY_COMPARE_WITH_TIMEOUT(w->currentScreen(), static_cast<QWidget *>(w->messageScreen()), 30000);
    QCOMPARE(w->messageScreen()->message(), MessageScreenWidget::DeviceUnavailable);
    QVERIFY(logText().contains("CaptureStream: No frame after 3 restarts"));
    QVERIFY(logText().contains("CameraManager: Giving up on"));

    grabber.unplug(grabber.devices().front());
    grabber.plug();
    QTRY_COMPARE_WITH_TIMEOUT(w->currentScreen(), static_cast<QWidget *>(w->videoWidget()), 10000);
    QVERIFY(waitForFrames());
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "plugged-again").pixel(50, 100), kGrey), 10000);
}

void TestViewer::fullscreenAndBack()
{
    MainWindow *w = window();
    // Kept to check that windowed mode returns to the same place and size, not merely out of full
    // screen.
    const QRect normal = w->geometry();
    QVERIFY(chooseFromContextMenu(w->videoWidget(), "Fullscreen mode"));
    // (Xvfb has no window manager to resize a full-screen window: the state is what we check.)
    QTRY_VERIFY(w->isFullScreen());
    QVERIFY(w->isFullscreenMode());

    // The menu now offers the way back only.
    QVERIFY(!chooseFromContextMenu(w->videoWidget(), "Fullscreen mode"));
    QVERIFY(chooseFromContextMenu(w->videoWidget(), "Windowed mode"));
    QTRY_VERIFY(!w->isFullScreen());
    // Waited for, since the window system may report the old geometry some time after the state
    // has changed.
    QTRY_COMPARE(w->geometry(), normal);
}

void TestViewer::manualSnapshot()
{
    MainWindow *w = window();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Settings().setSnapshotsPath(folder.path());
    w->snapshotClicked();
    const QString day = QDate::currentDate().toString("yyyy-MM-dd");
    const QString expectedFolder = folder.path() + "/Lumivane/" + day;
    QTRY_COMPARE_WITH_TIMEOUT(w->snapshotDirectory(), expectedFolder, 10000);
    const QStringList files = QDir(expectedFolder).entryList({"[0-9][0-9]-[0-9][0-9]-[0-9][0-9].jpg"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString savedPath = expectedFolder + "/" + files.first();
    const QImage saved(savedPath);
    QCOMPARE(saved.size(), QSize(720, 576));
    QCOMPARE_COLOUR(saved, 40, 100, kGrey); // upright: bars at the top
    QCOMPARE_COLOUR(saved, 40, 560, kBlack);
    // The captured pixels, with their 4:3 shape in the JFIF density (16:15, no unit).
    QCOMPARE(jfifDensity(savedPath), QByteArray("\x00\x00\x10\x00\x0f", 5));
    // Deinterlaced like the view: the moving bar leaves no combs.
    QVERIFY2(largestComb(saved) < 48, qPrintable(QString::number(largestComb(saved))));

    // In square pixels on request.
    QTemporaryDir squareFolder;
    QVERIFY(squareFolder.isValid());
    Settings().setSnapshotsPath(squareFolder.path());
    Settings().setSquarePixelSnapshots(true);
    w->snapshotClicked();
    QTRY_COMPARE_WITH_TIMEOUT(w->snapshotDirectory(), squareFolder.path() + "/Lumivane/" + day, 10000);
    Settings().setSquarePixelSnapshots(false);
    const QStringList squareFiles = QDir(w->snapshotDirectory()).entryList({"*.jpg"}, QDir::Files);
    QCOMPARE(squareFiles.size(), 1);
    const QString squarePath = w->snapshotDirectory() + "/" + squareFiles.first();
    QCOMPARE(QImage(squarePath).size(), QSize(768, 576));
    QCOMPARE(jfifDensity(squarePath), QByteArray("\x00\x00\x01\x00\x01", 5));

    // A folder that does not exist: the pictures location instead, never a new folder.
    Settings().setSnapshotsPath(folder.path() + "/missing");
    const QString pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);
    w->snapshotClicked();
    QTRY_COMPARE_WITH_TIMEOUT(w->snapshotDirectory(), pictures + "/Lumivane/" + day, 10000);
    QVERIFY(!QFileInfo::exists(folder.path() + "/missing"));
}

void TestViewer::snapshotFolderCannotBeMade()
{
    MainWindow *w = window();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A plain file that has the folder's name makes creating the folder fail whatever the user's
    // rights are.
    QFile blocker(folder.path() + "/Lumivane"); // a file where the folder must go
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Settings().setSnapshotsPath(folder.path());
    // An earlier snapshot may have set this, so the check is against the value found here and not
    // against an empty one.
    const QString before = w->snapshotDirectory();
    VideoSink *sink = snapshotSink(w);
    QVERIFY(sink);
    QSignalSpy taken(sink, &VideoSink::frameDataAvailable);
    w->snapshotClicked();
    QVERIFY(taken.wait(10000));
    // The log line shows that the failure has been handled; only then does an unchanged directory
    // mean anything.
    QTRY_VERIFY(logText().contains("MainWindow: Couldn't create directory for snapshot images"));
    QCOMPARE(w->snapshotDirectory(), before);
}

void TestViewer::geometryRemembered_data()
{
    QTest::addColumn<bool>("sameDesktop");
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<bool>("applied");
    QTest::newRow("same desktop") << true << QRect(30, 40, 700, 500) << true;
    QTest::newRow("other desktop layout") << false << QRect(30, 40, 700, 500) << false;
    // The corners are the wrong way round: the width comes out as 10 - 300 + 1 = -289, which makes
    // the rectangle invalid.
    QTest::newRow("invalid rectangle") << true << QRect(QPoint(300, 300), QPoint(10, 10)) << false;
    // A valid rectangle, and from the same desktop, but out of sight; it has to be refused for its
    // position alone.
    QTest::newRow("off the screen") << true << QRect(5000, 5000, 700, 500) << false;
}

void TestViewer::geometryRemembered()
{
    QFETCH(bool, sameDesktop);
    QFETCH(QRect, stored);
    QFETCH(bool, applied);
    {
        Settings settings;
        const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
        settings.setDesktopGeometry(sameDesktop ? desktop : desktop.adjusted(0, 0, -100, 0));
        settings.setMainWindowGeometry(stored);
    }
    MainWindow other(testing::windowContext(*m_app), -1);
    if (applied)
        QCOMPARE(other.geometry(), stored);
    else
        QVERIFY(other.geometry() != stored);

    // Closing stores where the window is, for the next start.
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    other.setGeometry(QRect(60, 70, 720, 540));
    QTRY_COMPARE(other.geometry(), QRect(60, 70, 720, 540));
    QVERIFY(other.close());
    QCOMPARE(Settings().mainWindowGeometry(), QRect(60, 70, 720, 540));
    QCOMPARE(Settings().desktopGeometry(), QGuiApplication::primaryScreen()->availableGeometry());
}

void TestViewer::settingsApplied()
{
    MainWindow *w = window();
    // Listening without a port number makes the system pick a free one. The probe must close
    // before the web server can take it.
    QTcpServer probe; // a port that was free a moment ago
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    // The dialog is filled in from inside its own loop, as a person would.
    QString action; // "ok" or "cancel"
    // The timer's handler holds this and the action by reference, so each round just assigns new
    // ones while the timer is stopped.
    std::function<void(SettingsDialog *)> fill;
    QTimer driver;
    connect(&driver, &QTimer::timeout, this, [&] {
        // Until the dialog is up there is no such modal widget, and the timer simply tries again
        // 50 ms later.
        auto *dialog = qobject_cast<SettingsDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the form is filled, so that it cannot fire again during the clicks. A
        // stopped timer is also how the test knows that the dialog was found.
        driver.stop();
        fill(dialog);
        auto *buttons = dialog->findChild<QDialogButtonBox *>("dialogButtons");
        buttons->button(action == "ok" ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });

    action = "ok";
    fill = [&](SettingsDialog *dialog) {
        dialog->findChild<QComboBox *>("viewMode")->setCurrentIndex(1); // "Scale and crop"
        dialog->findChild<QCheckBox *>("showCamName")->setChecked(true);
        dialog->findChild<QLineEdit *>("camName1")->setText("Front door");
        dialog->findChild<QCheckBox *>("showTray")->setChecked(true);
        dialog->findChild<QCheckBox *>("webEnable")->setChecked(true);
        dialog->findChild<QLineEdit *>("webPort")->setText(QString::number(port));
        // Without a password, the plain request further down can expect status 200.
        dialog->findChild<QCheckBox *>("webAuth")->setChecked(false);
    };
    // Started before the menu entry is chosen, since the dialog's own loop may hold up the lines
    // after it.
    driver.start(50);
    QVERIFY(chooseFromContextMenu(w->videoWidget(), "Settings..."));
    QTRY_VERIFY(!driver.isActive());

    // Applied at once: the view mode, the name in the corner, the tray icon, the web server on its new port.
    QCOMPARE(w->videoWidget()->viewMode(), Settings::ScaleAndCrop);
    QVERIFY(w->cameraStatusLayer()->isVisible());
    QVERIFY(!w->cameraStatusLayer()->cameraName().isNull());
    QTRY_VERIFY(testing::countNear(testing::grabScreen(w, "settings-applied"), QRect(12, 12, 140, 20), kWhite) > 20);
    QVERIFY(m_app->trayIcon()->isVisible());
    QTRY_VERIFY(m_app->httpServer() && m_app->httpServer()->isActive());
    const httptest::Reply page = httptest::exchange(port, "GET / HTTP/1.0\r\n\r\n");
    QCOMPARE(page.status, 200);

    // Cancel applies and stores nothing.
    const auto settingsFile = [] {
        QFile file(Settings::filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray stored = settingsFile();
    QVERIFY(!stored.isEmpty());
    action = "cancel";
    fill = [&](SettingsDialog *dialog) {
        // Each value differs from what is in force, so anything that Cancel let through would
        // show.
        dialog->findChild<QComboBox *>("viewMode")->setCurrentIndex(0);
        dialog->findChild<QCheckBox *>("showCamName")->setChecked(false);
        dialog->findChild<QCheckBox *>("webEnable")->setChecked(false);
    };
    driver.start(50);
    QVERIFY(chooseFromContextMenu(w->videoWidget(), "Settings..."));
    QTRY_VERIFY(!driver.isActive());
    QCOMPARE(w->videoWidget()->viewMode(), Settings::ScaleAndCrop);
    QVERIFY(w->cameraStatusLayer()->isVisible());
    QVERIFY(m_app->httpServer()->isActive());
    // Compares the whole file, which also catches a change to a setting that the dialog did not
    // touch here.
    QCOMPARE(settingsFile(), stored);

    // Back as the other tests expect it, through the dialog again.
    action = "ok";
    fill = [&](SettingsDialog *dialog) {
        dialog->findChild<QComboBox *>("viewMode")->setCurrentIndex(0);
        dialog->findChild<QCheckBox *>("showCamName")->setChecked(false);
        dialog->findChild<QCheckBox *>("showTray")->setChecked(false);
        dialog->findChild<QCheckBox *>("webEnable")->setChecked(false);
    };
    driver.start(50);
    QVERIFY(chooseFromContextMenu(w->videoWidget(), "Settings..."));
    QTRY_VERIFY(!driver.isActive());
    QCOMPARE(w->videoWidget()->viewMode(), Settings::FitInView);
    QVERIFY(!w->cameraStatusLayer()->isVisible());
    QVERIFY(!m_app->trayIcon()->isVisible());
    // Switching the server off may remove the object or only stop it; either will do.
    QTRY_VERIFY(!m_app->httpServer() || !m_app->httpServer()->isActive());
}

void TestViewer::closeAsksAboutBackground_data()
{
    QTest::addColumn<QString>("answer"); // a button's text, or "" to close the question itself
    QTest::addColumn<bool>("tick");      // "Don't show this message again"
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("askAgain");
    QTest::addColumn<bool>("trayVisible");
    QTest::addColumn<bool>("trayStored");
    // Yes and No both close the window, and differ in whether the tray icon stays.
    QTest::newRow("yes") << "Yes" << false << true << true << true << true;
    QTest::newRow("yes, never ask again") << "Yes" << true << true << false << true << true;
    QTest::newRow("no") << "No" << false << true << true << false << true;
    // The one row that stores the tray icon as off. A No without the tick hides the icon for now
    // but leaves the setting on, so the question can come again.
    QTest::newRow("no, never ask again") << "No" << true << true << false << false << false;
    // Closing the question is no answer: the window stays open and nothing stored changes.
    QTest::newRow("question closed") << "" << false << false << true << true << true;
}

void TestViewer::closeAsksAboutBackground()
{
    QFETCH(QString, answer);
    QFETCH(bool, tick);
    QFETCH(bool, closed);
    QFETCH(bool, askAgain);
    QFETCH(bool, trayVisible);
    QFETCH(bool, trayStored);
    {
        Settings settings;
        settings.setShowTrayIcon(true);
        settings.setShowNotification(Settings::StayInSystemTray, true);
    }
    m_app->trayIcon()->setVisible(true);
    MainWindow other(testing::windowContext(*m_app), -1);
    other.setTrayIcon(m_app->trayIcon());
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));

    bool asked = false;
    QTimer::singleShot(0, &other, [&] {
        auto *question = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!question)
            return;
        asked = question->findChild<QLabel *>("message")->text().startsWith(
            "Do you want Lumivane to continue working in background mode?");
        if (tick)
            question->findChild<QCheckBox *>("dontShowAgain")->click();
        if (answer.isEmpty()) {
            question->close();
            return;
        }
        for (QPushButton *button : question->findChildren<QPushButton *>()) {
            if (button->text() == answer)
                QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    QCOMPARE(other.close(), closed);
    QVERIFY(asked);
    QCOMPARE(other.isVisible(), !closed);
    Settings settings;
    QCOMPARE(settings.showNotification(Settings::StayInSystemTray), askAgain);
    QCOMPARE(m_app->trayIcon()->isVisible(), trayVisible);
    QCOMPARE(settings.showTrayIcon(), trayStored);

    settings.setShowTrayIcon(false);
    m_app->trayIcon()->setVisible(false);
}

// QTEST_MAIN would build the test object without arguments, but this one needs the running
// Application.
int main(int argc, char *argv[])
{
    return testing::runInViewer<TestViewer>(argc, argv);
}

#include "tst_viewer.moc"
