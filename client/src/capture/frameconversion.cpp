#include "capture/frameconversion.h"

#include <libyuv.h>
#include <linux/videodev2.h>

namespace capture {

namespace {

// libyuv names formats by the order of a little-endian 32-bit word: its ARGB
// is V4L2's BGR32 (bytes B, G, R, A), its BGRA is V4L2's ARGB32 (A, R, G, B),
// its RGB24 is V4L2's BGR24 and its RAW is V4L2's RGB24.
enum class Kind { None, Yuyv, Uyvy, I420, Yv12, Nv12, Bgr24, Rgb24, Bgrx, Xrgb, Rgb565, Rgb555 };

Kind kindOf(std::uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV: return Kind::Yuyv;
    case V4L2_PIX_FMT_UYVY: return Kind::Uyvy;
    case V4L2_PIX_FMT_YUV420: return Kind::I420;
    case V4L2_PIX_FMT_YVU420: return Kind::Yv12;
    case V4L2_PIX_FMT_NV12: return Kind::Nv12;
    case V4L2_PIX_FMT_BGR24: return Kind::Bgr24;
    case V4L2_PIX_FMT_RGB24: return Kind::Rgb24;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32: return Kind::Bgrx;
    case V4L2_PIX_FMT_RGB32:
    case V4L2_PIX_FMT_XRGB32:
    case V4L2_PIX_FMT_ARGB32: return Kind::Xrgb;
    case V4L2_PIX_FMT_RGB565: return Kind::Rgb565;
    case V4L2_PIX_FMT_RGB555: return Kind::Rgb555;
    default: return Kind::None;
    }
}

bool isPlanar(Kind kind)
{
    return kind == Kind::I420 || kind == Kind::Yv12 || kind == Kind::Nv12;
}

} // namespace

bool isConvertible(std::uint32_t pixelFormat)
{
    return kindOf(pixelFormat) != Kind::None;
}

int bitsPerPixel(std::uint32_t pixelFormat)
{
    switch (kindOf(pixelFormat)) {
    case Kind::None: return 0;
    case Kind::I420:
    case Kind::Yv12:
    case Kind::Nv12: return 12;
    case Kind::Yuyv:
    case Kind::Uyvy:
    case Kind::Rgb565:
    case Kind::Rgb555: return 16;
    case Kind::Bgr24:
    case Kind::Rgb24: return 24;
    case Kind::Bgrx:
    case Kind::Xrgb: return 32;
    }
    return 0;
}

int minimumStride(std::uint32_t pixelFormat, int width)
{
    const Kind kind = kindOf(pixelFormat);
    if (kind == Kind::None || width <= 0)
        return 0;
    if (isPlanar(kind))
        return width;
    if (kind == Kind::Yuyv || kind == Kind::Uyvy)
        return (width + 1) / 2 * 4;
    return width * bitsPerPixel(pixelFormat) / 8;
}

std::size_t frameLength(std::uint32_t pixelFormat, int width, int height, int stride)
{
    const Kind kind = kindOf(pixelFormat);
    if (kind == Kind::None || height <= 0 || stride < minimumStride(pixelFormat, width) || stride <= 0)
        return 0;
    const std::size_t luma = std::size_t(stride) * std::size_t(height);
    const std::size_t chromaRows = std::size_t(height + 1) / 2;
    switch (kind) {
    case Kind::I420:
    case Kind::Yv12: return luma + 2 * (std::size_t(stride + 1) / 2) * chromaRows;
    case Kind::Nv12: return luma + std::size_t(stride) * chromaRows;
    default: return luma;
    }
}

bool convertToBgraBottomUp(const CaptureFrame &frame, std::uint8_t *destination)
{
    const Kind kind = kindOf(frame.pixelFormat);
    const std::size_t needed = frameLength(frame.pixelFormat, frame.width, frame.height, frame.stride);
    if (needed == 0 || frame.length < needed || !frame.data || !destination)
        return false;
    const std::uint8_t *source = frame.data;
    const int width = frame.width;
    const int stride = frame.stride;
    const int outStride = width * 4;
    // A negative height makes libyuv write the rows in reverse: bottom-up.
    const int h = -frame.height;
    const std::size_t luma = std::size_t(stride) * std::size_t(frame.height);
    const int chromaStride = (stride + 1) / 2;
    const std::size_t chromaPlane = std::size_t(chromaStride) * std::size_t((frame.height + 1) / 2);

    int result = -1;
    switch (kind) {
    case Kind::Yuyv: result = libyuv::YUY2ToARGB(source, stride, destination, outStride, width, h); break;
    case Kind::Uyvy: result = libyuv::UYVYToARGB(source, stride, destination, outStride, width, h); break;
    case Kind::I420:
    case Kind::Yv12: {
        const std::uint8_t *first = source + luma;
        const std::uint8_t *second = first + chromaPlane;
        const std::uint8_t *u = kind == Kind::I420 ? first : second;
        const std::uint8_t *v = kind == Kind::I420 ? second : first;
        result = libyuv::I420ToARGB(source, stride, u, chromaStride, v, chromaStride, destination, outStride, width, h);
        break;
    }
    case Kind::Nv12:
        result = libyuv::NV12ToARGB(source, stride, source + luma, stride, destination, outStride, width, h);
        break;
    case Kind::Bgr24: result = libyuv::RGB24ToARGB(source, stride, destination, outStride, width, h); break;
    case Kind::Rgb24: result = libyuv::RAWToARGB(source, stride, destination, outStride, width, h); break;
    case Kind::Bgrx: result = libyuv::ARGBCopy(source, stride, destination, outStride, width, h); break;
    case Kind::Xrgb: result = libyuv::BGRAToARGB(source, stride, destination, outStride, width, h); break;
    case Kind::Rgb565: result = libyuv::RGB565ToARGB(source, stride, destination, outStride, width, h); break;
    case Kind::Rgb555: result = libyuv::ARGB1555ToARGB(source, stride, destination, outStride, width, h); break;
    case Kind::None: break;
    }
    return result == 0;
}

bool convertFromBgraTopDown(const std::uint8_t *source, int width, int height, std::uint32_t pixelFormat,
                            std::uint8_t *destination)
{
    const Kind kind = kindOf(pixelFormat);
    const int stride = minimumStride(pixelFormat, width);
    if (kind == Kind::None || height <= 0 || stride <= 0 || !source || !destination)
        return false;
    const int inStride = width * 4;
    const std::size_t luma = std::size_t(stride) * std::size_t(height);
    const int chromaStride = (stride + 1) / 2;
    const std::size_t chromaPlane = std::size_t(chromaStride) * std::size_t((height + 1) / 2);

    int result = -1;
    switch (kind) {
    case Kind::Yuyv: result = libyuv::ARGBToYUY2(source, inStride, destination, stride, width, height); break;
    case Kind::Uyvy: result = libyuv::ARGBToUYVY(source, inStride, destination, stride, width, height); break;
    case Kind::I420:
    case Kind::Yv12: {
        std::uint8_t *first = destination + luma;
        std::uint8_t *second = first + chromaPlane;
        std::uint8_t *u = kind == Kind::I420 ? first : second;
        std::uint8_t *v = kind == Kind::I420 ? second : first;
        result = libyuv::ARGBToI420(source, inStride, destination, stride, u, chromaStride, v, chromaStride, width,
                                    height);
        break;
    }
    case Kind::Nv12:
        result = libyuv::ARGBToNV12(source, inStride, destination, stride, destination + luma, stride, width, height);
        break;
    case Kind::Bgr24: result = libyuv::ARGBToRGB24(source, inStride, destination, stride, width, height); break;
    case Kind::Rgb24: result = libyuv::ARGBToRAW(source, inStride, destination, stride, width, height); break;
    case Kind::Bgrx: result = libyuv::ARGBCopy(source, inStride, destination, stride, width, height); break;
    case Kind::Xrgb: result = libyuv::ARGBToBGRA(source, inStride, destination, stride, width, height); break;
    case Kind::Rgb565: result = libyuv::ARGBToRGB565(source, inStride, destination, stride, width, height); break;
    case Kind::Rgb555: result = libyuv::ARGBToARGB1555(source, inStride, destination, stride, width, height); break;
    case Kind::None: break;
    }
    return result == 0;
}

QString fourccName(std::uint32_t pixelFormat)
{
    QString name;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = char((pixelFormat >> shift) & 0xff);
        name += QChar::fromLatin1(c >= 0x20 && c < 0x7f ? c : '?');
    }
    return name.trimmed();
}

} // namespace capture
