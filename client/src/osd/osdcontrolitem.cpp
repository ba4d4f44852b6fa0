#include "osd/osdcontrolitem.h"

#include "osd/osdlayer.h"
#include "osd/osdsettings.h"
#include "utils/imageutils.h"

#include <QDebug>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>

namespace {

// Builds the sibling's name and checks that it exists: ":/osd/menu.png" with "-hovered" gives
// ":/osd/menu-hovered.png". The empty result for a missing file is what makes loadStateImages()
// fall back.
QString variantName(const QString &file, const QString &suffix)
{
    const QFileInfo info(file);
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    const QString dir = slash >= 0 ? file.left(slash) : QString();
    QString name;
    if (!dir.isEmpty())
        name = dir + QLatin1Char('/');
    // "name.v2.png" becomes "name.v2-pressed.png": the marker goes before the last suffix.
    name += info.completeBaseName() + suffix;
    if (!info.suffix().isEmpty())
        name += QLatin1Char('.') + info.suffix();
    return QFileInfo::exists(name) ? name : QString();
}

/// One state's picture: the file, recoloured when `colour` is valid, with its
/// shade (when named) centred over it.
bool loadImage(QImage *image, const QString &file, const QString &shadeFile, const QColor &colour)
{
    QImage shade;
    if (!shadeFile.isEmpty() && !shade.load(shadeFile)) {
        qDebug() << "OsdControlItem: Couldn't load image:" << shadeFile;
        return false;
    }
    QImage picture;
    if (!picture.load(file)) {
        qDebug() << "OsdControlItem: Couldn't load image:" << file;
        return false;
    }
    // Brings whatever format the file had to 32 bits with an alpha channel before the steps that
    // work on pixels.
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    if (colour.isValid())
        picture = utils::colorizeImage(picture, colour);
    // The shade is fitted to the picture's size, so the two files may differ in size. It goes on
    // after the recolouring and keeps its own colours.
    if (!shade.isNull())
        picture = utils::overlayImage(picture, utils::fitImage(shade, picture.size(), Qt::transparent), 1.0);
    *image = picture;
    return true;
}

/// A caption's or a label's picture: the text, with the captions' soft shadow.
QImage textPicture(const QString &text, const QColor &colour, const QFont &font, bool shadow)
{
    QImage picture = utils::textToImage(text, colour, font);
    if (shadow && !picture.isNull()) {
        const OsdSettings &settings = OsdSettings::global();
        picture = utils::dropShadow(picture, settings.value(OsdSettings::CaptionShadowColor),
                                    settings.value(OsdSettings::CaptionShadowRadius),
                                    settings.value(OsdSettings::CaptionShadowOffset), true);
    }
    return picture;
}

} // namespace

// Delegates to the id constructor, which sets the caption spacing. The colour arguments stay at
// their invalid defaults, so the pictures are not recoloured.
OsdControlItem::OsdControlItem(int id, const QString &imageFile, const QString &caption) : OsdControlItem(id)
{
    const OsdSettings &settings = OsdSettings::global();
    loadStateImages(imageFile, true, settings.value(OsdSettings::NormalOpacity),
                    settings.value(OsdSettings::ActiveOpacity), settings.value(OsdSettings::DisabledOpacity));
    setCaption(caption, settings.value(OsdSettings::CaptionColor), settings.value(OsdSettings::CaptionFont), true);
}

OsdControlItem::OsdControlItem(int id)
    : OsdItem(id)
    , m_captionSpacing(OsdSettings::global().value(OsdSettings::CaptionSpacing))
{}

QString OsdControlItem::stateVariant(const QString &file, State state)
{
    static const char *const suffixes[] = {"", "-hovered", "-pressed", "-disabled"};
    // Normal has no variant of its own, and the range check keeps the index inside the four
    // suffixes.
    if (state == Normal || state < 0 || state > Disabled)
        return QString();
    return variantName(file, QLatin1String(suffixes[state]));
}

QString OsdControlItem::shadeVariant(const QString &file)
{
    return variantName(file, QStringLiteral("-shade"));
}

bool OsdControlItem::loadStateImages(const QString &imageFile, bool shadow, double normalOpacity, double activeOpacity,
                                     double disabledOpacity, const QColor &normalColour, const QColor &activeColour,
                                     const QColor &disabledColour)
{
    if (!QFileInfo::exists(imageFile)) {
        qDebug() << "OsdControlItem: Couldn't load image:" << imageFile; // quoted by QDebug
        return false;
    }

    // Which file and shade each state uses, falling back when a variant is missing.
    const QString baseShade = shadeVariant(imageFile);
    QString files[4];
    QString shades[4];
    files[Normal] = imageFile;
    shades[Normal] = baseShade;
    const QString hovered = stateVariant(imageFile, Hovered);
    files[Hovered] = hovered.isEmpty() ? imageFile : hovered;
    shades[Hovered] = hovered.isEmpty() || shadeVariant(hovered).isEmpty() ? baseShade : shadeVariant(hovered);
    const QString pressed = stateVariant(imageFile, Pressed);
    files[Pressed] = pressed.isEmpty() ? files[Hovered] : pressed;
    shades[Pressed] = pressed.isEmpty() || shadeVariant(pressed).isEmpty() ? shades[Hovered] : shadeVariant(pressed);
    const QString disabled = stateVariant(imageFile, Disabled);
    files[Disabled] = disabled.isEmpty() ? imageFile : disabled;
    shades[Disabled] = disabled.isEmpty() || shadeVariant(disabled).isEmpty() ? baseShade : shadeVariant(disabled);
    const QColor colours[4] = {normalColour, activeColour, activeColour, disabledColour};

    QImage images[4];
    for (int state = Normal; state <= Disabled; ++state) {
        if (!loadImage(&images[state], files[state], shades[state], colours[state]))
            return false;
    }

    // One logical size, so the button does not jump between states.
    QSize logical;
    for (const QImage &image : images)
        logical = logical.expandedTo(image.size());
    for (QImage &image : images)
        image = utils::fitImage(image, logical, Qt::transparent);

    QMargins margins;
    if (shadow) {
        const OsdSettings &settings = OsdSettings::global();
        QMargins added[4];
        for (int state = Normal; state <= Disabled; ++state) {
            const bool down = state == Pressed;
            images[state] = utils::dropShadow(
                images[state], settings.value(down ? OsdSettings::PressedShadowColor : OsdSettings::ItemShadowColor),
                settings.value(down ? OsdSettings::PressedShadowRadius : OsdSettings::ItemShadowRadius),
                settings.value(down ? OsdSettings::PressedShadowOffset : OsdSettings::ItemShadowOffset), true,
                &added[state]);
            margins = QMargins(
                std::max(margins.left(), added[state].left()), std::max(margins.top(), added[state].top()),
                std::max(margins.right(), added[state].right()), std::max(margins.bottom(), added[state].bottom()));
        }
        // Equal margins: the icon covers the same pixels in every state.
        for (int state = Normal; state <= Disabled; ++state) {
            const QMargins extra = margins - added[state];
            if (!extra.isNull())
                images[state] = utils::padImage(images[state], extra, Qt::transparent);
        }
    }

    if (normalOpacity != 1.0)
        images[Normal] = utils::multiplyOpacity(images[Normal], normalOpacity);
    if (activeOpacity != 1.0) {
        images[Hovered] = utils::multiplyOpacity(images[Hovered], activeOpacity);
        images[Pressed] = utils::multiplyOpacity(images[Pressed], activeOpacity);
    }
    if (disabledOpacity != 1.0)
        images[Disabled] = utils::multiplyOpacity(images[Disabled], disabledOpacity);

    m_marginLeft = margins.left();
    m_marginTop = margins.top();
    m_marginRight = margins.right();
    m_marginBottom = margins.bottom();
    m_pictureSize = logical;
    updateSize();
    for (int state = Normal; state <= Disabled; ++state)
        m_images[state] = gl::Image(images[state]);
    if (OsdLayer *owner = layer())
        owner->update();
    return true;
}

void OsdControlItem::setCaption(const QString &text, const QColor &colour, const QFont &font, bool shadow)
{
    m_caption = gl::Image(textPicture(text, colour, font, shadow));
    if (OsdLayer *owner = layer())
        owner->update();
}

void OsdControlItem::setLabel(const QString &text)
{
    if (text == m_labelText)
        return;
    m_labelText = text;
    const OsdSettings &settings = OsdSettings::global();
    m_label = gl::Image(text.isEmpty() ? QImage()
                                       : textPicture(text, settings.value(OsdSettings::CaptionColor),
                                                     settings.value(OsdSettings::CaptionFont), true));
    m_labelRoom = text.isEmpty() ? 0 : std::max(m_labelRoom, m_label.width());
    updateSize();
    if (OsdLayer *owner = layer())
        owner->update();
}

QRect OsdControlItem::labelRect() const
{
    if (m_label.isNull())
        return QRect();
    return QRect(x() + m_pictureSize.width() + m_captionSpacing, y() + (height() - m_label.height()) / 2,
                 m_label.width(), m_label.height());
}

void OsdControlItem::updateSize()
{
    const int room = m_labelRoom > 0 ? m_captionSpacing + m_labelRoom : 0;
    const QSize size(m_pictureSize.width() + room, m_pictureSize.height());
    if (size != this->size())
        setSize(size);
}

QMargins OsdControlItem::shadowMargins() const
{
    return QMargins(m_marginLeft, m_marginTop, m_marginRight, m_marginBottom);
}

void OsdControlItem::stateChanged()
{
    // The pictures for all states are ready, so a new state needs only a repaint.
    if (OsdLayer *owner = layer())
        owner->update();
}

// Left, right, top and bottom place the caption outside the item, at the spacing's distance;
// otherwise it is centred on that axis. A 40x40 item at (100, 100) with a 60x20 caption, spacing 5
// and the default alignment gives (90, 75).
QRect OsdControlItem::captionRect(const QRect &clip) const
{
    const int cw = m_caption.width();
    const int ch = m_caption.height();
    const int s = m_captionSpacing;
    int cx;
    if (m_captionAlignment & Qt::AlignLeft)
        cx = x() - s - cw;
    else if (m_captionAlignment & Qt::AlignRight)
        cx = x() + width() + s;
    else
        cx = x() + (width() - cw) / 2;
    int cy;
    if (m_captionAlignment & Qt::AlignTop)
        cy = y() - s - ch;
    else if (m_captionAlignment & Qt::AlignBottom)
        cy = y() + height() + s;
    else
        cy = y() + (height() - ch) / 2;

    // An empty clip, such as a default QRect, switches the clamping off. Otherwise a caption that
    // fits is moved back inside: with clip.right() at 789, one 60 wide at x = 740 moves to 729.
    if (clip.right() >= clip.left() && clip.bottom() >= clip.top()) {
        if (cx < clip.left())
            cx = clip.left();
        else if (cx + cw >= clip.right())
            cx = clip.right() - cw;
        if (cy < clip.top())
            cy = clip.top();
        else if (cy + ch >= clip.bottom())
            cy = clip.bottom() - ch;
    }
    return QRect(cx, cy, cw, ch);
}

void OsdControlItem::render(const QRect &clip, QPainter *painter)
{
    const gl::Image &picture = m_images[state()];
    if (!picture.isNull())
        picture.draw(x() - m_marginLeft, y() - m_marginTop, picture.width(), picture.height(), painter);
    if (!m_label.isNull()) {
        const QRect where = labelRect();
        m_label.draw(where.x(), where.y(), where.width(), where.height(), painter);
    }
    if (!m_caption.isNull() && (state() == Hovered || state() == Pressed)) {
        const QRect where = captionRect(clip);
        m_caption.draw(where.x(), where.y(), where.width(), where.height(), painter);
    }
}
