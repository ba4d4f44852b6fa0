/*
 * Shows a row of command buttons and turns clicks on them into signals. The constructor creates
 * the buttons once; after that updateGeometry() decides which are visible and where they stand. It
 * runs again when the item list, the window mode, the leading space or the layer's size changes.
 * It also sets m_panelHeight, from which paintLayer() draws the frame, so buttons and background
 * stay in step.
 */
#include "osd/layers/osdmainmenulayer.h"

#include "common/assert.h"
#include "osd/osdcontrolitem.h"
#include "osd/osdpanelframe.h"
#include "osd/osdsettings.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

OsdMainMenuLayer::OsdMainMenuLayer(QObject *parent) : OsdLayer(parent), m_menuItems(Settings::defaultMenuItems())
{
    addItem(new OsdControlItem(CameraItem, QStringLiteral(":/osd/screens.png"), tr("Toggle camera")));
    addItem(new OsdControlItem(SnapshotItem, QStringLiteral(":/osd/camera.png"), tr("Take snapshot")));
    addItem(new OsdControlItem(ImageSettingsItem, QStringLiteral(":/osd/contrast.png"), tr("Image settings")));
    addItem(new OsdControlItem(FullscreenItem, QStringLiteral(":/osd/fullscreen.png"), tr("Fullscreen mode")));
    addItem(new OsdControlItem(WindowedItem, QStringLiteral(":/osd/windowed.png"), tr("Windowed mode")));
    addItem(new OsdControlItem(SettingsItem, QStringLiteral(":/osd/gears.png"), tr("Settings")));
    addItem(new OsdControlItem(AboutItem, QStringLiteral(":/osd/about.png"), tr("About")));
    addItem(new OsdControlItem(QuitItem, QStringLiteral(":/osd/power.png"), tr("Quit")));
    updateGeometry();
}

void OsdMainMenuLayer::setMenuItems(const Settings::MenuItems &items)
{
    if (items == m_menuItems)
        return;
    m_menuItems = items;
    updateGeometry();
}

void OsdMainMenuLayer::setFullscreen(bool fullscreen)
{
    m_fullscreen = fullscreen;
    updateGeometry();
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

    // Hiding everything first removes buttons whose command has left the list, and the window-mode
    // button that no longer applies.
    for (OsdItem *entry : items()) {
        if (entry->isVisible())
            entry->setVisible(false);
    }

    // The row: buttons, and null for each flexible gap.
    QList<OsdItem *> row;
    for (Settings::MenuItem menuItem : qAsConst(m_menuItems)) {
        // The id stays -1 for separators and unknown values, so both become flexible gaps.
        int id = -1;
        switch (menuItem) {
        case Settings::MenuItem::ToggleCamera: id = CameraItem; break;
        case Settings::MenuItem::TakeSnapshot: id = SnapshotItem; break;
        case Settings::MenuItem::ImageSettings: id = ImageSettingsItem; break;
        case Settings::MenuItem::WindowMode: id = m_fullscreen ? WindowedItem : FullscreenItem; break;
        case Settings::MenuItem::Settings: id = SettingsItem; break;
        case Settings::MenuItem::About: id = AboutItem; break;
        case Settings::MenuItem::Quit: id = QuitItem; break;
        case Settings::MenuItem::Separator: break;
        default: qDebug() << "OsdMainMenuLayer: Unknown menu item:" << int(menuItem); break;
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
    // A menu without buttons gets no height, and paintLayer() then leaves out the frame.
    if (buttons == 0) {
        m_panelHeight = 0;
        update();
        return;
    }
    // Fixed spacing counts only between two adjacent buttons, as a flexible gap brings its own
    // width. The placing loop below follows the same rule; the two must agree for the row to end
    // at the right margin.
    for (int i = 1; i < row.size(); ++i) {
        if (row.at(i - 1) && row.at(i))
            total += g;
    }

    // For example, take w = 800, m = 10, g = 8, no leading space and the row A, B, gap, C with
    // buttons 40 wide. Then total is 128 and free is 652, and the buttons land at 10, 58 and 750,
    // so C ends at 790, one margin from the edge.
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
        // With tallest = 40 and m = 10 the bar is 60 high; a button 30 high gets y = h - 45, which
        // leaves 15 above and below it.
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
    switch (item->id()) {
    case CameraItem: emit cameraClicked(); break;
    case SnapshotItem:
        // At most one snapshot a second from the menu.
        item->setState(OsdItem::Disabled);
        // Started before the signal, so the lock runs from the click and not from the end of the
        // slots' work. With this layer as its context, the call is dropped if the layer is
        // destroyed first.
        QTimer::singleShot(kSnapshotLockInterval, this, &OsdMainMenuLayer::enableSnapshotButton);
        emit snapshotClicked();
        break;
    case ImageSettingsItem: emit imageSettingsClicked(); break;
    case FullscreenItem:
        // The mode changes before the signal, so slots already see the new isFullscreen() and the
        // opposite button is in place. A later setFullscreen() can still set it to the window's
        // real mode.
        m_fullscreen = true;
        updateGeometry();
        emit fullscreenClicked();
        break;
    case WindowedItem:
        m_fullscreen = false;
        updateGeometry();
        emit windowedClicked();
        break;
    case SettingsItem: emit settingsClicked(); break;
    case AboutItem: emit aboutClicked(); break;
    case QuitItem: emit quitClicked(); break;
    default: break;
    }
}

void OsdMainMenuLayer::enableSnapshotButton()
{
    OsdItem *button = item(SnapshotItem);
    LV_ASSERT(button);
    if (button->state() != OsdItem::Normal)
        button->setState(OsdItem::Normal);
}
