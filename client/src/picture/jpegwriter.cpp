#include "picture/jpegwriter.h"

#include <turbojpeg.h>

#include <memory>

namespace picture {

namespace {

struct EncoderDeleter
{
    void operator()(void *handle) const { tjDestroy(handle); }
};

// The JFIF segment libjpeg-turbo writes first: FFD8, then FFE0, its length,
// "JFIF\0", the version (2 bytes), the density unit and the two densities.
constexpr int kJfifIdentifier = 6;
constexpr int kDensityUnit = 13;
constexpr int kXDensity = 14;
constexpr int kYDensity = 16;
constexpr int kJfifEnd = 18;

void putBigEndian16(char *at, int value)
{
    at[0] = char((value >> 8) & 0xff);
    at[1] = char(value & 0xff);
}

} // namespace

QByteArray jpegWithPixelAspect(const QByteArray &frame, const QSize &size, const QSize &pixelAspect, int quality)
{
    if (size.width() <= 0 || size.height() <= 0 || frame.size() / 4 / size.width() < size.height())
        return QByteArray();
    if (pixelAspect.width() <= 0 || pixelAspect.height() <= 0 || pixelAspect.width() > 0xffff
        || pixelAspect.height() > 0xffff)
        return QByteArray();
    std::unique_ptr<void, EncoderDeleter> encoder(tjInitCompress());
    if (!encoder)
        return QByteArray();
    unsigned char *buffer = nullptr;
    unsigned long length = 0;
    const int failed = tjCompress2(encoder.get(), reinterpret_cast<const unsigned char *>(frame.constData()),
                                   size.width(), 0, size.height(), TJPF_BGRX, &buffer, &length, TJSAMP_420, quality,
                                   TJFLAG_BOTTOMUP);
    QByteArray jpeg;
    if (!failed && length > kJfifEnd)
        jpeg = QByteArray(reinterpret_cast<const char *>(buffer), int(length));
    tjFree(buffer);
    if (jpeg.isEmpty() || !jpeg.startsWith("\xff\xd8\xff\xe0") || jpeg.mid(kJfifIdentifier, 5) != QByteArray("JFIF", 5))
        return QByteArray();
    char *header = jpeg.data();
    header[kDensityUnit] = 0;
    putBigEndian16(header + kXDensity, pixelAspect.width());
    putBigEndian16(header + kYDensity, pixelAspect.height());
    return jpeg;
}

} // namespace picture
