/*
 * Turns text into pictures by laying it out as HTML in one QTextDocument that is reused for every
 * render. image() goes through renderText() when the cache has no picture, while direct calls to
 * renderText() leave the cache untouched. postProcess() runs before a picture is cached, so what a
 * subclass adds is kept with it.
 */
#include "osd/gltextrenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>

namespace gl {

TextRenderer::TextRenderer(const QFont &font, const QColor &colour, int cacheSize)
    : m_cache(cacheSize)
    , m_colour(colour)
{
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
    m_document.setDefaultFont(font);
    m_document.setDefaultStyleSheet(QStringLiteral("*{color:%1;}").arg(colour.name(QColor::HexRgb)));
}

TextRenderer::~TextRenderer() = default;

Image TextRenderer::image(const QString &text)
{
    if (const Image *cached = m_cache.object(text)) // also marks it most recently used
        return *cached;
    const Image rendered = renderText(text, 0);
    m_cache.insert(text, new Image(rendered), 1);
    // The local copy is returned because the cache owns the inserted object and deletes it at once
    // if its cost exceeds the limit.
    return rendered;
}

Image TextRenderer::renderText(const QString &text, qreal maxWidth)
{
    m_document.setTextWidth(maxWidth > 0 ? maxWidth : -1);
    m_document.setHtml(QStringLiteral("<span>%1</span>").arg(text));
    const int height = qRound(m_document.size().height());
    const int width = qRound(m_document.idealWidth());

    QImage picture;
    if (width > 0 && height > 0) {
        picture = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, so it is made transparent before the text is
        // drawn.
        picture.fill(0);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        m_document.drawContents(&painter);
    }
    m_document.clear();
    postProcess(picture);
    return Image(picture);
}

void TextRenderer::postProcess(QImage &)
{}

} // namespace gl
