#include "http/httpframeencoding.h"

#include "http/httperror.h"
#include "http/httpresponse.h"
#include "picture/deinterlacing.h"
#include "picture/pictureshape.h"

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

Parameters pictureParameters(const VideoFrameInfo &info, const picture::PictureOptions &options)
{
    Parameters parameters;
    parameters.fieldOrder = options.fieldOrderFor(info.fieldOrder);
    parameters.deinterlace = options.deinterlace;
    parameters.outputSize = picture::squarePixelSize(info.size, options.shape);
    return parameters;
}

int encode(tjhandle encoder, const QByteArray &frame, const QSize &size, QByteArray *buffer, Failure failure,
           const Parameters &parameters)
{
    bufferSize(size, failure);
    // The encoder reads width x height x 4 bytes whatever it is given.
    if (size.width() <= 0 || size.height() <= 0 || frame.size() / kPixelSize / size.width() < size.height())
        fail(QStringLiteral("Frame data does not match the frame size"), failure);

    QByteArray picture = picture::deinterlaced(frame, size, parameters.fieldOrder, parameters.deinterlace);
    QSize pictureSize = size;
    const QSize &target = parameters.outputSize;
    if (target.isValid() && target != size) {
        bufferSize(target, failure); // refuses a size the encoder cannot take
        picture = picture::resampled(picture, size, target);
        pictureSize = target;
    }
    if (picture.isEmpty())
        fail(QStringLiteral("Frame data does not match the frame size"), failure);
    const int capacity = bufferSize(pictureSize, failure);
    if (buffer->size() < capacity)
        buffer->resize(capacity);

    unsigned long length = 0;
    if (tjCompress(encoder, reinterpret_cast<unsigned char *>(const_cast<char *>(picture.constData())),
                   pictureSize.width(), 0, pictureSize.height(), kPixelSize,
                   reinterpret_cast<unsigned char *>(buffer->data()), &length,
                   parameters.subsampling, parameters.quality, parameters.flags)
        != 0)
        fail(QString::fromLatin1(tjGetErrorStr()), failure);
    return int(length);
}

} // namespace httpframe
