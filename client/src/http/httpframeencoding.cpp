/*
 * Checks a frame against its stated size and compresses it to JPEG with TurboJPEG, and throws each
 * refusal as the exception type its caller picked. encode() asks bufferSize() for the worst-case
 * length first, so a size that cannot be encoded throws before the destination is touched.
 */
#include "http/httpframeencoding.h"

#include "http/httperror.h"
#include "http/httpresponse.h"

namespace httpframe {

namespace {

constexpr int kPixelSize = 4;

} // namespace

void fail(const QString &text, Failure failure)
{
    if (failure == Failure::AsHttp500)
        throw HttpError(HttpResponse(500), text);
    throw Error(text);
}

int bufferSize(const QSize &size, Failure failure)
{
    const unsigned long bytes = TJBUFSIZE(size.width(), size.height());
    // TJBUFSIZE reports failure as -1 in an unsigned type, hence the cast. The INT_MAX bound keeps
    // the value valid as an int.
    if (bytes == static_cast<unsigned long>(-1) || bytes > static_cast<unsigned long>(INT_MAX))
        fail(QString::fromLatin1(tjGetErrorStr()), failure);
    return int(bytes);
}

int encode(tjhandle encoder, const QByteArray &frame, const QSize &size, QByteArray *buffer, Failure failure,
           const Parameters &parameters)
{
    // The length check below divides because width x height x 4 could overflow an int. For
    // 640x480, 1228800 bytes give exactly 480 rows and pass, while one byte less gives 479 and
    // throws.
    const int capacity = bufferSize(size, failure);
    // The encoder reads width x height x 4 bytes whatever it is given.
    if (size.width() <= 0 || size.height() <= 0 || frame.size() / kPixelSize / size.width() < size.height())
        fail(QStringLiteral("Frame data does not match the frame size"), failure);
    if (buffer->size() < capacity)
        buffer->resize(capacity);

    unsigned long length = 0;
    // The 0 is the row pitch and means tightly packed rows.
    if (tjCompress(encoder, reinterpret_cast<unsigned char *>(const_cast<char *>(frame.constData())), size.width(), 0,
                   size.height(), kPixelSize, reinterpret_cast<unsigned char *>(buffer->data()), &length,
                   parameters.subsampling, parameters.quality, parameters.flags)
        != 0)
        fail(QString::fromLatin1(tjGetErrorStr()), failure);
    return int(length);
}

} // namespace httpframe
