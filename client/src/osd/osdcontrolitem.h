#pragma once

#include "osd/osditem.h"
#include "utils/glimage.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <array>

/// A button of the on-screen display: one prepared picture per state, each
/// with its soft shadow and opacity, and a caption shown beside it while the
/// mouse is on it. Pictures are prepared once when loaded; painting is one
/// image draw (two with the caption).
///
/// A label may stand on the picture's right in every state (a recording's
/// running time); it is part of the button.
///
/// State pictures follow the base file's name: "name-hovered", "name-pressed"
/// and "name-disabled" beside "name.png", and "-shade" overlays for each;
/// missing ones fall back to the base picture.
class OsdControlItem : public OsdItem
{
public:
    /// A button from `imageFile` with the display's usual opacities, shadow
    /// and caption look.
    OsdControlItem(int id, const QString &imageFile, const QString &caption);
    /// A button without pictures; the owner loads them.
    explicit OsdControlItem(int id);

    /// Prepares the four state pictures. Invalid colours leave the pictures'
    /// own colours. False (and the item unchanged) when a picture cannot be
    /// read.
    bool loadStateImages(const QString &imageFile, bool shadow, double normalOpacity, double activeOpacity,
                         double disabledOpacity, const QColor &normalColour = QColor(),
                         const QColor &activeColour = QColor(), const QColor &disabledColour = QColor());
    void setCaption(const QString &text, const QColor &colour, const QFont &font, bool shadow);

    /// The label, in the caption's look; empty: none. The room kept for it
    /// only grows while there is a label, so a running time does not shake
    /// the buttons beside it.
    void setLabel(const QString &text);
    QString label() const { return m_labelText; }
    /// Where the label is drawn; empty without one.
    QRect labelRect() const;

    Qt::Alignment captionAlignment() const { return m_captionAlignment; }
    void setCaptionAlignment(Qt::Alignment alignment) { m_captionAlignment = alignment; }
    int captionSpacing() const { return m_captionSpacing; }

    /// The picture of a state, shadow margins included.
    gl::Image stateImage(State state) const { return m_images[state]; }
    gl::Image caption() const { return m_caption; }
    /// How far the shadow reaches beyond the logical rectangle.
    QMargins shadowMargins() const;
    /// Where render() puts the caption (its size included) inside `clip`.
    QRect captionRect(const QRect &clip) const;

    void render(const QRect &clip, QPainter *painter) override;

    /// The "-hovered", "-pressed", "-disabled" (state 1…3) and "-shade"
    /// names of a file; empty when no such file exists.
    static QString stateVariant(const QString &file, State state);
    static QString shadeVariant(const QString &file);

protected:
    void stateChanged() override;

private:
    /// The pictures' logical size, and the label's room beside them.
    void updateSize();

    QSize m_pictureSize;
    QString m_labelText;
    gl::Image m_label;
    int m_labelRoom = 0;
    int m_marginLeft = 0;
    int m_marginTop = 0;
    int m_marginRight = 0;
    int m_marginBottom = 0;
    Qt::Alignment m_captionAlignment = Qt::AlignHCenter | Qt::AlignTop;
    std::array<gl::Image, 4> m_images;
    gl::Image m_caption;
    int m_captionSpacing;
};
