#pragma once

#include <QExplicitlySharedDataPointer>
#include <QImage>
#include <QString>

class QPainter;

namespace gl {

/// An implicitly shared picture for drawing with a painter on a GL widget.
/// Copies share the data; a change detaches first. Width and height always
/// equal the size of the held image (0 × 0 for none).
class Image
{
public:
    Image();
    /// Loads the file; a file that cannot be read leaves a null image.
    explicit Image(const QString &fileName);
    explicit Image(const QImage &image);
    Image(const Image &other);
    Image &operator=(const Image &other);
    ~Image();

    void setImage(const QImage &image);
    QImage image() const;
    int width() const;
    int height() const;
    bool isNull() const;

    /// Draws the whole picture scaled into the rectangle; nothing without a painter.
    void draw(qreal x, qreal y, qreal w, qreal h, QPainter *painter) const;

private:
    class Data;
    QExplicitlySharedDataPointer<Data> d;
};

} // namespace gl
