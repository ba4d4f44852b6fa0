#pragma once

#include "osd/osdlayer.h"

/// The "Menu" button in the bottom-left corner; a click toggles the main menu.
class OsdMenuButtonLayer : public OsdLayer
{
    Q_OBJECT

public:
    explicit OsdMenuButtonLayer(QObject *parent = nullptr);

signals:
    void clicked();

protected:
    void resizeLayer(const QSize &size) override;
    void itemClicked(OsdItem *item) override;
};
