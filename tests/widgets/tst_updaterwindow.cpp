// The updater's waiting window on a real X display: its texts, its place on the
// screen, and when it may be closed.
#include "screenshots.h"
#include "widgets/updaterwindow.h"
#include "widgets/waitinglabelwidget.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QtTest>

class TestUpdaterWindow : public QObject
{
    Q_OBJECT

private slots:
    void showsTextCentredOnScreen();
    void closingFollowsClosable();
};

void TestUpdaterWindow::showsTextCentredOnScreen()
{
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
    UpdaterWindow window;
    QCOMPARE(window.text(), QString("Please wait..."));
    QVERIFY(window.isClosable());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int shortWidth = window.width();

    window.setText("Preparing to update...");
    QCOMPARE(window.findChild<WaitingLabelWidget *>()->text(), QString("Preparing to update..."));
    QVERIFY(window.width() > shortWidth); // fitted to the longer text
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_VERIFY(qAbs(window.frameGeometry().center().x() - available.center().x()) <= 1);
    QVERIFY(qAbs(window.frameGeometry().center().y() - available.center().y()) <= 1);
    QVERIFY(window.findChild<WaitingLabelWidget *>()->isAnimating());

    // The panel is the palette's window colour and the text is drawn on it in
    // the text colour, right of the indicator and not cut off at the window's end.
    const QColor panel = window.palette().color(QPalette::Window);
    const QColor text = window.palette().color(QPalette::WindowText);
    const int margin = utils::FramelessWindow::kMargin + utils::FramelessWindow::kShadowRadius;
    const QWidget *label = window.findChild<WaitingLabelWidget *>();
    const QRect textArea(label->geometry().adjusted(label->contentsMargins().left(), 0, 0, 0));
    // Repainted after the resize: wait for the text rather than guess when.
    QTRY_VERIFY(testing::countNear(testing::grabScreen(&window, "updater-window"), textArea, text, 60) > 40);
    const QImage shot = testing::grabScreen(&window, "updater-window");
    QVERIFY(testing::near(shot.pixel(margin - 2, shot.height() / 2), panel, 16));
    const QFontMetrics metrics(label->font());
    QVERIFY(label->contentsRect().width() >= metrics.horizontalAdvance("Preparing to update..."));
}

void TestUpdaterWindow::closingFollowsClosable()
{
    UpdaterWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.testAttribute(Qt::WA_QuitOnClose));

    // While the installation is being replaced, neither the user nor the
    // system closes it, and closing would not end the program.
    window.setClosable(false);
    QVERIFY(!window.testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!window.QWidget::close());
    QVERIFY(window.isVisible());

    // The updater itself still can; the window then closes without quitting.
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QVERIFY(window.isClosable());
    QVERIFY(!window.testAttribute(Qt::WA_QuitOnClose));

    // Closable again: a close request is accepted and would end the program.
    window.show();
    window.setClosable(true);
    QVERIFY(window.QWidget::close());
    QVERIFY(window.testAttribute(Qt::WA_QuitOnClose));
}

QTEST_MAIN(TestUpdaterWindow)
#include "tst_updaterwindow.moc"
