#pragma once

#include "utils/glimage.h"

#include <QCache>
#include <QColor>
#include <QFont>
#include <QString>
#include <QTextDocument>

namespace gl {

/// Renders one line of rich text to a picture through a QTextDocument, and
/// keeps the pictures of recent texts: a text that repeats is laid out once.
class TextRenderer
{
public:
    /// `cacheSize`: how many texts keep their picture (least recently used go first).
    TextRenderer(const QFont &font, const QColor &colour, int cacheSize);
    virtual ~TextRenderer();

    TextRenderer(const TextRenderer &) = delete;
    TextRenderer &operator=(const TextRenderer &) = delete;

    /// The text's picture, from the cache when it was rendered before. Markup
    /// in the text is interpreted; an empty text gives an empty picture.
    Image image(const QString &text);
    /// Renders without the cache; `maxWidth` > 0 wraps the text at that width.
    Image renderText(const QString &text, qreal maxWidth);

    /// How many pictures the cache holds now.
    int cachedCount() const { return m_cache.count(); }

protected:
    /// Last touch on every fresh picture (e.g. a shadow); empty here.
    virtual void postProcess(QImage &image);

private:
    QTextDocument m_document;
    QCache<QString, Image> m_cache;
    QColor m_colour;
};

} // namespace gl
