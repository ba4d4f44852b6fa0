// The viewer program itself, started as a person or a scheduler starts it,
// under Xvfb: unattended snapshots from the command line, a display without
// OpenGL, and the right-click menu and the on-screen menu driven by the real X
// pointer (xdotool).
#include "../http/requiredtool.h"
#include "../processhelpers.h"
#include "screenshots.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

const QColor kGrey(191, 191, 191), kBlue(0, 0, 191), kRed(191, 0, 0), kMessageGrey(64, 64, 64);

QString logPath()
{
    return testing::childDataDirectory() + "/lumivane.log";
}

bool waitForLog(const QString &text, int timeoutMs = 30000)
{
    return QTest::qWaitFor([&] { return testing::readFile(logPath()).contains(text); }, timeoutMs);
}

/// What the X screen shows at the viewer's window (placed at 0,0 without a window manager).
QImage screenAt(const QString &name)
{
    return testing::grabScreenArea(name, QRect(0, 0, 640, 480));
}

} // namespace

class TestViewerProcess : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void scheduledSnapshots();
    void withoutOpenGL();
    void realPointerTogglesCamera();
    void realPointerUsesOnScreenMenu();

private:
    QProcess *startViewer(const QStringList &args,
                          const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    void stopViewer(QProcess *viewer);
    QList<QProcess *> m_children;
};

void TestViewerProcess::init()
{
    QDir(testing::childDataDirectory()).removeRecursively();
    QDir().mkpath(testing::childDataDirectory());
    QSettings settings(testing::childDataDirectory() + "/lumivane.conf", QSettings::IniFormat);
    settings.setValue("ShowTrayIcon", false);
}

void TestViewerProcess::cleanup()
{
    testing::endChildren(&m_children);
}

QProcess *TestViewerProcess::startViewer(const QStringList &args, const QProcessEnvironment &env)
{
    auto *viewer = new QProcess;
    m_children.append(viewer);
    QProcessEnvironment childEnv = env;
    childEnv.remove("QT_QPA_PLATFORM"); // the real X display
    viewer->setProcessEnvironment(childEnv);
    viewer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    viewer->start(LUMIVANE_BINARY, QStringList{"--virtual-grabber"} + args);
    return viewer;
}

void TestViewerProcess::stopViewer(QProcess *viewer)
{
    viewer->terminate();
    QVERIFY(viewer->waitForFinished(20000));
    QCOMPARE(viewer->exitStatus(), QProcess::NormalExit);
}

void TestViewerProcess::scheduledSnapshots()
{
    QSettings(testing::childDataDirectory() + "/lumivane.conf", QSettings::IniFormat).setValue("CameraIndex", 0);
    QTemporaryDir snapshots;
    QVERIFY(snapshots.isValid());
    QProcess *viewer = startViewer({"-snapshot-path=" + snapshots.path(), "-snapshot-cameras=1,2"});
    // Two cameras, then back to the camera of the last run.
    QVERIFY(waitForLog("CAMERAS: (0, 1, 0)"));
    const QString day = snapshots.path() + "/" + QDate::currentDate().toString("yyyy-MM-dd");
    const auto picture = [&day](const QString &camera) {
        const QStringList files = QDir(day + "/" + camera).entryList({"*.jpg"}, QDir::Files);
        return files.size() == 1 ? QImage(day + "/" + camera + "/" + files.first()) : QImage();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!picture("Camera 2").isNull(), 30000);
    const QImage composite = picture("Camera 1");
    const QImage svideo = picture("Camera 2");
    QCOMPARE(composite.size(), QSize(720, 576));
    QCOMPARE(svideo.size(), QSize(720, 576));
    QCOMPARE_COLOUR(composite, 40, 100, kGrey); // colour bars, upright
    QCOMPARE_COLOUR(composite, 560, 100, kBlue);
    QCOMPARE_COLOUR(svideo, 360, 40, kBlue); // bands: blue at the top
    QCOMPARE_COLOUR(svideo, 360, 180, kRed);
    QVERIFY(waitForLog("MainWindow: Taken automatic snapshot: \"Camera 2\""));

    // The schedule ends on camera 1 again, with the picture on screen, and the program goes on.
    QTRY_COMPARE_WITH_TIMEOUT(
        QSettings(testing::childDataDirectory() + "/lumivane.conf", QSettings::IniFormat).value("CameraIndex").toInt(),
        0, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(screenAt("after-schedule").pixel(50, 100), kGrey), 20000);
    QCOMPARE(viewer->state(), QProcess::Running);
    QCOMPARE(QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList({"Camera 1", "Camera 2"}));
    stopViewer(viewer);
}

void TestViewerProcess::withoutOpenGL()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_XCB_GL_INTEGRATION", "none"); // the X display offers no OpenGL
    QProcess *viewer = startViewer({}, env);
    QVERIFY(waitForLog("VideoWidget: OSD rendering is not supported"));
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(screenAt("no-opengl").pixel(5, 5), kMessageGrey), 20000);
    QCOMPARE(viewer->state(), QProcess::Running);
    stopViewer(viewer);
}

void TestViewerProcess::realPointerTogglesCamera()
{
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    LV_REQUIRE_TOOL(!xdotool.isEmpty(), "xdotool");
    QProcess *viewer = startViewer({});
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(screenAt("pointer-before").pixel(50, 100), kGrey), 20000);

    // Right-click the picture, then click the menu's first entry ("Toggle
    // camera"), which opens just below and right of the pointer: the place
    // of the click changes from the picture's colour to the menu's.
    const QColor picture(screenAt("pointer-picture").pixel(330, 250));
    QCOMPARE(QProcess::execute(xdotool, {"mousemove", "--sync", "320", "240", "click", "3"}), 0);
    QVERIFY(QTest::qWaitFor([&picture] { return !testing::near(screenAt("pointer-menu").pixel(330, 250), picture, 8); },
                            10000));
    QCOMPARE(QProcess::execute(xdotool, {"mousemove", "--sync", "345", "251", "click", "1"}), 0);
    QVERIFY(waitForLog("CameraManager: Current camera index: 1"));
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(screenAt("pointer-after").pixel(300, 50), kBlue), 20000);
    stopViewer(viewer);
}

void TestViewerProcess::realPointerUsesOnScreenMenu()
{
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    LV_REQUIRE_TOOL(!xdotool.isEmpty(), "xdotool");
    QProcess *viewer = startViewer({});
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(screenAt("osd-before").pixel(430, 100), kRed), 20000);
    const QRgb barArea = screenAt("osd-before").pixel(430, 412);
    const auto brightness = [](QRgb pixel) { return qRed(pixel) + qGreen(pixel) + qBlue(pixel); };

    // The "Menu" button in the bottom-left corner (12, 420, 48×48) opens the bar.
    QCOMPARE(QProcess::execute(xdotool, {"mousemove", "--sync", "36", "444", "click", "1"}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(brightness(screenAt("osd-open").pixel(430, 412)) < brightness(barArea) / 2, 10000);

    // "Toggle camera" is the first button after it: its caption shows above it,
    // and a click brings the S-Video picture with the camera's name on top.
    QCOMPARE(QProcess::execute(xdotool, {"mousemove", "--sync", "92", "444"}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(testing::countNear(screenAt("osd-caption"), QRect(0, 380, 240, 36), Qt::white) > 30,
                             10000);
    QCOMPARE(QProcess::execute(xdotool, {"click", "1"}), 0);
    QVERIFY(waitForLog("CameraManager: Current camera index: 1"));
    QTRY_VERIFY_WITH_TIMEOUT(testing::near(screenAt("osd-svideo").pixel(300, 50), kBlue), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(brightness(screenAt("osd-name").pixel(30, 5)) < brightness(kBlue.rgb()) / 2, 10000);
    stopViewer(viewer);
}

QTEST_MAIN(TestViewerProcess)
#include "tst_viewerprocess.moc"
