#pragma once

#include "osd/osdlayer.h"
#include "settings.h"

/// The main menu: a translucent bar along the bottom with one button per
/// command of OsdCommand::all() (the button's item id is the command's index),
/// those of the entries the user chose, in that order; separators share out
/// the free width. A click emits commandClicked().
class OsdMainMenuLayer : public OsdLayer
{
    Q_OBJECT

public:
    explicit OsdMainMenuLayer(QObject *parent = nullptr);

    Settings::MenuItems menuItems() const { return m_menuItems; }
    void setMenuItems(const Settings::MenuItems &items);
    bool isFullscreen() const { return m_fullscreen; }
    /// Chooses which window-mode button stands for the window-mode entry.
    void setFullscreen(bool fullscreen);
    /// Room kept free at the bar's left end, before the first button (for the
    /// "Menu" button, which sits there when the bar is opened from it).
    int leadingSpace() const { return m_leadingSpace; }
    void setLeadingSpace(int width);
    /// The bar's height; 0 when no button is shown.
    int panelHeight() const { return m_panelHeight; }

signals:
    /// A button was clicked: `command` is its index in OsdCommand::all(). A
    /// window-mode button has already turned into the other one.
    void commandClicked(int command);

protected:
    void resizeLayer(const QSize &size) override;
    void itemClicked(OsdItem *item) override;
    void paintLayer(QPainter *painter) override;

private:
    void updateGeometry();
    /// Ends a button's lock after a click.
    void unlockButton(int id);

    Settings::MenuItems m_menuItems;
    int m_panelHeight = 0;
    bool m_fullscreen = false;
    int m_leadingSpace = 0;
};
