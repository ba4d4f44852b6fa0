#pragma once

#include "osd/osdlayer.h"
#include "utils/glimage.h"

class CameraManager;

/// The current camera's name, kept in the top-left corner.
class OsdCameraStatusLayer : public OsdLayer
{
    Q_OBJECT

public:
    /// `cameras` tells which camera is current; it outlives the layer.
    explicit OsdCameraStatusLayer(CameraManager *cameras, QObject *parent = nullptr);

    gl::Image cameraName() const { return m_cameraName; }

public slots:
    void updateCameraName();

protected:
    void releaseLayer() override;
    void paintLayer(QPainter *painter) override;

private:
    CameraManager *m_cameras;
    gl::Image m_cameraName;
};
