#include "osd/layers/osdcamerastatuslayer.h"

#include "cameramanager.h"
#include "common/assert.h"
#include "osd/osdsettings.h"
#include "osd/osdtextrenderer.h"
#include "settings.h"

OsdCameraStatusLayer::OsdCameraStatusLayer(CameraManager *cameras, QObject *parent)
    : OsdLayer(parent)
    , m_cameras(cameras)
{
    LV_ASSERT(m_cameras);
}

void OsdCameraStatusLayer::updateCameraName()
{
    makeCurrent();
    const int index = m_cameras->currentCameraIndex();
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
