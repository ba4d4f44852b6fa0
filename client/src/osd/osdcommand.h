#pragma once

// The on-screen main menu's commands: the one table a menu button is added to.

#include "settings.h"

#include <QString>

#include <vector>

/// One button of the on-screen main menu: a row of the table in osdcommand.cpp.
/// The main menu layer makes its buttons from the table, the menu dialog lists
/// its entries' texts, and the main window runs a clicked button's handler.
struct OsdCommand
{
    /// When the button stands for its menu entry. An entry with two states has
    /// a button for each, and the main menu shows the one of the entry's state:
    /// the window mode (on: fullscreen; a button shows in the mode it leaves),
    /// recording (on: a recording runs), the sound (on: heard).
    enum Shown { Always, WhenOff, WhenOn };
    /// How the handler runs. Queued waits until the display has finished with
    /// the click: for handlers that change the window or open a dialog.
    enum Invocation { Direct, Queued };

    Settings::MenuItem entry; ///< the menu entry, as stored and listed in the menu dialog
    const char *caption;      ///< in QT_TRANSLATE_NOOP("OsdCommand", …); text() translates it
    const char *picture;      ///< "name": ":/osd/name.png", drawn from common/res/svg/osd/name.svg
    const char *handler;      ///< the main window's slot without arguments, e.g. "snapshotClicked"
    Invocation invocation = Direct;
    Shown shown = Always;
    int lockInterval = 0; ///< milliseconds the button stays disabled after a click; 0: never
    /// A click turns the entry's state over before the handler runs (the window
    /// mode); otherwise the state follows what the handler did.
    bool flipsOnClick = false;

    /// The caption, translated: the button's tooltip and its row in the menu dialog.
    QString text() const;
    /// The picture's resource path.
    QString picturePath() const;

    /// Every button in table order; a button's item id in the main menu layer
    /// is its index here.
    static const std::vector<OsdCommand> &all();
    /// The index of the button that stands for `entry` in the state `state`
    /// (WhenOff or WhenOn; an entry of one button has it in both); -1 when
    /// there is none.
    static int indexFor(Settings::MenuItem entry, Shown state = WhenOff);
    /// What the menu dialog lists for `entry`; empty for a value outside the list.
    static QString entryText(Settings::MenuItem entry);
};
