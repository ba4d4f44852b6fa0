#include "osd/layers/osdmainmenulayer.h"

#include "common/assert.h"
#include "osd/osdcommand.h"
#include "osd/osdcontrolitem.h"
#include "osd/osdpanelframe.h"
#include "osd/osdsettings.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

OsdMainMenuLayer::OsdMainMenuLayer(QObject *parent) : OsdLayer(parent), m_menuItems(Settings::defaultMenuItems())
{
    const std::vector<OsdCommand> &commands = OsdCommand::all();
    for (int id = 0; id < int(commands.size()); ++id) {
        const OsdCommand &command = commands[size_t(id)];
        addItem(new OsdControlItem(id, command.picturePath(), command.text()));
    }
    updateGeometry();
}

void OsdMainMenuLayer::setMenuItems(const Settings::MenuItems &items)
{
    if (items == m_menuItems)
        return;
    m_menuItems = items;
    updateGeometry();
}

void OsdMainMenuLayer::setOn(Settings::MenuItem entry, bool on)
{
    if (on == isOn(entry))
        return;
    if (on)
        m_on.append(entry);
    else
        m_on.removeAll(entry);
    updateGeometry();
}

void OsdMainMenuLayer::setLabel(Settings::MenuItem entry, OsdCommand::Shown state, const QString &text)
{
    auto *button = static_cast<OsdControlItem *>(item(OsdCommand::indexFor(entry, state)));
    if (!button || text == button->label())
        return;
    const QSize before = button->size();
    button->setLabel(text);
    if (button->size() != before)
        updateGeometry(); // the buttons after it move
}

void OsdMainMenuLayer::setLeadingSpace(int width)
{
    // A negative width counts as no leading space.
    width = std::max(width, 0);
    if (width == m_leadingSpace)
        return;
    m_leadingSpace = width;
    updateGeometry();
}

void OsdMainMenuLayer::resizeLayer(const QSize &)
{
    updateGeometry();
}

void OsdMainMenuLayer::updateGeometry()
{
    const QSize layerSize = size();
    const int w = layerSize.width();
    const int h = layerSize.height();
    const int m = settings().value(OsdSettings::Margin);
    const int g = settings().value(OsdSettings::ItemSpacing);

    for (OsdItem *entry : items()) {
        if (entry->isVisible())
            entry->setVisible(false);
    }

    // The row: buttons, and null for each flexible gap (an unknown entry too).
    QList<OsdItem *> row;
    for (Settings::MenuItem menuItem : qAsConst(m_menuItems)) {
        int id = -1;
        if (menuItem != Settings::MenuItem::Separator) {
            id = OsdCommand::indexFor(menuItem, isOn(menuItem) ? OsdCommand::WhenOn : OsdCommand::WhenOff);
            if (id < 0)
                qDebug() << "OsdMainMenuLayer: Unknown menu item:" << int(menuItem);
        }
        OsdItem *button = id >= 0 ? item(id) : nullptr;
        if (button)
            button->setVisible(true);
        row.append(button);
    }

    int buttons = 0;
    int gaps = 0;
    int total = 0;
    int tallest = 0;
    for (const OsdItem *entry : qAsConst(row)) {
        if (!entry) {
            ++gaps;
            continue;
        }
        ++buttons;
        total += entry->width();
        tallest = std::max(tallest, entry->height());
    }
    if (buttons == 0) {
        m_panelHeight = 0;
        update();
        return;
    }
    for (int i = 1; i < row.size(); ++i) {
        if (row.at(i - 1) && row.at(i))
            total += g;
    }

    const int free = w - 2 * m - m_leadingSpace - total;
    const int gapWidth = gaps > 0 ? qRound(double(free) / gaps) : 0;
    int x = m + m_leadingSpace;
    for (int i = 0; i < row.size(); ++i) {
        OsdItem *entry = row.at(i);
        if (!entry) {
            x += gapWidth;
            continue;
        }
        // Centred vertically in the bar.
        const int y = (tallest + 2 * m - entry->height()) / 2 + h - tallest - 2 * m;
        entry->setPos(QPoint(x, y));
        x += entry->width();
        if (i + 1 < row.size() && row.at(i + 1))
            x += g;
    }
    m_panelHeight = tallest + 2 * m;
    update();
}

void OsdMainMenuLayer::paintLayer(QPainter *painter)
{
    OsdPanelFrame *frame = panelFrame();
    if (m_panelHeight <= 0 || !frame)
        return;
    const QSize layerSize = size();
    frame->draw(0, layerSize.height() - m_panelHeight, layerSize.width(), m_panelHeight, painter);
}

void OsdMainMenuLayer::itemClicked(OsdItem *item)
{
    const std::vector<OsdCommand> &commands = OsdCommand::all();
    const int id = item->id();
    if (id < 0 || id >= int(commands.size()))
        return;
    const OsdCommand &command = commands[size_t(id)];
    if (command.lockInterval > 0) {
        // Every button of the entry: the one that takes this one's place
        // when the state turns must not take the second click of a double click.
        const Settings::MenuItem entry = command.entry;
        for (int other = 0; other < int(commands.size()); ++other) {
            if (commands[size_t(other)].entry == entry)
                this->item(other)->setState(OsdItem::Disabled);
        }
        QTimer::singleShot(command.lockInterval, this, [this, entry] { unlockButtons(entry); });
    }
    if (command.flipsOnClick)
        setOn(command.entry, command.shown == OsdCommand::WhenOff);
    emit commandClicked(id);
}

void OsdMainMenuLayer::unlockButtons(Settings::MenuItem entry)
{
    const std::vector<OsdCommand> &commands = OsdCommand::all();
    for (int id = 0; id < int(commands.size()); ++id) {
        OsdItem *button = item(id);
        LV_ASSERT(button);
        if (commands[size_t(id)].entry == entry && button->state() != OsdItem::Normal)
            button->setState(OsdItem::Normal);
    }
}
