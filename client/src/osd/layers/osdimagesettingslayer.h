#pragma once

#include "osd/osdlayer.h"
#include "utils/glimage.h"

#include <array>

/// The picture settings bar: five sliders ("Hue", "Saturation", "Brightness"
/// on the left; "Contrast", "Sharpness" on the right) on a translucent panel
/// along the bottom, with close and defaults buttons at its top-right corner.
/// Dragging a block reports its value (0…1) at once, on every step.
class OsdImageSettingsLayer : public OsdLayer
{
    Q_OBJECT

public:
    enum Parameter { Hue = 0, Saturation = 1, Brightness = 2, Contrast = 3, Sharpness = 4 };
    enum ItemId { CloseItem = 5, DefaultsItem = 6 };

    explicit OsdImageSettingsLayer(QObject *parent = nullptr);

    void setValues(double hue, double saturation, double brightness, double contrast, double sharpness);
    double value(int param) const { return param >= 0 && param < 5 ? m_values[param] : 0.0; }

    /// Places a slider's block for `value` on the track of a row.
    void moveSliderBlock(int param, double value, int labelWidth, int groupX, int rowY);

    int trackLength() const { return m_trackLength; }
    int panelHeight() const { return m_panelHeight; }
    /// Where a slider's track starts (value 0), in widget coordinates.
    QPoint trackStart(int param) const;

signals:
    void parameterChanged(int param, double value);
    void closeClicked();
    void defaultsClicked();

protected:
    void prepareLayer() override;
    void releaseLayer() override;
    void resizeLayer(const QSize &size) override;
    void paintLayer(QPainter *painter) override;
    void itemDragged(OsdItem *item, const QPoint &origin, const QPoint &delta) override;
    void itemClicked(OsdItem *item) override;

private:
    /// The label width and the top-left corner of the parameter's group, and its row's y.
    void rowGeometry(int param, int *labelWidth, int *groupX, int *rowY) const;

    std::array<gl::Image, 5> m_labels;
    gl::Image m_trackCap;
    gl::Image m_track;
    int m_leftLabelWidth = 0;
    int m_rightLabelWidth = 0;
    int m_rowHeight = 0;
    int m_leftX = 0;
    int m_leftY = 0;
    int m_rightX = 0;
    int m_rightY = 0;
    int m_blockWidth = 0;
    int m_blockHeight = 0;
    int m_trackLength = 0;
    int m_panelHeight = 0;
    std::array<double, 5> m_values{};
    int m_groupGap = 24;
    int m_rowGap = 8;
    int m_labelGap = 16;
};
