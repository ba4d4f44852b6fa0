// The on-screen menu as a person uses it, in-process under Xvfb: the real X
// pointer moves over the live picture (QTest::mouseMove warps it; the server
// sends the motion), buttons are clicked, and the pixels on the X screen are
// checked — the bar over the picture, captions, the camera name, the sliders
// changing the virtual grabber's colours.
#include "inprocessviewer.h"
#include "screenshots.h"

#include "application.h"
#include "cameramanager.h"
#include "osd/layers/osdcamerastatuslayer.h"
#include "osd/layers/osdimagesettingslayer.h"
#include "osd/layers/osdmainmenulayer.h"
#include "osd/layers/osdmenubuttonlayer.h"
#include "osd/layers/osdmessagelayer.h"
#include "osd/osdcommand.h"
#include "osd/osdcontrolitem.h"
#include "osd/osdcontroller.h"
#include "osd/osditem.h"
#include "settings.h"
#include "widgets/mainwindow.h"
#include "widgets/videowidget.h"

#include "common/utils.h"

#include <QDate>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

namespace {

using Item = Settings::MenuItem;

/// The main menu's button for an entry; `mode`: the window mode it shows in.
OsdItem *button(OsdMainMenuLayer *bar, Item entry, OsdCommand::Shown mode = OsdCommand::WhenOff)
{
    return bar->item(OsdCommand::indexFor(entry, mode));
}

const QColor kGrey(191, 191, 191), kRed(191, 0, 0), kBlue(0, 0, 191);

int brightness(QRgb pixel)
{
    return qRed(pixel) + qGreen(pixel) + qBlue(pixel);
}

int whitePixels(const QImage &image, const QRect &rect)
{
    return testing::countNear(image, rect, Qt::white);
}

QString logText()
{
    return testing::viewerLog();
}

} // namespace

class TestViewerMenu : public QObject
{
    Q_OBJECT

public:
    explicit TestViewerMenu(Application *app) : m_app(app) {}

public slots:
    /// Stands in for the desktop's file manager.
    void openUrl(const QUrl &url) { m_openedUrls << url; }

private slots:
    void initTestCase();
    void cleanup();
    void menuButtonOpensTheBar();
    void toggleCameraShowsItsName();
    void snapshotFromTheMenu();
    void messageReplaced();
    void pictureSliders();
    void recordingFromTheBar();
    void soundFromTheBar();
    void windowModesSettingsAndAbout();
    void quit();
    void expandedMenuHidesItself();

private:
    MainWindow *window() const { return qobject_cast<MainWindow *>(m_app->mainWindow()); }
    /// Moves the real pointer onto the item and waits until the display has it.
    bool pointAt(MainWindow *w, OsdItem *item);
    /// Points at the item and clicks it.
    bool click(MainWindow *w, OsdItem *item);
    /// Opens the bar through the "Menu" button, as a person does.
    bool openMenu(MainWindow *w);

    Application *m_app;
    QList<QUrl> m_openedUrls;
};

void TestViewerMenu::initTestCase()
{
    QVERIFY(utils::createDataDirectory());
    Settings().setShowTrayIcon(false); // no background question on close
    QDesktopServices::setUrlHandler("file", this, "openUrl");
    m_app->start();
    QTRY_VERIFY(window() != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window()));
    QTRY_COMPARE_WITH_TIMEOUT(window()->currentScreen(), static_cast<QWidget *>(window()->videoWidget()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(window(), "menu-start").pixel(430, 100), kRed), 10000);
}

void TestViewerMenu::cleanup()
{
    QCursor::setPos(1270, 1010); // off every window
    if (MainWindow *w = window()) {
        if (w->imageSettingsLayer()->isVisible())
            w->closeImageSettings();
        w->mainMenuLayer()->setVisible(false);
        w->menuButtonLayer()->setVisible(true);
    }
}

bool TestViewerMenu::pointAt(MainWindow *w, OsdItem *item)
{
    QWidget *picture = w->videoWidget();
    QTest::mouseMove(picture, item->rect().center());
    return QTest::qWaitFor([item] { return item->state() == OsdItem::Hovered; }, 5000);
}

bool TestViewerMenu::click(MainWindow *w, OsdItem *item)
{
    if (!pointAt(w, item))
        return false;
    QTest::mouseClick(w->videoWidget(), Qt::LeftButton, Qt::NoModifier, item->rect().center());
    return true;
}

bool TestViewerMenu::openMenu(MainWindow *w)
{
    if (w->mainMenuLayer()->isVisible())
        return true;
    return click(w, w->menuButtonLayer()->item(0)) && w->mainMenuLayer()->isVisible();
}

void TestViewerMenu::menuButtonOpensTheBar()
{
    MainWindow *w = window();
    OsdItem *menu = w->menuButtonLayer()->item(0);
    QCOMPARE(menu->rect(), QRect(12, 480 - 12 - 48, 48, 48)); // the bottom-left corner
    QVERIFY(!w->mainMenuLayer()->isVisible());
    const QImage before = testing::grabScreen(w, "menu-closed");
    const QRect captionArea(0, 380, 160, 36); // above the button
    QCOMPARE(whitePixels(before, captionArea), 0);

    // Hovering shows the caption "Menu" above the button.
    QVERIFY(pointAt(w, menu));
    QTRY_VERIFY(whitePixels(testing::grabScreen(w, "menu-hovered"), captionArea) > 30);

    // A click opens the bar: the picture darkens along the bottom.
    QTest::mouseClick(w->videoWidget(), Qt::LeftButton, Qt::NoModifier, menu->rect().center());
    QVERIFY(w->mainMenuLayer()->isVisible());
    QTRY_VERIFY(brightness(testing::grabScreen(w, "menu-open").pixel(430, 412))
                < brightness(before.pixel(430, 412)) / 2);
    // The bar's buttons follow the "Menu" button, none under it.
    OsdItem *toggle = button(w->mainMenuLayer(), Item::ToggleCamera);
    QCOMPARE(toggle->y(), menu->y());
    QVERIFY(toggle->x() >= menu->rect().right() + 1);

    // Another click closes it.
    QTest::mouseClick(w->videoWidget(), Qt::LeftButton, Qt::NoModifier, menu->rect().center());
    QVERIFY(!w->mainMenuLayer()->isVisible());
    QTRY_VERIFY(testing::near(testing::grabScreen(w, "menu-closed-again").pixel(430, 412), before.pixel(430, 412), 8));
}

void TestViewerMenu::toggleCameraShowsItsName()
{
    MainWindow *w = window();
    CameraManager *cameras = m_app->cameraManager();
    const int first = cameras->currentCameraIndex();
    QVERIFY(openMenu(w));
    OsdItem *toggle = button(w->mainMenuLayer(), Item::ToggleCamera);
    QVERIFY(pointAt(w, toggle));
    QTRY_VERIFY(whitePixels(testing::grabScreen(w, "toggle-hovered"), QRect(0, 380, 240, 36)) > 30);

    QSignalSpy changed(cameras, &CameraManager::cameraIndexChanged);
    QVERIFY(click(w, toggle));
    QVERIFY(changed.count() > 0 || changed.wait(10000));
    QCOMPARE(cameras->currentCameraIndex(), 1 - first);

    // The new camera's name in a bar across the top, for three seconds.
    OsdMessageLayer *message = w->messageLayer();
    QVERIFY(message->isVisible());
    QVERIFY(!message->isLinkShown());
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "toggled").pixel(300, 50), kBlue), 10000);
    const QImage named = testing::grabScreen(w, "camera-name");
    QVERIFY(whitePixels(named, QRect(200, 0, 240, message->barHeight())) > 30);
    QVERIFY(brightness(named.pixel(30, 5)) < brightness(kBlue.rgb()) / 2); // the bar over the blue band
    QTRY_VERIFY_WITH_TIMEOUT(!message->isVisible(), OsdMessageLayer::kMessageInterval + 5000);
    QTRY_VERIFY(whitePixels(testing::grabScreen(w, "camera-name-gone"), QRect(200, 0, 240, 30)) == 0);

    QVERIFY(click(w, toggle));
    QTRY_COMPARE_WITH_TIMEOUT(cameras->currentCameraIndex(), first, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "toggled-back").pixel(430, 100), kRed), 10000);
}

void TestViewerMenu::snapshotFromTheMenu()
{
    MainWindow *w = window();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Settings().setSnapshotsPath(folder.path());
    QVERIFY(openMenu(w));
    OsdItem *camera = button(w->mainMenuLayer(), Item::TakeSnapshot);
    QVERIFY(click(w, camera));
    QCOMPARE(camera->state(), OsdItem::Disabled); // one snapshot a second at most

    const QString expected = folder.path() + "/Lumivane/" + QDate::currentDate().toString("yyyy-MM-dd");
    QTRY_COMPARE_WITH_TIMEOUT(w->snapshotDirectory(), expected, 10000);
    QCOMPARE(QDir(expected).entryList({"*.jpg"}, QDir::Files).size(), 1);
    OsdMessageLayer *message = w->messageLayer();
    QVERIFY(message->isVisible() && message->isLinkShown());
    QVERIFY(whitePixels(testing::grabScreen(w, "snapshot-saved"), QRect(200, 0, 240, message->barHeight())) > 30);

    // Anywhere on the bar is the link to the folder.
    QTest::mouseMove(w->videoWidget(), QPoint(40, 10));
    QTRY_COMPARE(w->videoWidget()->cursor().shape(), Qt::PointingHandCursor);
    m_openedUrls.clear();
    QTest::mouseClick(w->videoWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
    QTRY_COMPARE(m_openedUrls, QList<QUrl>{QUrl::fromLocalFile(expected)});
    QCOMPARE(m_openedUrls.first().toString(), "file://" + expected);

    // The button comes back after a second.
    QTRY_VERIFY_WITH_TIMEOUT(camera->state() != OsdItem::Disabled, 5000);
}

void TestViewerMenu::messageReplaced()
{
    MainWindow *w = window();
    OsdMessageLayer *message = w->messageLayer();
    OsdItem *linkArea = message->item(0);
    QVERIFY(linkArea);

    message->showMessage(OsdMessageLayer::SnapshotSaved);
    QVERIFY(message->isLinkShown() && linkArea->isVisible());
    QCOMPARE(linkArea->size(), QSize(640, message->barHeight()));

    // The camera's name replaces it at once, without the link, and restarts the three seconds.
    QTest::qWait(1000);
    QElapsedTimer replaced;
    replaced.start();
    message->showMessage(OsdMessageLayer::CameraName);
    QVERIFY(message->isVisible());
    QVERIFY(!message->isLinkShown() && !linkArea->isVisible());
    QTest::mouseMove(w->videoWidget(), QPoint(40, 10));
    QTRY_COMPARE(w->videoWidget()->osdController()->hoverLayer(), static_cast<OsdLayer *>(nullptr));
    QVERIFY(w->videoWidget()->cursor().shape() != Qt::PointingHandCursor);
    QTRY_VERIFY_WITH_TIMEOUT(!message->isVisible(), OsdMessageLayer::kMessageInterval + 5000);
    QVERIFY(replaced.elapsed() > 2500); // restarted: without it, 2000 ms after the replacement

    // An unknown message is logged and clears the bar.
    message->showMessage(OsdMessageLayer::SnapshotSaved);
    message->showMessage(7);
    QVERIFY(!message->isVisible());
    QTRY_VERIFY(logText().contains("OsdMessageLayer: Invalid message ID"));
    QVERIFY(message->message().isNull());
}

void TestViewerMenu::pictureSliders()
{
    MainWindow *w = window();
    CameraManager *cameras = m_app->cameraManager();
    cameras->setImageProperties(cameras->defaultImageProperties());
    QVERIFY(openMenu(w));
    QVERIFY(click(w, button(w->mainMenuLayer(), Item::ImageSettings)));

    OsdImageSettingsLayer *sliders = w->imageSettingsLayer();
    QVERIFY(sliders->isVisible());
    QVERIFY(!w->mainMenuLayer()->isVisible());
    QVERIFY(!w->menuButtonLayer()->isVisible());
    const VideoDevice::ImageProperties values = cameras->imageProperties();
    const VideoDevice::ImageProperty order[] = {VideoDevice::Hue, VideoDevice::Saturation, VideoDevice::Brightness,
                                                VideoDevice::Contrast, VideoDevice::Sharpness};
    for (int param = 0; param < 5; ++param)
        QCOMPARE(sliders->value(param), values.value(order[param]));
    const QImage before = testing::grabScreen(w, "sliders");
    QCOMPARE_COLOUR(before, 430, 100, kRed);

    // Drag the hue block a quarter of the track to the right: the red bar changes colour.
    OsdItem *hue = sliders->item(OsdImageSettingsLayer::Hue);
    QVERIFY(pointAt(w, hue));
    const QPoint grip = hue->rect().center();
    QSignalSpy changed(sliders, &OsdImageSettingsLayer::parameterChanged);
    QTest::mousePress(w->videoWidget(), Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(w->videoWidget(), grip + QPoint(sliders->trackLength() / 4, 0));
    QTRY_VERIFY(!changed.isEmpty() && changed.last().at(1).toDouble() > values.value(VideoDevice::Hue) + 0.2);
    QTest::mouseRelease(w->videoWidget(), Qt::LeftButton, Qt::NoModifier, grip + QPoint(sliders->trackLength() / 4, 0));
    QCOMPARE(changed.last().at(0).toInt(), 0);
    QCOMPARE(cameras->imageProperties().value(VideoDevice::Hue), changed.last().at(1).toDouble());
    QTRY_VERIFY_WITH_TIMEOUT(!testing::near(testing::grabScreen(w, "hue-turned").pixel(430, 100), kRed, 40), 10000);

    // "Defaults" puts the camera and the sliders back.
    QVERIFY(click(w, sliders->item(OsdImageSettingsLayer::DefaultsItem)));
    QCOMPARE(cameras->imageProperties(), cameras->defaultImageProperties());
    QCOMPARE(sliders->value(0), cameras->defaultImageProperties().value(VideoDevice::Hue));
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(testing::grabScreen(w, "hue-default").pixel(430, 100), kRed), 10000);

    // Closing returns to the bar, with the menu button beside it.
    QVERIFY(click(w, sliders->item(OsdImageSettingsLayer::CloseItem)));
    QVERIFY(!sliders->isVisible());
    QVERIFY(w->mainMenuLayer()->isVisible());
    QVERIFY(w->menuButtonLayer()->isVisible());
}

void TestViewerMenu::recordingFromTheBar()
{
    MainWindow *w = window();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Settings().setRecordingsPath(folder.path());
    QVERIFY(openMenu(w));
    OsdMainMenuLayer *bar = w->mainMenuLayer();
    OsdItem *start = button(bar, Item::Record, OsdCommand::WhenOff);
    auto *stop = static_cast<OsdControlItem *>(button(bar, Item::Record, OsdCommand::WhenOn));
    OsdItem *next = button(bar, Item::ImageSettings);
    const int nextX = next->x();
    QVERIFY(start->isVisible() && !stop->isVisible());
    // The red dot in the middle of the start button.
    QVERIFY(pointAt(w, start));
    const QRgb dot = testing::grabScreen(w, "record-start").pixel(start->rect().center());
    QVERIFY2(qRed(dot) > qGreen(dot) + 60, qPrintable(testing::describe(dot)));

    QVERIFY(click(w, start));
    QTRY_VERIFY_WITH_TIMEOUT(stop->isVisible(), 10000);
    QVERIFY(!start->isVisible());
    // The stop square, light, with the running time on its right; the
    // buttons after it made room.
    QVERIFY(stop->label().startsWith(QStringLiteral("0:00:0")));
    QVERIFY(next->x() > nextX + stop->labelRect().width());
    QTRY_VERIFY_WITH_TIMEOUT(stop->label() >= QStringLiteral("0:00:02"), 10000);
    const QImage running = testing::grabScreen(w, "record-running");
    const QRgb square = running.pixel(stop->rect().x() + 24, stop->rect().center().y());
    QVERIFY2(testing::near(square, Qt::white, 80), qPrintable(testing::describe(square)));
    QVERIFY(whitePixels(running, stop->labelRect()) > 20);

    QVERIFY(click(w, stop));
    QTRY_VERIFY_WITH_TIMEOUT(start->isVisible(), 10000);
    QVERIFY(stop->label().isEmpty());
    QCOMPARE(next->x(), nextX);
    const QDir day(folder.path() + "/Lumivane/" + QDate::currentDate().toString("yyyy-MM-dd"));
    const QFileInfoList files = day.entryInfoList({"*.mkv"}, QDir::Files);
    QCOMPARE(files.size(), 1);
    QVERIFY(files.first().size() > 10000);
    QVERIFY(w->messageLayer()->isVisible()); // "Recording saved"
}

void TestViewerMenu::soundFromTheBar()
{
    MainWindow *w = window();
    CameraManager *cameras = m_app->cameraManager();
    const int camera = cameras->currentCameraIndex();
    QVERIFY(Settings().cameraSoundOn(camera));
    QVERIFY(openMenu(w));
    OsdMainMenuLayer *bar = w->mainMenuLayer();
    OsdItem *mute = button(bar, Item::Sound, OsdCommand::WhenOn);
    OsdItem *unmute = button(bar, Item::Sound, OsdCommand::WhenOff);
    QVERIFY(mute->isVisible() && !unmute->isVisible());

    // The muted look: the loudspeaker dimmed (its body, left of the middle).
    QVERIFY(pointAt(w, mute));
    const QPoint body(mute->x() + 14, mute->rect().center().y());
    const QRgb heard = testing::grabScreen(w, "sound-on").pixel(body);
    QVERIFY(click(w, mute));
    QVERIFY(!Settings().cameraSoundOn(camera));
    QVERIFY(unmute->isVisible() && !mute->isVisible());
    QVERIFY(pointAt(w, unmute));
    QRgb muted = 0;
    QTRY_VERIFY((muted = testing::grabScreen(w, "sound-muted").pixel(body), brightness(muted) < brightness(heard) - 90));

    // Each camera has its own: the other one is still heard.
    QSignalSpy changed(cameras, &CameraManager::cameraIndexChanged);
    cameras->switchToNextCamera();
    QVERIFY(changed.count() > 0 || changed.wait(10000));
    QVERIFY(mute->isVisible() && !unmute->isVisible());
    cameras->switchToNextCamera();
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
    QCOMPARE(cameras->currentCameraIndex(), camera);
    QVERIFY(unmute->isVisible() && !mute->isVisible());

    QVERIFY(click(w, unmute));
    QVERIFY(Settings().cameraSoundOn(camera));
    QVERIFY(mute->isVisible());
}

void TestViewerMenu::windowModesSettingsAndAbout()
{
    MainWindow *w = window();
    OsdMainMenuLayer *bar = w->mainMenuLayer();
    QVERIFY(openMenu(w));
    QVERIFY(click(w, button(bar, Item::WindowMode, OsdCommand::WhenOff)));
    QTRY_VERIFY(w->isFullScreen());
    QVERIFY(button(bar, Item::WindowMode, OsdCommand::WhenOn)->isVisible());
    QVERIFY(click(w, button(bar, Item::WindowMode, OsdCommand::WhenOn)));
    QTRY_VERIFY(!w->isFullScreen());
    QVERIFY(button(bar, Item::WindowMode, OsdCommand::WhenOff)->isVisible());

    // "Settings" and "About" open their dialogs (closed again from inside their own loops).
    QStringList seen;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            seen << QString::fromLatin1(dialog->metaObject()->className());
            dialog->close();
        }
    });
    closer.start(50);
    QVERIFY(click(w, button(bar, Item::Settings)));
    QTRY_COMPARE(seen, QStringList{"SettingsDialog"});
    QVERIFY(click(w, button(bar, Item::About)));
    QTRY_COMPARE(seen, (QStringList{"SettingsDialog", "AboutDialog"}));
}

void TestViewerMenu::quit()
{
    // A second window, so the program's own stays.
    MainWindow other(testing::windowContext(*m_app), -1);
    other.move(640, 500);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QTRY_COMPARE_WITH_TIMEOUT(other.currentScreen(), static_cast<QWidget *>(other.videoWidget()), 10000);
    QVERIFY(click(&other, other.menuButtonLayer()->item(0)));
    QVERIFY(click(&other, button(other.mainMenuLayer(), Item::Quit)));
    QTRY_VERIFY(!other.isVisible());
}

void TestViewerMenu::expandedMenuHidesItself()
{
    {
        Settings settings;
        settings.setMenuMode(Settings::ShowExpandedMenu);
        settings.setMenuItems(
            {Settings::MenuItem::TakeSnapshot, Settings::MenuItem::Separator, Settings::MenuItem::Quit});
        settings.setAutoHideMenu(true);
        settings.setAlwaysShowCameraName(true);
    }
    MainWindow other(testing::windowContext(*m_app), -1);
    other.move(640, 500);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QTRY_COMPARE_WITH_TIMEOUT(other.currentScreen(), static_cast<QWidget *>(other.videoWidget()), 10000);
    OsdController *osd = other.videoWidget()->osdController();
    QVERIFY(!other.menuButtonLayer()->isVisible());
    QVERIFY(other.mainMenuLayer()->isVisible());
    QVERIFY(osd->autoHide());
    // The stored items, pushed apart by the separator.
    OsdItem *snapshot = button(other.mainMenuLayer(), Item::TakeSnapshot);
    OsdItem *quit = button(other.mainMenuLayer(), Item::Quit);
    QVERIFY(snapshot->isVisible() && quit->isVisible());
    QVERIFY(!button(other.mainMenuLayer(), Item::ToggleCamera)->isVisible());
    QCOMPARE(snapshot->x(), 12);
    QCOMPARE(quit->x(), 640 - 12 - 48);

    // The pointer comes in: everything shows; five seconds later only the name stays.
    QVERIFY(pointAt(&other, snapshot));
    QVERIFY(!osd->layersHidden());
    QVERIFY(!other.cameraStatusLayer()->cameraName().isNull());
    QTRY_VERIFY(brightness(testing::grabScreen(&other, "expanded-shown").pixel(430, 412)) < 150);
    QTRY_VERIFY_WITH_TIMEOUT(osd->layersHidden(), OsdController::kHideInterval + 5000);
    QImage hidden = testing::grabScreen(&other, "expanded-hidden");
    QTRY_VERIFY(testing::near((hidden = testing::grabScreen(&other, "expanded-hidden")).pixel(430, 412), kRed, 40));
    QVERIFY(whitePixels(hidden, QRect(12, 12, 100, 20)) > 20); // the camera name in the corner

    // A movement brings the bar back; leaving the window hides it at once.
    QTest::mouseMove(other.videoWidget(), QPoint(320, 200));
    QTRY_VERIFY(!osd->layersHidden());
    QCursor::setPos(10, 10);
    QTRY_VERIFY(osd->layersHidden());
    QVERIFY(other.cameraStatusLayer()->isVisible());

    Settings settings;
    settings.setMenuMode(Settings::ShowMenuButton);
    settings.setAutoHideMenu(false);
    settings.setAlwaysShowCameraName(false);
}

int main(int argc, char *argv[])
{
    return testing::runInViewer<TestViewerMenu>(argc, argv);
}

#include "tst_viewermenu.moc"
