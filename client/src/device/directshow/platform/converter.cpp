/*
 * Converts frames between the native pixel formats and 32-bit BGRA, using libyuv for the pixel
 * work. A subtype is first mapped to a kind, which fixes the row and plane layout for both
 * directions. The frame length is worked out next and serves as the common check for unknown
 * formats and bad sizes. The height's sign matters only for RGB: positive means bottom-up rows,
 * negative top-down, while YUV is handled as top-down either way. One direction writes bottom-up
 * BGRA and the other reads top-down BGRA.
 */
#include "device/directshow/platform/converter.h"

#include <libyuv.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

enum class Kind { None, Yuy2, Uyvy, I420, Yv12, Nv12, Rgb24, Rgb32, Rgb565, Rgb555 };

// Subtypes that share a memory layout fall together here, so the conversions need one case for
// each layout.
Kind kindOf(const GUID &subtype)
{
    if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_YUYV)
        return Kind::Yuy2;
    if (subtype == MEDIASUBTYPE_UYVY)
        return Kind::Uyvy;
    if (subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV)
        return Kind::I420;
    if (subtype == MEDIASUBTYPE_YV12)
        return Kind::Yv12;
    if (subtype == MEDIASUBTYPE_NV12)
        return Kind::Nv12;
    if (subtype == MEDIASUBTYPE_RGB24)
        return Kind::Rgb24;
    // Both use four bytes a pixel and are copied whole, so the fourth byte passes through
    // unchanged.
    if (subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_ARGB32)
        return Kind::Rgb32;
    if (subtype == MEDIASUBTYPE_RGB565)
        return Kind::Rgb565;
    if (subtype == MEDIASUBTYPE_RGB555)
        return Kind::Rgb555;
    return Kind::None;
}

bool isRgb(Kind kind)
{
    return kind == Kind::Rgb24 || kind == Kind::Rgb32 || kind == Kind::Rgb565 || kind == Kind::Rgb555;
}

// Rows are padded to a multiple of 4 bytes. For width 5, Rgb24 needs 15 bytes and gets (15 + 3) &
// ~3 = 16, while the 16-bit kinds need 10 and get 12.
int rgbStride(Kind kind, int width)
{
    switch (kind) {
    case Kind::Rgb24: return (width * 3 + 3) & ~3;
    case Kind::Rgb32: return width * 4;
    case Kind::Rgb565:
    case Kind::Rgb555: return (width * 2 + 3) & ~3;
    default: return 0;
    }
}

struct Planes
{
    int chromaWidth;
    int chromaHeight;
    std::size_t lumaSize;
    std::size_t chromaSize; // one chroma plane (I420/YV12) or the interleaved plane (NV12)
};

Planes planesOf(Kind kind, int width, int height)
{
    // Chroma is halved both ways and rounded up, so an odd last column or row still has its
    // samples. A 5x3 picture has 3x2 chroma: 15 luma bytes, then 6 bytes for each I420 plane or 12
    // for the NV12 pair.
    Planes p;
    p.chromaWidth = (width + 1) / 2;
    p.chromaHeight = (height + 1) / 2;
    // Widened before multiplying, so the product is not computed in int.
    p.lumaSize = std::size_t(width) * height;
    p.chromaSize = std::size_t(p.chromaWidth) * p.chromaHeight * (kind == Kind::Nv12 ? 2 : 1);
    return p;
}

} // namespace

bool isConvertible(const GUID &subtype)
{
    return kindOf(subtype) != Kind::None;
}

// Returns 0 for an unknown subtype, a width of 0 or less, or a height of 0. Both converters use
// that as their refusal.
std::size_t nativeFrameLength(const GUID &subtype, int width, int height)
{
    const Kind kind = kindOf(subtype);
    height = std::abs(height);
    if (kind == Kind::None || width <= 0 || height <= 0)
        return 0;
    switch (kind) {
    case Kind::Yuy2:
    // Two pixels share 4 bytes, so an odd width takes a whole extra pair: width 5 gives 3 pairs,
    // or 12 bytes a row.
    case Kind::Uyvy: return std::size_t((width + 1) / 2) * 4 * height;
    case Kind::I420:
    case Kind::Yv12: {
        const Planes p = planesOf(kind, width, height);
        return p.lumaSize + 2 * p.chromaSize;
    }
    case Kind::Nv12: {
        const Planes p = planesOf(kind, width, height);
        return p.lumaSize + p.chromaSize;
    }
    default: return std::size_t(rgbStride(kind, width)) * height;
    }
}

bool convertToBgraBottomUp(const GUID &subtype, const BYTE *source, std::size_t length, int width, int height,
                           BYTE *destination)
{
    const Kind kind = kindOf(subtype);
    const std::size_t needed = nativeFrameLength(subtype, width, height);
    // A longer buffer is accepted and its tail ignored. The destination's size is not passed in,
    // so the caller must provide width * 4 bytes for each row.
    if (needed == 0 || length < needed || !source || !destination)
        return false;
    const int rows = std::abs(height);
    const int stride = width * 4;

    // libyuv inverts the picture when the source height is negative. Top-down
    // sources (YUV, or RGB with a negative height) are inverted; bottom-up RGB is copied.
    const bool topDown = !isRgb(kind) || height < 0;
    const int h = topDown ? -rows : rows;

    // Stays negative unless a libyuv call replaces it; libyuv returns 0 on success.
    int result = -1;
    switch (kind) {
    case Kind::Yuy2: result = libyuv::YUY2ToARGB(source, ((width + 1) / 2) * 4, destination, stride, width, h); break;
    case Kind::Uyvy: result = libyuv::UYVYToARGB(source, ((width + 1) / 2) * 4, destination, stride, width, h); break;
    case Kind::I420:
    case Kind::Yv12: {
        const Planes p = planesOf(kind, width, rows);
        // The two chroma planes follow the luma plane directly. I420 stores U first and YV12
        // stores V first, so only the roles of the pointers change.
        const BYTE *first = source + p.lumaSize;
        const BYTE *second = first + p.chromaSize;
        const BYTE *u = kind == Kind::I420 ? first : second;
        const BYTE *v = kind == Kind::I420 ? second : first;
        result = libyuv::I420ToARGB(source, width, u, p.chromaWidth, v, p.chromaWidth, destination, stride, width, h);
        break;
    }
    case Kind::Nv12: {
        const Planes p = planesOf(kind, width, rows);
        // NV12 keeps U and V interleaved in one plane, so its row is twice the chroma width.
        result =
            libyuv::NV12ToARGB(source, width, source + p.lumaSize, p.chromaWidth * 2, destination, stride, width, h);
        break;
    }
    case Kind::Rgb24:
        result = libyuv::RGB24ToARGB(source, rgbStride(kind, width), destination, stride, width, h);
        break;
    // The source row is width * 4 as well, so one stride serves both sides.
    case Kind::Rgb32: result = libyuv::ARGBCopy(source, stride, destination, stride, width, h); break;
    case Kind::Rgb565:
        result = libyuv::RGB565ToARGB(source, rgbStride(kind, width), destination, stride, width, h);
        break;
    case Kind::Rgb555:
        // The 1555 layout keeps its colours in the same low 15 bits as RGB555.
        result = libyuv::ARGB1555ToARGB(source, rgbStride(kind, width), destination, stride, width, h);
        break;
    // Not reached, since this kind has a frame length of 0 and was refused above.
    case Kind::None: break;
    }
    return result == 0;
}

// The reverse direction: source rows are packed at width * 4 bytes, top row first, and the
// destination must hold nativeFrameLength() bytes for the same arguments.
bool convertFromBgraTopDown(const GUID &subtype, const BYTE *source, int width, int height, BYTE *destination)
{
    const Kind kind = kindOf(subtype);
    const std::size_t needed = nativeFrameLength(subtype, width, height);
    if (needed == 0 || !source || !destination)
        return false;
    const int rows = std::abs(height);
    const int stride = width * 4;
    // Bottom-up RGB targets are written from an inverted source.
    const int h = isRgb(kind) && height > 0 ? -rows : rows;

    // In the calls below the sign of `h` flips the order in which source rows are read; the
    // destination is filled from its start in both cases.
    int result = -1;
    switch (kind) {
    case Kind::Yuy2: result = libyuv::ARGBToYUY2(source, stride, destination, ((width + 1) / 2) * 4, width, h); break;
    case Kind::Uyvy: result = libyuv::ARGBToUYVY(source, stride, destination, ((width + 1) / 2) * 4, width, h); break;
    case Kind::I420:
    case Kind::Yv12: {
        const Planes p = planesOf(kind, width, rows);
        // The same plane order as when reading: U then V for I420, V then U for YV12.
        BYTE *first = destination + p.lumaSize;
        BYTE *second = first + p.chromaSize;
        BYTE *u = kind == Kind::I420 ? first : second;
        BYTE *v = kind == Kind::I420 ? second : first;
        result = libyuv::ARGBToI420(source, stride, destination, width, u, p.chromaWidth, v, p.chromaWidth, width, h);
        break;
    }
    case Kind::Nv12: {
        const Planes p = planesOf(kind, width, rows);
        result = libyuv::ARGBToNV12(source, stride, destination, width, destination + p.lumaSize, p.chromaWidth * 2,
                                    width, h);
        break;
    }
    case Kind::Rgb24:
        std::memset(destination, 0, needed); // row padding
        // Only pixel bytes are written, so at width 5 the 16th byte of each row keeps the zero set
        // above.
        result = libyuv::ARGBToRGB24(source, stride, destination, rgbStride(kind, width), width, h);
        break;
    // Four-byte pixels fill their rows exactly, so there is no padding to clear.
    case Kind::Rgb32: result = libyuv::ARGBCopy(source, stride, destination, stride, width, h); break;
    case Kind::Rgb565:
        // An odd width leaves 2 padding bytes a row, such as 10 of 12 used at width 5. Clearing
        // them keeps old memory contents out of the frame.
        std::memset(destination, 0, needed);
        result = libyuv::ARGBToRGB565(source, stride, destination, rgbStride(kind, width), width, h);
        break;
    case Kind::Rgb555:
        std::memset(destination, 0, needed);
        result = libyuv::ARGBToARGB1555(source, stride, destination, rgbStride(kind, width), width, h);
        break;
    case Kind::None: break;
    }
    return result == 0;
}

} // namespace platform
