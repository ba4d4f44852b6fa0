#include "utils/glimage.h"

#include <QDebug>
#include <QPainter>
#include <QSharedData>

namespace gl {

class Image::Data : public QSharedData
{
public:
    qint32 width = 0;
    qint32 height = 0;
    QImage image;
};

Image::Image() : d(new Data)
{}

Image::Image(const QString &fileName) : d(new Data)
{
    QImage loaded;
    if (!loaded.load(fileName)) {
        qDebug() << "gl::Image: Couldn't load file:" << fileName;
        return;
    }
    setImage(loaded);
}

Image::Image(const QImage &image) : d(new Data)
{
    setImage(image);
}

Image::Image(const Image &other) = default;
Image &Image::operator=(const Image &other) = default;
Image::~Image() = default;

void Image::setImage(const QImage &image)
{
    d.detach();
    d->image = image;
    d->width = image.width();
    d->height = image.height();
}

QImage Image::image() const
{
    return d->image;
}
int Image::width() const
{
    return d->width;
}
int Image::height() const
{
    return d->height;
}
bool Image::isNull() const
{
    return d->image.isNull();
}

void Image::draw(qreal x, qreal y, qreal w, qreal h, QPainter *painter) const
{
    if (painter)
        painter->drawImage(QRectF(x, y, w, h), d->image);
}

} // namespace gl
