#pragma once

#include "osd/gltextrenderer.h"

#include <QPoint>

/// The on-screen display's texts: white bold type with a soft black halo, so
/// they read over any picture.
class OsdTextRenderer : public gl::TextRenderer
{
public:
    OsdTextRenderer(const QFont &font, const QColor &colour, int cacheSize);

protected:
    void postProcess(QImage &image) override;

private:
    QColor m_shadowColour;
    QPoint m_shadowOffset;
    int m_shadowRadius;
};
