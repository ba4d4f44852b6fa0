/*
 * Draws the current camera's name from a picture made in advance: updateCameraName() renders it
 * and asks for a repaint, and paintLayer() only draws what is stored.
 */
#include "osd/layers/osdcamerastatuslayer.h"

#include "application.h"
#include "cameramanager.h"
#include "common/assert.h"
#include "osd/osdsettings.h"
#include "osd/osdtextrenderer.h"
#include "settings.h"

OsdCameraStatusLayer::OsdCameraStatusLayer(QObject *parent) : OsdLayer(parent)
{}

// Painting never refreshes the picture, so this has to run again after the camera or its name
// changes. The name is escaped so that one such as "A<B" is shown literally and not read as
// markup.
void OsdCameraStatusLayer::updateCameraName()
{
    makeCurrent();
    Application *app = Application::app();
    LV_ASSERT(app && app->cameraManager());
    const int index = app->cameraManager()->currentCameraIndex();
    OsdTextRenderer *renderer = textRenderer();
    if (index == -1 || !renderer)
        m_cameraName = gl::Image();
    else
        m_cameraName = renderer->image(Settings().cameraName(index).toHtmlEscaped());
    update();
}

void OsdCameraStatusLayer::releaseLayer()
{
    m_cameraName = gl::Image();
}

void OsdCameraStatusLayer::paintLayer(QPainter *painter)
{
    if (m_cameraName.isNull())
        return;
    const int m = settings().value(OsdSettings::Margin);
    m_cameraName.draw(m, m, m_cameraName.width(), m_cameraName.height(), painter);
}
