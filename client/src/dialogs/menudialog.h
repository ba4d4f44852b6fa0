#pragma once

// The on-screen menu dialog: which items the main menu shows, in which order.

#include "settings.h"

#include <QDialog>

#include <memory>

class QPushButton;

namespace Ui {
class MenuDialog;
}

/// Lets the user choose the on-screen main menu's items and their order, and
/// whether the menu hides itself. Works on an in-memory copy: exec() shows the
/// items and flag last set or accepted, OK replaces them, Cancel drops the
/// edits. Nothing is stored here; the settings dialog does that on its own OK.
class MenuDialog : public QDialog
{
    Q_OBJECT

public:
    /// The list never grows beyond this many rows.
    static constexpr int kMaxItems = 20;

    explicit MenuDialog(QWidget *parent = nullptr);
    ~MenuDialog() override;

    /// The row text of an item; empty (and logged) for a value outside the list.
    static QString menuItemText(Settings::MenuItem item);

    Settings::MenuItems menuItems() const { return m_items; }
    void setMenuItems(const Settings::MenuItems &items) { m_items = items; }
    bool hideMenuAutomatically() const { return m_hideAutomatically; }
    void setHideMenuAutomatically(bool hide) { m_hideAutomatically = hide; }

public slots:
    int exec() override;
    void accept() override;
    void add();
    void remove();
    void moveUp();
    void moveDown();
    void selectionChanged();
    void reset();

private:
    void fillList(const Settings::MenuItems &items);
    void appendRow(Settings::MenuItem item);
    void moveCurrentRow(int offset);
    void updateAddButton();

    Settings::MenuItems m_items;
    bool m_hideAutomatically = false;
    std::unique_ptr<Ui::MenuDialog> m_ui;
    QPushButton *m_resetButton = nullptr;
};
