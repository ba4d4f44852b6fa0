#pragma once

#include "osd/osdlayer.h"
#include "settings.h"

/// The main menu: a translucent bar along the bottom with one button per
/// command, in the order the user chose; separators share out the free width.
/// A click emits the command's signal.
class OsdMainMenuLayer : public OsdLayer
{
    Q_OBJECT

public:
    /// How long the snapshot button stays disabled after a click.
    static constexpr int kSnapshotLockInterval = 1000;

    enum ItemId {
        CameraItem = 0,
        SnapshotItem = 1,
        ImageSettingsItem = 2,
        FullscreenItem = 3,
        WindowedItem = 4,
        SettingsItem = 5,
        AboutItem = 6,
        QuitItem = 7
    };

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
    void cameraClicked();
    void snapshotClicked();
    void imageSettingsClicked();
    void fullscreenClicked();
    void windowedClicked();
    void settingsClicked();
    void aboutClicked();
    void quitClicked();

public slots:
    void enableSnapshotButton();

protected:
    void resizeLayer(const QSize &size) override;
    void itemClicked(OsdItem *item) override;
    void paintLayer(QPainter *painter) override;

private:
    void updateGeometry();

    Settings::MenuItems m_menuItems;
    int m_panelHeight = 0;
    bool m_fullscreen = false;
    int m_leadingSpace = 0;
};
