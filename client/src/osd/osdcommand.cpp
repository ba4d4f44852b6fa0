// The on-screen main menu's commands: the one table a menu button is added to.
#include "osd/osdcommand.h"

#include <QCoreApplication>

namespace {

using Item = Settings::MenuItem;

/// Menu entries that are not one button, as the menu dialog lists them.
const struct
{
    Item entry;
    const char *text;
} kEntryTexts[] = {
    {Item::WindowMode, QT_TRANSLATE_NOOP("OsdCommand", "Toggle window mode")},
    {Item::Record, QT_TRANSLATE_NOOP("OsdCommand", "Recording")},
    {Item::Sound, QT_TRANSLATE_NOOP("OsdCommand", "Sound")},
    {Item::Separator, QT_TRANSLATE_NOOP("OsdCommand", "Separator")},
};

QString translated(const char *text)
{
    return QCoreApplication::translate("OsdCommand", text);
}

} // namespace

QString OsdCommand::text() const
{
    return translated(caption);
}

QString OsdCommand::picturePath() const
{
    return QStringLiteral(":/osd/%1.png").arg(QLatin1String(picture));
}

const std::vector<OsdCommand> &OsdCommand::all()
{
    // The main menu's buttons; a row's index is its button's item id. A new
    // button is:
    //  1. a value of Settings::MenuItem (its name is what the settings file stores;
    //     add it to Settings::defaultMenuItems() to show it by default),
    //  2. a row appended here: the entry, the caption (translated here, once),
    //     the picture's name, the main window's slot that runs it, and what
    //     differs from the defaults (Queued, the state it shows in, a lock
    //     after a click, a state turned over by the click),
    //  3. that slot in MainWindow,
    //  4. common/res/svg/osd/<picture>.svg; scripts/make-images.sh renders it and
    //     its pressed look and lists them in common/res/osd.qrc.
    static const std::vector<OsdCommand> commands = {
        {Item::ToggleCamera, QT_TRANSLATE_NOOP("OsdCommand", "Toggle camera"), "screens", "cameraClicked"},
        // At most one snapshot a second from the menu.
        {Item::TakeSnapshot, QT_TRANSLATE_NOOP("OsdCommand", "Take snapshot"), "camera", "snapshotClicked",
         OsdCommand::Direct, OsdCommand::Always, 1000},
        // Starting may show a message (no picture yet); the label beside the
        // stop button is the recording's running time.
        {Item::Record, QT_TRANSLATE_NOOP("OsdCommand", "Start recording"), "record", "recordClicked",
         OsdCommand::Direct, OsdCommand::WhenOff, 1000},
        {Item::Record, QT_TRANSLATE_NOOP("OsdCommand", "Stop recording"), "record-stop", "recordClicked",
         OsdCommand::Direct, OsdCommand::WhenOn, 1000},
        {Item::ImageSettings, QT_TRANSLATE_NOOP("OsdCommand", "Image settings"), "contrast", "imageSettingsClicked"},
        {Item::Sound, QT_TRANSLATE_NOOP("OsdCommand", "Mute sound"), "sound", "soundClicked", OsdCommand::Direct,
         OsdCommand::WhenOn},
        {Item::Sound, QT_TRANSLATE_NOOP("OsdCommand", "Turn sound on"), "sound-muted", "soundClicked",
         OsdCommand::Direct, OsdCommand::WhenOff},
        {Item::WindowMode, QT_TRANSLATE_NOOP("OsdCommand", "Fullscreen mode"), "fullscreen", "fullscreenClicked",
         OsdCommand::Queued, OsdCommand::WhenOff, 0, true},
        {Item::WindowMode, QT_TRANSLATE_NOOP("OsdCommand", "Windowed mode"), "windowed", "windowedClicked",
         OsdCommand::Queued, OsdCommand::WhenOn, 0, true},
        {Item::Settings, QT_TRANSLATE_NOOP("OsdCommand", "Settings"), "gears", "settingsClicked", OsdCommand::Queued},
        {Item::About, QT_TRANSLATE_NOOP("OsdCommand", "About"), "about", "aboutClicked", OsdCommand::Queued},
        {Item::Quit, QT_TRANSLATE_NOOP("OsdCommand", "Quit"), "power", "close", OsdCommand::Queued},
    };
    return commands;
}

int OsdCommand::indexFor(Settings::MenuItem entry, Shown state)
{
    const std::vector<OsdCommand> &commands = all();
    for (int i = 0; i < int(commands.size()); ++i) {
        const OsdCommand &command = commands[size_t(i)];
        if (command.entry == entry && (command.shown == Always || command.shown == state))
            return i;
    }
    return -1;
}

QString OsdCommand::entryText(Settings::MenuItem entry)
{
    for (const auto &special : kEntryTexts) {
        if (special.entry == entry)
            return translated(special.text);
    }
    const int index = indexFor(entry);
    return index >= 0 ? all()[size_t(index)].text() : QString();
}
