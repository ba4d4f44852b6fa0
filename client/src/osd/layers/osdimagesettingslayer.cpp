/*
 * Runs five sliders and two buttons in a bar along the bottom of the layer. prepareLayer() creates
 * the items and measures the labels, and resizeLayer() turns the measurements into positions, so
 * preparation has to come first. rowGeometry() supplies the row coordinates for placing, painting
 * and dragging, which keeps a block aligned with its track. m_values holds the positions as
 * fractions of the track; setValues() changes them silently, a drag also emits parameterChanged().
 */
#include "osd/layers/osdimagesettingslayer.h"

#include "common/assert.h"
#include "osd/osdcontrolitem.h"
#include "osd/osdpanelframe.h"
#include "osd/osdsettings.h"
#include "osd/osdtextrenderer.h"
#include "utils/imageutils.h"

#include <algorithm>
#include <cmath>

OsdImageSettingsLayer::OsdImageSettingsLayer(QObject *parent) : OsdLayer(parent)
{}

void OsdImageSettingsLayer::prepareLayer()
{
    const OsdSettings &look = settings();
    addItem(new OsdControlItem(CloseItem, QStringLiteral(":/osd/close.png"), QString()));
    addItem(new OsdControlItem(DefaultsItem, QStringLiteral(":/osd/defaults.png"), QString()));
    // The parameters 0 to 4 are item ids and also indices into m_labels and m_values, so their
    // order must match the texts below and the arguments of setValues().
    for (int param = Hue; param <= Sharpness; ++param) {
        auto *block = new OsdControlItem(param);
        block->loadStateImages(QStringLiteral(":/osd/slider.png"), true, 1.0, 1.0,
                               look.value(OsdSettings::DisabledOpacity));
        addItem(block);
    }

    OsdItem *block = item(Hue);
    LV_ASSERT(block);
    m_blockWidth = block->width();
    m_blockHeight = block->height();

    const QString texts[5] = {tr("Hue"), tr("Saturation"), tr("Brightness"), tr("Contrast"), tr("Sharpness")};
    OsdTextRenderer *renderer = textRenderer();
    for (int param = Hue; param <= Sharpness; ++param)
        m_labels[param] = renderer ? renderer->renderText(texts[param], 0) : gl::Image();
    m_leftLabelWidth = std::max({m_labels[Hue].width(), m_labels[Saturation].width(), m_labels[Brightness].width()});
    m_rightLabelWidth = std::max(m_labels[Contrast].width(), m_labels[Sharpness].width());
    m_rowHeight = m_labels[Hue].height();
    // Three rows with two gaps, plus a margin above and below: rows of 20 and a margin of 10 give
    // 60 + 2 * (10 + 8) = 96.
    m_panelHeight = 3 * m_rowHeight + 2 * (look.value(OsdSettings::Margin) + m_rowGap);

    // The track: a light top line over a darker one; the ends fainter.
    const QColor light(160, 160, 160, 180);
    QImage track(1, 2, QImage::Format_ARGB32);
    track.setPixelColor(0, 0, light);
    track.setPixelColor(0, 1, light.darker(150));
    m_track = gl::Image(track);
    m_trackCap = gl::Image(utils::multiplyOpacity(track, 0.6));
}

void OsdImageSettingsLayer::releaseLayer()
{
    deleteItems();
}

void OsdImageSettingsLayer::resizeLayer(const QSize &size)
{
    const int w = size.width();
    const int h = size.height();
    const int m = settings().value(OsdSettings::Margin);

    OsdItem *close = item(CloseItem);
    LV_ASSERT(close);
    close->setPos(QPoint(w - close->width() - m, h - m_panelHeight + m));
    OsdItem *defaults = item(DefaultsItem);
    LV_ASSERT(defaults);
    defaults->setPos(QPoint(w - defaults->width() - m, h - m_panelHeight + m + close->height() + 6));

    m_trackLength = std::min(qRound(w * 0.25), 200);
    const int t = m_trackLength;
    // Centres both groups together. With w = 1000, a track of 200 and labels 80 and 70 wide,
    // m_leftX is (1000 - 432 - 80 - 24 - 70) / 2 = 197; m_rightX is then 517 and the right tracks
    // end at 803, again 197 from the edge.
    m_leftX = (w - 2 * (t + m_labelGap) - m_leftLabelWidth - m_groupGap - m_rightLabelWidth) / 2;
    m_leftY = h + (m_panelHeight - 2 * m_rowGap - 3 * m_rowHeight) / 2 - m_panelHeight;
    m_rightX = m_leftX + m_leftLabelWidth + m_labelGap + t + m_groupGap;
    // Two rows centred beside three start half a row step lower: with rows of 20 and a panel of
    // 96, m_leftY is h - 86 and m_rightY is h - 72.
    m_rightY = (m_panelHeight - 2 * m_rowHeight - m_rowGap) / 2 + h - m_panelHeight;

    for (int param = Hue; param <= Sharpness; ++param) {
        int labelWidth, groupX, rowY;
        rowGeometry(param, &labelWidth, &groupX, &rowY);
        moveSliderBlock(param, m_values[param], labelWidth, groupX, rowY);
    }
}

void OsdImageSettingsLayer::rowGeometry(int param, int *labelWidth, int *groupX, int *rowY) const
{
    const int step = m_rowHeight + m_rowGap;
    const bool left = param <= Brightness;
    *labelWidth = left ? m_leftLabelWidth : m_rightLabelWidth;
    *groupX = left ? m_leftX : m_rightX;
    *rowY = left ? m_leftY + param * step : m_rightY + (param - Contrast) * step;
}

QPoint OsdImageSettingsLayer::trackStart(int param) const
{
    int labelWidth, groupX, rowY;
    rowGeometry(param, &labelWidth, &groupX, &rowY);
    return QPoint(groupX + labelWidth + m_labelGap, rowY + (m_rowHeight - 2) / 2);
}

void OsdImageSettingsLayer::moveSliderBlock(int param, double value, int labelWidth, int groupX, int rowY)
{
    OsdItem *block = item(param);
    LV_ASSERT(block);
    const int start = groupX + labelWidth + m_labelGap;
    // The value marks the block's centre, so half its width is subtracted: start 100, track 200,
    // value 0.25 and width 10 give x = 145.
    const int x = int(start + m_trackLength * value - m_blockWidth / 2);
    const int y = m_rowHeight / 2 + rowY - m_blockHeight / 2;
    block->setPos(QPoint(x, y));
}

void OsdImageSettingsLayer::setValues(double hue, double saturation, double brightness, double contrast,
                                      double sharpness)
{
    m_values = {hue, saturation, brightness, contrast, sharpness};
    const QSize layerSize = size();
    // Without a size there is nothing to place yet; the stored values take effect in the next
    // resizeLayer().
    if (layerSize.width() > 0 && layerSize.height() > 0)
        resizeLayer(layerSize);
}

void OsdImageSettingsLayer::itemDragged(OsdItem *item, const QPoint &origin, const QPoint &delta)
{
    const int param = item->id();
    if (param < Hue || param > Sharpness)
        return;
    int labelWidth, groupX, rowY;
    rowGeometry(param, &labelWidth, &groupX, &rowY);
    const int a = groupX + labelWidth + m_labelGap - m_blockWidth / 2; // the block at value 0
    const int t = m_trackLength;
    // Keeps the block on the track and thus the value within 0 to 1. With a = 95 and t = 200, x =
    // 145 gives 50 / 200 = 0.25, the reverse of moveSliderBlock().
    const int x = std::clamp(origin.x() + delta.x(), a, a + std::max(t, 0));
    item->setPos(QPoint(x, item->y()));
    // A track of no length has no value to report, and the division below would be by zero.
    if (t == 0)
        return;
    const double value = double(x - a) / t;
    // Stored before the signal, so a slot that calls value() reads the new one and a later resize
    // keeps the block there.
    m_values[param] = value;
    emit parameterChanged(param, value);
}

void OsdImageSettingsLayer::itemClicked(OsdItem *item)
{
    if (item->id() == CloseItem)
        emit closeClicked();
    else if (item->id() == DefaultsItem)
        emit defaultsClicked();
}

void OsdImageSettingsLayer::paintLayer(QPainter *painter)
{
    const QSize layerSize = size();
    if (OsdPanelFrame *frame = panelFrame())
        frame->draw(0, layerSize.height() - m_panelHeight, layerSize.width(), m_panelHeight, painter);
    const int t = m_trackLength;
    for (int param = Hue; param <= Sharpness; ++param) {
        int labelWidth, groupX, rowY;
        rowGeometry(param, &labelWidth, &groupX, &rowY);
        const gl::Image &label = m_labels[param];
        label.draw(groupX, rowY, label.width(), label.height(), painter);
        const int x0 = groupX + labelWidth + m_labelGap;
        const int trackY = rowY + (m_rowHeight - 2) / 2;
        // The caps take the first and last pixel, and the one-pixel-wide track picture is
        // stretched over the t - 2 between them, 198 for a track of 200.
        m_trackCap.draw(x0, trackY, 1, 2, painter);
        m_trackCap.draw(x0 + t - 1, trackY, 1, 2, painter);
        m_track.draw(x0 + 1, trackY, t - 2, 2, painter);
    }
}
