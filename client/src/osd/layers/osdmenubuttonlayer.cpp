/*
 * Offers one picture button with id 0 and reports a click on it as clicked().
 */
#include "osd/layers/osdmenubuttonlayer.h"

#include "osd/osdcontrolitem.h"
#include "osd/osdsettings.h"

OsdMenuButtonLayer::OsdMenuButtonLayer(QObject *parent) : OsdLayer(parent)
{
    addItem(new OsdControlItem(0, QStringLiteral(":/osd/menu.png"), tr("Menu")));
}

void OsdMenuButtonLayer::resizeLayer(const QSize &size)
{
    OsdItem *button = item(0);
    if (!button)
        return;
    const int m = settings().value(OsdSettings::Margin);
    // With margin 10, a button 40 high in a layer 600 high gets y = 550.
    button->setPos(QPoint(m, size.height() - button->height() - m));
}

void OsdMenuButtonLayer::itemClicked(OsdItem *item)
{
    if (item->id() == 0)
        emit clicked();
}
