#pragma once

#include "osd/osdlayer.h"
#include "utils/glimage.h"

/// The current camera's name, kept in the top-left corner.
class OsdCameraStatusLayer : public OsdLayer
{
    Q_OBJECT

public:
    explicit OsdCameraStatusLayer(QObject *parent = nullptr);

    gl::Image cameraName() const { return m_cameraName; }

public slots:
    void updateCameraName();

protected:
    void releaseLayer() override;
    void paintLayer(QPainter *painter) override;

private:
    gl::Image m_cameraName;
};
