// The on-screen menu dialog: which items the main menu shows, in which order.
#include "dialogs/menudialog.h"

#include "ui_menudialog.h"

#include "osd/osdcommand.h"

#include <QDebug>
#include <QIcon>
#include <QListWidgetItem>
#include <QMetaEnum>
#include <QPushButton>

#include <algorithm>

namespace {

/// Every menu entry, in value order.
QList<Settings::MenuItem> allItems()
{
    const QMetaEnum entries = QMetaEnum::fromType<Settings::MenuItem>();
    QList<Settings::MenuItem> items;
    for (int i = 0; i < entries.keyCount(); ++i)
        items.append(Settings::MenuItem(entries.value(i)));
    std::sort(items.begin(), items.end());
    return items;
}

// Kept as a plain int so that add() can compare rows with QVariant's == and accept() can turn the
// value back with toInt().
QVariant itemData(Settings::MenuItem item)
{
    return QVariant::fromValue(int(item));
}

} // namespace

MenuDialog::MenuDialog(QWidget *parent)
    : QDialog(parent, Qt::MSWindowsFixedSizeDialogHint)
    , m_ui(std::make_unique<Ui::MenuDialog>())
{
    m_ui->setupUi(this);
    m_ui->add->setIcon(QIcon(QStringLiteral(":/icons/plus.png")));
    m_ui->remove->setIcon(QIcon(QStringLiteral(":/icons/minus.png")));
    m_ui->moveUp->setIcon(QIcon(QStringLiteral(":/icons/up.png")));
    m_ui->moveDown->setIcon(QIcon(QStringLiteral(":/icons/down.png")));
    for (Settings::MenuItem item : allItems())
        m_ui->elem->addItem(menuItemText(item), itemData(item));
    m_resetButton = m_ui->btns->addButton(tr("Reset"), QDialogButtonBox::ActionRole);

    connect(m_ui->btns, &QDialogButtonBox::accepted, this, &MenuDialog::accept);
    connect(m_ui->btns, &QDialogButtonBox::rejected, this, &MenuDialog::reject);
    connect(m_resetButton, &QPushButton::clicked, this, &MenuDialog::reset);
    connect(m_ui->list, &QListWidget::itemSelectionChanged, this, &MenuDialog::selectionChanged);
    connect(m_ui->add, &QToolButton::clicked, this, &MenuDialog::add);
    connect(m_ui->remove, &QToolButton::clicked, this, &MenuDialog::remove);
    connect(m_ui->moveUp, &QToolButton::clicked, this, &MenuDialog::moveUp);
    connect(m_ui->moveDown, &QToolButton::clicked, this, &MenuDialog::moveDown);
    selectionChanged();
}

MenuDialog::~MenuDialog() = default;

QString MenuDialog::menuItemText(Settings::MenuItem item)
{
    const QString text = OsdCommand::entryText(item);
    if (text.isEmpty())
        qDebug() << "MenuDialog: Unknown menu item:" << int(item);
    return text;
}

// Refilling the widgets on each run is what drops cancelled edits: rejecting leaves the rows as
// they were, but m_items and m_hideAutomatically still hold the last accepted state.
int MenuDialog::exec()
{
    fillList(m_items);
    m_ui->hideMenu->setChecked(m_hideAutomatically);
    return QDialog::exec();
}

// While the dialog is open the rows alone hold the order, so the list is rebuilt from them top to
// bottom and replaces m_items in one step.
void MenuDialog::accept()
{
    Settings::MenuItems items;
    for (int row = 0; row < m_ui->list->count(); ++row) {
        const QVariant data = m_ui->list->item(row)->data(Qt::UserRole);
        if (data.isValid())
            items.append(Settings::MenuItem(data.toInt()));
    }
    m_items = items;
    m_hideAutomatically = m_ui->hideMenu->isChecked();
    QDialog::accept();
}

void MenuDialog::add()
{
    const QVariant data = m_ui->elem->currentData();
    if (!data.isValid())
        return;
    const auto item = Settings::MenuItem(data.toInt());
    // An item other than the separator is added once only; asking for it again just selects the
    // row it already has. Separators may repeat.
    if (item != Settings::MenuItem::Separator) {
        for (int row = 0; row < m_ui->list->count(); ++row) {
            if (m_ui->list->item(row)->data(Qt::UserRole) == data) {
                m_ui->list->setCurrentRow(row);
                return;
            }
        }
    }
    // The limit is checked here as well as through the button's state. With 19 rows the new item
    // becomes row 19, and updateAddButton() then disables the button because the count has reached
    // 20.
    if (m_ui->list->count() < kMaxItems) {
        appendRow(item);
        m_ui->list->setCurrentRow(m_ui->list->count() - 1);
    }
    updateAddButton();
}

void MenuDialog::remove()
{
    const QList<QListWidgetItem *> selected = m_ui->list->selectedItems();
    // takeItem() hands ownership to the caller, so the item must be deleted here.
    if (!selected.isEmpty())
        delete m_ui->list->takeItem(m_ui->list->row(selected.first()));
    updateAddButton();
}

void MenuDialog::moveUp()
{
    moveCurrentRow(-1);
}

void MenuDialog::moveDown()
{
    moveCurrentRow(1);
}

// The arrows stay enabled on the first and last row too; moveCurrentRow() clamps the target there.
void MenuDialog::selectionChanged()
{
    const bool selected = !m_ui->list->selectedItems().isEmpty();
    m_ui->remove->setEnabled(selected);
    m_ui->moveUp->setEnabled(selected);
    m_ui->moveDown->setEnabled(selected);
}

// Changes the widgets only. m_items stays untouched until accept(), so Cancel still undoes a
// reset.
void MenuDialog::reset()
{
    fillList(Settings().menuItems(true));
    m_ui->hideMenu->setChecked(false);
}

void MenuDialog::fillList(const Settings::MenuItems &items)
{
    m_ui->list->clear();
    for (Settings::MenuItem item : items)
        appendRow(item);
    updateAddButton();
}

// Passing the list to the constructor appends the item and makes the list its owner.
void MenuDialog::appendRow(Settings::MenuItem item)
{
    auto *row = new QListWidgetItem(menuItemText(item), m_ui->list);
    row->setData(Qt::UserRole, itemData(item));
}

void MenuDialog::moveCurrentRow(int offset)
{
    const QList<QListWidgetItem *> selected = m_ui->list->selectedItems();
    if (selected.isEmpty())
        return;
    const int from = m_ui->list->row(selected.first());
    // The count is taken before the row is removed, so count - 1 is also the last insert position
    // afterwards. With three rows, moving row 2 down gives qBound(0, 3, 2) = 2 and the row returns
    // to its place.
    const int to = qBound(0, from + offset, m_ui->list->count() - 1);
    QListWidgetItem *row = m_ui->list->takeItem(from);
    m_ui->list->insertItem(to, row);
    // Selects the moved row again, so that repeated clicks keep moving the same item.
    m_ui->list->setCurrentItem(row);
}

// Has to run after each change in the number of rows; moving a row leaves the count alone and
// needs no call.
void MenuDialog::updateAddButton()
{
    m_ui->add->setEnabled(m_ui->list->count() < kMaxItems);
}
