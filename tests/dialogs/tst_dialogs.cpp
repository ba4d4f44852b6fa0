// The message dialog's buttons and answers, and the about dialog's texts.
#include "dialogs/aboutdialog.h"
#include "dialogs/messagedialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QHBoxLayout>
#include <QPushButton>
#include <QtTest>

namespace {

/// The dialog's buttons from left to right, as shown.
QList<QPushButton *> buttonsLeftToRight(QDialog *dialog)
{
    QList<QPushButton *> buttons = dialog->findChildren<QPushButton *>();
    buttons.erase(
        std::remove_if(buttons.begin(), buttons.end(), [](QPushButton *b) { return b->property("id").isNull(); }),
        buttons.end());
    std::sort(buttons.begin(), buttons.end(), [](QPushButton *a, QPushButton *b) { return a->x() < b->x(); });
    return buttons;
}

/// Runs `action` on the dialog once it is up and running modally.
void whenShown(QDialog *dialog, std::function<void()> action)
{
    QTimer::singleShot(0, dialog, [dialog, action] {
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        action();
    });
}

} // namespace

Q_DECLARE_METATYPE(MessageDialog::Buttons)

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void buttonOrder_data();
    void buttonOrder();
    void titles();
    void clickedButtonIsReported();
    void closingIsNoAnswer();
    void aboutDialog();
};

void TestDialogs::buttonOrder_data()
{
    QTest::addColumn<MessageDialog::Buttons>("buttons");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("none means OK") << MessageDialog::Buttons() << QStringList{"OK"};
    QTest::newRow("yes and no") << (MessageDialog::Yes | MessageDialog::No) << QStringList{"No", "Yes"};
    QTest::newRow("all") << (MessageDialog::Ok | MessageDialog::Yes | MessageDialog::No | MessageDialog::Cancel)
                         << QStringList{"Cancel", "No", "Yes", "OK"};
}

void TestDialogs::buttonOrder()
{
    QFETCH(MessageDialog::Buttons, buttons);
    QFETCH(QStringList, texts);
    MessageDialog dialog("Text", MessageDialog::Question, MessageDialog::Ok | MessageDialog::Cancel);
    dialog.setButtons(buttons); // a second set replaces the first
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the replaced buttons go
    QStringList shown;
    for (QPushButton *button : buttonsLeftToRight(&dialog))
        shown << button->text();
    QCOMPARE(shown, texts);
}

void TestDialogs::titles()
{
    const struct
    {
        MessageDialog::Type type;
        const char *title;
    } cases[] = {{MessageDialog::Information, "Information"},
                 {MessageDialog::Question, "Question"},
                 {MessageDialog::Warning, "Warning"},
                 {MessageDialog::Error, "Error"},
                 {MessageDialog::Type(9), ""}};
    for (const auto &c : cases) {
        MessageDialog dialog("Text", c.type, MessageDialog::Ok);
        QCOMPARE(dialog.windowTitle(), QString::fromLatin1(c.title));
        QVERIFY(!dialog.findChild<QLabel *>("icon")->pixmap(Qt::ReturnByValue).isNull());
    }
}

void TestDialogs::clickedButtonIsReported()
{
    MessageDialog dialog("Continue in the background?", MessageDialog::Question,
                         MessageDialog::Yes | MessageDialog::No);
    whenShown(&dialog, [&dialog] {
        dialog.findChild<QCheckBox *>("dontShowAgain")->click();
        QPushButton *no = buttonsLeftToRight(&dialog).first();
        QTest::mouseClick(no, Qt::LeftButton);
    });
    MessageDialog::Button button = MessageDialog::Ok;
    QVERIFY(dialog.exec(&button));
    QCOMPARE(button, MessageDialog::No);
    QCOMPARE(int(button), 4);
    QVERIFY(dialog.dontShowAgain());
}

void TestDialogs::closingIsNoAnswer()
{
    MessageDialog dialog("Text", MessageDialog::Question, MessageDialog::Yes | MessageDialog::No);
    whenShown(&dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
    MessageDialog::Button button = MessageDialog::Cancel;
    QVERIFY(!dialog.exec(&button));
    QCOMPARE(button, MessageDialog::Cancel); // untouched
    QVERIFY(!dialog.dontShowAgain());

    whenShown(&dialog, [&dialog] { dialog.close(); }); // the title bar's close button
    QVERIFY(!dialog.exec(&button));
    QCOMPARE(button, MessageDialog::Cancel);
}

void TestDialogs::aboutDialog()
{
    AboutDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About"));
    QCOMPARE(dialog.versionText(), QStringLiteral("Lumivane, version 1.0.10"));
    QVERIFY(dialog.noticeText().contains("2014"));
    QVERIFY(dialog.noticeText().contains("Tavrikon"));
    QVERIFY(!dialog.noticeText().contains("%1"));
    QDialogButtonBox *box = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(box && box->button(QDialogButtonBox::Close));
    whenShown(&dialog, [box] { QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationVersion("1.0.10"); // as the application sets it from its version number
    TestDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogs.moc"
