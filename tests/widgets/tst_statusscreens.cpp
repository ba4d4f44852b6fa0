// The splash and message pages, the waiting label and its indicator frames.
#include "utils/indicatoranimation.h"
#include "widgets/messagescreenwidget.h"
#include "widgets/waitinglabelwidget.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

// Checks three small building blocks of the status screens without the rest of the program:
// loading and tinting indicator frames, a label that animates them while visible, and a screen
// that switches between a splash and a message page. Each test builds its own objects, so the
// tests share no state and need no particular order. messages() runs once per row of
// messages_data(), and this declaration lets the message enum travel through that table as a
// QVariant.
Q_DECLARE_METATYPE(MessageScreenWidget::Message)

class TestStatusScreens : public QObject
{
    Q_OBJECT

private slots:
    void indicatorFramesAreTinted();
    void missingAnimation();
    void waitingLabelAnimatesWhileShown();
    void paletteChangeRecolours();
    void messages_data();
    void messages();
};

void TestStatusScreens::indicatorFramesAreTinted()
{
    utils::IndicatorAnimation animation;
    animation.loadAnimation(":/images/wait-indicator.gif", QSize(-1, -1), QColor(200, 10, 20), false);
    QCOMPARE(animation.frameCount(), 12);
    const QImage first = animation.frames().first().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(first.size(), QSize(24, 24));
    // Brightness became opacity: the black background is transparent, the
    // brightest spoke (at the top in the first frame) nearly opaque, all in the tint.
    QCOMPARE(qAlpha(first.pixel(0, 0)), 0);
    QVERIFY(qAlpha(first.pixel(12, 4)) > 200);
    // qRgb() sets full opacity, so this compares the colour alone and leaves the spoke's alpha
    // out.
    QCOMPARE(qRgb(qRed(first.pixel(12, 4)), qGreen(first.pixel(12, 4)), qBlue(first.pixel(12, 4))), qRgb(200, 10, 20));
    // The frames turn: the top spoke of a later frame is dimmer.
    const QImage later = animation.frames().at(6).toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(qAlpha(later.pixel(12, 4)) < qAlpha(first.pixel(12, 4)));
}

void TestStatusScreens::missingAnimation()
{
    utils::IndicatorAnimation animation;
    // A good load comes first, so that the zero count at the end shows a failed load clearing
    // frames that were really there.
    animation.loadAnimation(":/images/wait-indicator.gif", QSize(-1, -1), Qt::black, false);
    // This must precede the load. It also makes the test fail if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, "utils::IndicatorAnimation: Couldn't load animation: \":/no/such.gif\"");
    animation.loadAnimation(":/no/such.gif", QSize(-1, -1), Qt::black, false);
    QCOMPARE(animation.frameCount(), 0); // the old frames are gone too
}

void TestStatusScreens::waitingLabelAnimatesWhileShown()
{
    QWidget window;
    auto *label = new WaitingLabelWidget(&window);
    label->setText("Please wait...");
    // The text starts right of the 24-pixel indicator.
    QCOMPARE(label->contentsMargins(), QMargins(32, 0, 0, 0));
    // The left margin of 32 is the 24-pixel indicator plus a gap of 8; the height of 24 keeps the
    // indicator whole even if the text is lower.
    QCOMPARE(label->minimumHeight(), 24);
    QVERIFY(!label->isAnimating());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(label->isAnimating());
    // Compared for inequality, not order, because the frame number starts again at 0 after the
    // last frame.
    const int shown = label->currentFrame();
    QTRY_VERIFY(label->currentFrame() != shown);

    // hide() and show() deliver their events to the child before they return, so the state can be
    // checked at once.
    window.hide();
    QVERIFY(!label->isAnimating());
    window.show();
    QVERIFY(label->isAnimating()); // auto start
    label->stop();
    QVERIFY(!label->isAnimating());
    label->start();
    QVERIFY(label->isAnimating());
}

void TestStatusScreens::paletteChangeRecolours()
{
    WaitingLabelWidget label;
    label.resize(200, 30);
    // The label is never shown, so it stays on its first frame. The 24-pixel frame is centred in
    // the 30-pixel height, which puts the spoke at y = 3 + 3 = 6.
    const auto indicatorColour = [&label] {
        const QImage shot = label.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The brightest spoke of the first frame, over the label's background.
        return QColor(shot.pixel(12, 3 + (30 - 24) / 2));
    };
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    label.setPalette(palette);
    // Over white, a pure red tint leaves 255 minus its opacity in the green channel, so green
    // below 80 means an opacity above 175.
    label.setAutoFillBackground(true);
    const QColor red = indicatorColour();
    QVERIFY2(red.red() > 200 && red.green() < 80, qPrintable(red.name()));
    // The same label is used again: frames already tinted red must be tinted anew, not just those
    // loaded later.
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label.setPalette(palette);
    const QColor blue = indicatorColour();
    QVERIFY2(blue.blue() > 200 && blue.red() < 80, qPrintable(blue.name()));
}

void TestStatusScreens::messages_data()
{
    QTest::addColumn<MessageScreenWidget::Message>("message");
    // Page 0 is the splash and page 1 the message page. Title and text are what remains after
    // messages() has first shown DeviceUnavailable.
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("device unavailable")
        << MessageScreenWidget::DeviceUnavailable << 1 << "Device unavailable"
        << "Please, ensure video device is connected to computer and not being used by another application";
    QTest::newRow("display unavailable")
        << MessageScreenWidget::DisplayUnavailable << 1 << "Unable to initialize display"
        << "Please, ensure latest video card drivers are installed and restart application";
    // An unknown message shows the splash page but keeps the previous texts.
    QTest::newRow("unknown")
        << MessageScreenWidget::Message(7) << 0 << "Device unavailable"
        << "Please, ensure video device is connected to computer and not being used by another application";
    QTest::newRow("none") << MessageScreenWidget::NoMessage << 0 << ""
                          << "";
}

void TestStatusScreens::messages()
{
    QFETCH(MessageScreenWidget::Message, message);
    QFETCH(int, page);
    QFETCH(QString, title);
    QFETCH(QString, text);
    MessageScreenWidget screen;
    QCOMPARE(screen.message(), MessageScreenWidget::NoMessage);
    QCOMPARE(screen.currentPage(), 0);
    // Gives every row earlier texts to start from: the unknown message has something to keep, and
    // NoMessage has something to clear.
    screen.showMessage(MessageScreenWidget::DeviceUnavailable);
    screen.showMessage(message);
    // Holds for the unknown number 7 too: it is reported back as given although it has no page of
    // its own.
    QCOMPARE(screen.message(), message);
    QCOMPARE(screen.currentPage(), page);
    QCOMPARE(screen.title(), title);
    QCOMPARE(screen.text(), text);
}

QTEST_MAIN(TestStatusScreens)
#include "tst_statusscreens.moc"
