#pragma once

#include "osd/osdcommand.h"
#include "osd/osdlayer.h"
#include "settings.h"

/// The main menu: a translucent bar along the bottom with one button per
/// command of OsdCommand::all() (the button's item id is the command's index),
/// those of the entries the user chose, in that order; separators share out
/// the free width. An entry with two states (OsdCommand::Shown) shows the
/// button of its state. A click emits commandClicked().
class OsdMainMenuLayer : public OsdLayer
{
    Q_OBJECT

public:
    explicit OsdMainMenuLayer(QObject *parent = nullptr);

    Settings::MenuItems menuItems() const { return m_menuItems; }
    void setMenuItems(const Settings::MenuItems &items);
    /// An entry's state: the window mode is on in fullscreen, recording while
    /// a recording runs, the sound while it is heard. Off until set.
    bool isOn(Settings::MenuItem entry) const { return m_on.contains(entry); }
    void setOn(Settings::MenuItem entry, bool on);
    /// The label beside the entry's button of state `state` (the recording's
    /// running time); empty: none.
    void setLabel(Settings::MenuItem entry, OsdCommand::Shown state, const QString &text);
    /// Room kept free at the bar's left end, before the first button (for the
    /// "Menu" button, which sits there when the bar is opened from it).
    int leadingSpace() const { return m_leadingSpace; }
    void setLeadingSpace(int width);
    /// The bar's height; 0 when no button is shown.
    int panelHeight() const { return m_panelHeight; }

signals:
    /// A button was clicked: `command` is its index in OsdCommand::all(). A
    /// button that turns its entry over (the window mode) has already turned
    /// into the other one.
    void commandClicked(int command);

protected:
    void resizeLayer(const QSize &size) override;
    void itemClicked(OsdItem *item) override;
    void paintLayer(QPainter *painter) override;

private:
    void updateGeometry();
    /// Ends the lock of an entry's buttons after a click.
    void unlockButtons(Settings::MenuItem entry);

    Settings::MenuItems m_menuItems;
    Settings::MenuItems m_on; // the entries that are on
    int m_panelHeight = 0;
    int m_leadingSpace = 0;
};
