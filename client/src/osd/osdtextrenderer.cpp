/*
 * Puts a shadow behind a text image, with its colour, offset and radius read from the global
 * settings once, at construction.
 */
#include "osd/osdtextrenderer.h"

#include "osd/osdsettings.h"
#include "utils/imageutils.h"

OsdTextRenderer::OsdTextRenderer(const QFont &font, const QColor &colour, int cacheSize)
    : gl::TextRenderer(font, colour, cacheSize)
    , m_shadowColour(OsdSettings::global().value(OsdSettings::TextShadowColor))
    , m_shadowOffset(OsdSettings::global().value(OsdSettings::TextShadowOffset))
    , m_shadowRadius(OsdSettings::global().value(OsdSettings::TextShadowRadius))
{}

void OsdTextRenderer::postProcess(QImage &image)
{
    // A null image has no pixels to shade and stays null.
    if (!image.isNull())
        image = utils::dropShadow(image, m_shadowColour, m_shadowRadius, m_shadowOffset, true);
}
