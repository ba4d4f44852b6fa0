// The on-screen menu dialog driven by its controls: the choice of items, adding,
// removing and moving rows, the row limit, "Reset", and the in-memory copy that
// only OK replaces.
#include "dialogtestsupport.h"

#include "dialogs/menudialog.h"
#include "settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QDir>
#include <QtTest>

using dialogtest::click;
using Item = Settings::MenuItem;

// The tables below carry whole item lists: addColumn() and QFETCH() pass them through QVariant by
// type, so the list type has to be declared to Qt's meta-type system before the first test uses
// it.
Q_DECLARE_METATYPE(Settings::MenuItems)

namespace {

// Looks the list up by object name on each call, so the name in the form is something the tests
// depend on. The dialog keeps ownership of the widget.
QListWidget *list(MenuDialog *dialog)
{
    return dialog->findChild<QListWidget *>("list");
}

/// The rows from top to bottom, by their item data.
Settings::MenuItems rows(MenuDialog *dialog)
{
    Settings::MenuItems items;
    // Compares by the value under Qt::UserRole and not by the text, so these checks hold whatever
    // the items are called; rowTexts() covers the wording.
    for (int row = 0; row < list(dialog)->count(); ++row)
        items << Item(list(dialog)->item(row)->data(Qt::UserRole).toInt());
    return items;
}

QStringList rowTexts(MenuDialog *dialog)
{
    QStringList texts;
    for (int row = 0; row < list(dialog)->count(); ++row)
        texts << list(dialog)->item(row)->text();
    return texts;
}

/// Chooses `item` in "elem" and presses "add".
void addItem(MenuDialog *dialog, Item item)
{
    auto *elem = dialog->findChild<QComboBox *>("elem");
    // Found by value, so the order of the combo box does not matter here. The choice is set
    // directly; only the button gets a real click, and click() fails the test when the button is
    // disabled.
    elem->setCurrentIndex(elem->findData(int(item)));
    click(dialog, "add");
}

// Selects a row with a real click, so that the dialog sees the same selection signals as with a
// user. The item's rectangle is in viewport coordinates, so the click must go to the viewport and
// not to the list itself. The row has to exist and be laid out, which is why this is called from
// inside the dialog's modal loop.
void selectRow(MenuDialog *dialog, int row)
{
    QListWidget *widget = list(dialog);
    QTest::mouseClick(widget->viewport(), Qt::LeftButton, Qt::NoModifier,
                      widget->visualItemRect(widget->item(row)).center());
}

bool enabled(MenuDialog *dialog, const char *name)
{
    return dialog->findChild<QWidget *>(name)->isEnabled();
}

// Ends the action passed to dialogtest::run(). The dialog hides at once, but exec() returns only
// after the action has finished, so statements after this one still run.
void pressOk(MenuDialog *dialog)
{
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>("btns")->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

void pressCancel(MenuDialog *dialog)
{
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>("btns")->button(QDialogButtonBox::Cancel), Qt::LeftButton);
}

/// Every entry, in value order, as the list of entries to add offers them.
const QStringList kEntryTexts{"Toggle camera", "Take snapshot", "Image settings", "Toggle window mode", "Settings",
                              "About",         "Quit",          "Recording",      "Sound",              "Separator"};
/// The menu a fresh store starts with.
const QStringList kDefaultTexts{"Toggle camera", "Take snapshot", "Recording", "Image settings", "Sound",
                                "Toggle window mode", "Settings", "About", "Quit", "Separator"};

} // namespace

// Each test builds its own MenuDialog, so no edits carry over from one to the next. What happens
// in the modal loop is copied into local variables and mostly compared after exec() has returned,
// because a failed check inside the action leaves only the lambda.
class TestMenuDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void showsCopyAndOkReplacesIt();
    void addingItems_data();
    void addingItems();
    void rowLimit();
    void moving_data();
    void moving();
    void selectionEnablesRowButtons();
    void resetThenCancelKeepsList();
};

void TestMenuDialog::form()
{
    MenuDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("On-screen menu"));
    auto *elem = dialog.findChild<QComboBox *>("elem");
    QStringList texts;
    for (int i = 0; i < elem->count(); ++i) {
        texts << elem->itemText(i);
        QCOMPARE(elem->itemData(i).toInt(), i); // the item's value, in value order
    }
    QCOMPARE(texts, kEntryTexts);
    QCOMPARE(dialog.findChild<QCheckBox *>("hideMenu")->text(), QStringLiteral("Hide menu automatically"));
    auto *buttons = dialog.findChild<QDialogButtonBox *>("btns");
    QVERIFY(buttons->button(QDialogButtonBox::Ok) && buttons->button(QDialogButtonBox::Cancel));
    QPushButton *reset = nullptr;
    for (QAbstractButton *button : buttons->buttons()) {
        if (button->text() == "Reset")
            reset = qobject_cast<QPushButton *>(button);
    }
    QVERIFY(reset);
    QCOMPARE(buttons->buttonRole(reset), QDialogButtonBox::ActionRole);
    // LUMIVANE_SCREENSHOT_DIR keeps a picture of the dialog for a person to look at.
    const QString keep = qEnvironmentVariable("LUMIVANE_SCREENSHOT_DIR");
    if (!keep.isEmpty() && QDir().mkpath(keep)) {
        dialog.show();
        dialog.grab().save(keep + "/menu-dialog.png");
    }
    // Each row button shows its picture: never a blank button.
    for (const char *name : {"add", "remove", "moveUp", "moveDown"}) {
        auto *button = dialog.findChild<QToolButton *>(name);
        QVERIFY2(!button->icon().pixmap(16, 16).isNull(), name);
    }

    // Keyboard focus goes round the controls in reading order.
    QStringList order;
    QWidget *widget = dialog.findChild<QWidget *>("list");
    for (int i = 0; i < 7; ++i) {
        order << widget->objectName();
        widget = widget->nextInFocusChain();
        while (widget->focusPolicy() == Qt::NoFocus || widget->objectName().isEmpty())
            widget = widget->nextInFocusChain();
    }
    QCOMPARE(order, (QStringList{"list", "elem", "add", "remove", "moveUp", "moveDown", "hideMenu"}));

    QCOMPARE(MenuDialog::menuItemText(Item(42)), QString());
}

void TestMenuDialog::showsCopyAndOkReplacesIt()
{
    MenuDialog dialog;
    dialog.setMenuItems({Item::Quit, Item::Separator, Item::About});
    dialog.setHideMenuAutomatically(true);

    Settings::MenuItems shown;
    bool hideShown = false;
    const int result = dialogtest::run(&dialog, [&] {
        shown = rows(&dialog);
        hideShown = dialog.findChild<QCheckBox *>("hideMenu")->isChecked();
        QCOMPARE(rowTexts(&dialog), (QStringList{"Quit", "Separator", "About"}));
        // Removing row 0 takes out Quit and leaves Separator, About. ToggleCamera is not in the
        // list yet, so it goes last: Separator, About, ToggleCamera. The click on "hideMenu" turns
        // the stored true into false.
        selectRow(&dialog, 0);
        click(&dialog, "remove");
        addItem(&dialog, Item::ToggleCamera);
        click(&dialog, "hideMenu");
        pressOk(&dialog);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(shown, (Settings::MenuItems{Item::Quit, Item::Separator, Item::About}));
    QVERIFY(hideShown);
    // Not normalised here: the leading separator stays until the store.
    QCOMPARE(dialog.menuItems(), (Settings::MenuItems{Item::Separator, Item::About, Item::ToggleCamera}));
    QVERIFY(!dialog.hideMenuAutomatically());

    // Cancel drops the edits, and the next exec() shows the accepted copy again.
    dialogtest::run(&dialog, [&] {
        addItem(&dialog, Item::Quit);
        click(&dialog, "hideMenu");
        pressCancel(&dialog);
    });
    QCOMPARE(dialog.menuItems(), (Settings::MenuItems{Item::Separator, Item::About, Item::ToggleCamera}));
    QVERIFY(!dialog.hideMenuAutomatically());
    // An unchanged menuItems() shows only that the copy survived. This third opening shows that
    // the rows are filled from it again and the cancelled Quit is gone.
    dialogtest::run(&dialog, [&] {
        shown = rows(&dialog);
        pressCancel(&dialog);
    });
    QCOMPARE(shown, (Settings::MenuItems{Item::Separator, Item::About, Item::ToggleCamera}));
}

void TestMenuDialog::addingItems_data()
{
    QTest::addColumn<Settings::MenuItems>("start");
    QTest::addColumn<Settings::MenuItems>("added");
    QTest::addColumn<Settings::MenuItems>("result");
    QTest::addColumn<int>("currentRow");

    QTest::newRow("new item goes last") << Settings::MenuItems{Item::Quit} << Settings::MenuItems{Item::About}
                                        << Settings::MenuItems{Item::Quit, Item::About} << 1;
    // TakeSnapshot already stands in row 1, so the list keeps its three rows and row 1 becomes
    // current.
    QTest::newRow("existing item is only selected")
        << Settings::MenuItems{Item::ToggleCamera, Item::TakeSnapshot, Item::Quit}
        << Settings::MenuItems{Item::TakeSnapshot}
        << Settings::MenuItems{Item::ToggleCamera, Item::TakeSnapshot, Item::Quit} << 1;
    // Separators are exempt from the one-of-each rule: with Quit in row 0 they land in rows 1 and
    // 2, and the last one added is current.
    QTest::newRow("separators any number of times")
        << Settings::MenuItems{Item::Quit} << Settings::MenuItems{Item::Separator, Item::Separator}
        << Settings::MenuItems{Item::Quit, Item::Separator, Item::Separator} << 2;
    QTest::newRow("into an empty list") << Settings::MenuItems{} << Settings::MenuItems{Item::Settings}
                                        << Settings::MenuItems{Item::Settings} << 0;
}

void TestMenuDialog::addingItems()
{
    QFETCH(Settings::MenuItems, start);
    QFETCH(Settings::MenuItems, added);
    QFETCH(Settings::MenuItems, result);
    QFETCH(int, currentRow);

    MenuDialog dialog;
    dialog.setMenuItems(start);
    // No case expects -1, so an action that stops early cannot pass as a valid row.
    int current = -1;
    dialogtest::run(&dialog, [&] {
        for (Item item : added)
            addItem(&dialog, item);
        current = list(&dialog)->currentRow();
        pressOk(&dialog);
    });
    QCOMPARE(dialog.menuItems(), result);
    QCOMPARE(current, currentRow);
}

// Separators fill the list because they may repeat; the other items could not reach the limit.
// Nineteen rows and one more make 20, which the test expects to equal kMaxItems. The "add" button
// has to follow the count both ways, off at the limit and on again after a removal.
void TestMenuDialog::rowLimit()
{
    MenuDialog dialog;
    Settings::MenuItems nineteen;
    for (int i = 0; i < 19; ++i)
        nineteen << Item::Separator;
    dialog.setMenuItems(nineteen);
    dialogtest::run(&dialog, [&] {
        QVERIFY(enabled(&dialog, "add"));
        addItem(&dialog, Item::Separator);
        QCOMPARE(list(&dialog)->count(), MenuDialog::kMaxItems);
        QVERIFY(!enabled(&dialog, "add"));
        // Invoked past the disabled button, it still adds nothing.
        dialog.add();
        QCOMPARE(list(&dialog)->count(), MenuDialog::kMaxItems);

        selectRow(&dialog, 5);
        click(&dialog, "remove");
        QCOMPARE(list(&dialog)->count(), 19);
        QVERIFY(enabled(&dialog, "add"));
        pressOk(&dialog);
    });
    QCOMPARE(dialog.menuItems().size(), 19);

    // A full list given to the dialog opens with "add" disabled.
    dialog.setMenuItems(nineteen + Settings::MenuItems{Item::Quit});
    // Starts as the opposite of what is expected, so the check fails if the action never gets to
    // read the button.
    bool addEnabled = true;
    dialogtest::run(&dialog, [&] {
        addEnabled = enabled(&dialog, "add");
        pressCancel(&dialog);
    });
    QVERIFY(!addEnabled);
}

void TestMenuDialog::moving_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<Settings::MenuItems>("result");
    QTest::addColumn<int>("currentRow");

    // The same three items in the same order as the list that moving() sets up; change both
    // together. Moving row 1 up turns a, b, c into b, a, c with row 0 current.
    const Item a = Item::ToggleCamera, b = Item::TakeSnapshot, c = Item::Quit;
    QTest::newRow("up") << 1 << QByteArray("moveUp") << Settings::MenuItems{b, a, c} << 0;
    QTest::newRow("down") << 1 << QByteArray("moveDown") << Settings::MenuItems{a, c, b} << 2;
    // click() demands an enabled button, so the two end cases also state that the move buttons
    // stay enabled on the first and last row and that a press there changes nothing.
    QTest::newRow("first stays first") << 0 << QByteArray("moveUp") << Settings::MenuItems{a, b, c} << 0;
    QTest::newRow("last stays last") << 2 << QByteArray("moveDown") << Settings::MenuItems{a, b, c} << 2;
}

void TestMenuDialog::moving()
{
    QFETCH(int, row);
    QFETCH(QByteArray, button);
    QFETCH(Settings::MenuItems, result);
    QFETCH(int, currentRow);

    MenuDialog dialog;
    dialog.setMenuItems({Item::ToggleCamera, Item::TakeSnapshot, Item::Quit});
    int current = -1;
    dialogtest::run(&dialog, [&] {
        selectRow(&dialog, row);
        click(&dialog, button.constData());
        current = list(&dialog)->currentRow();
        // Current row and selection are separate things in Qt. The moved row has to keep both,
        // since the row buttons are enabled by the selection.
        QVERIFY(list(&dialog)->item(current)->isSelected());
        pressOk(&dialog);
    });
    QCOMPARE(dialog.menuItems(), result);
    QCOMPARE(current, currentRow);
}

void TestMenuDialog::selectionEnablesRowButtons()
{
    MenuDialog dialog;
    dialog.setMenuItems({Item::ToggleCamera, Item::Quit});
    dialogtest::run(&dialog, [&] {
        for (const char *name : {"remove", "moveUp", "moveDown"})
            QVERIFY2(!enabled(&dialog, name), name);
        selectRow(&dialog, 1);
        for (const char *name : {"remove", "moveUp", "moveDown"})
            QVERIFY2(enabled(&dialog, name), name);
        click(&dialog, "remove");
        // clearSelection() leaves the current item in place, so the checks after it prove that the
        // buttons follow the selection and not the current row.
        list(&dialog)->clearSelection();
        for (const char *name : {"remove", "moveUp", "moveDown"})
            QVERIFY2(!enabled(&dialog, name), name);
        pressCancel(&dialog);
    });
}

void TestMenuDialog::resetThenCancelKeepsList()
{
    MenuDialog dialog;
    dialog.setMenuItems({Item::Quit});
    dialog.setHideMenuAutomatically(true);
    QStringList shown;
    bool hideShown = true;
    auto pressReset = [&] {
        for (QAbstractButton *button : dialog.findChild<QDialogButtonBox *>("btns")->buttons()) {
            if (button->text() == "Reset")
                QTest::mouseClick(button, Qt::LeftButton);
        }
    };
    dialogtest::run(&dialog, [&] {
        pressReset();
        shown = rowTexts(&dialog);
        hideShown = dialog.findChild<QCheckBox *>("hideMenu")->isChecked();
        pressCancel(&dialog);
    });
    // "Reset" fills only the controls: the defaults were on the screen, yet after Cancel the
    // dialog's own copy is still the one set above.
    QCOMPARE(shown, kDefaultTexts);
    QVERIFY(!hideShown);
    QCOMPARE(dialog.menuItems(), Settings::MenuItems{Item::Quit});
    QVERIFY(dialog.hideMenuAutomatically());

    // The defaults come without reading the store: a stored list does not show.
    Settings().setMenuItems({Item::About});
    dialogtest::run(&dialog, [&] {
        pressReset();
        shown = rowTexts(&dialog);
        pressOk(&dialog);
    });
    QCOMPARE(shown, kDefaultTexts);
    // The store holds only About at this point, so equality shows that menuItems(true) gives the
    // built-in defaults and not the stored list.
    QCOMPARE(dialog.menuItems(), Settings().menuItems(true));
    QVERIFY(!dialog.hideMenuAutomatically());
}

int main(int argc, char *argv[])
{
    // The application's name is set before any test runs, as Qt builds application-specific paths
    // from it. The result of qExec() is the number of failed tests, so zero tells the caller that
    // all passed.
    QApplication app(argc, argv);
    app.setApplicationName("Lumivane");
    TestMenuDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_menudialog.moc"
