/*
 * Maps V4L2 pixel formats to media subtypes and rewrites frames whose rows do not match the layout
 * the converter reads. A lookup in a constant table fills a V4l2PixelFormat, which then decides
 * from the driver's row stride whether frames need a copy. The copy goes plane by plane and row by
 * row, with the source length checked before any row is read. The functions share no mutable
 * state.
 */
#include "device/directshow/platform/v4l2/v4l2pixelformat.h"

#include "device/directshow/platform/converter.h"

#include <libyuv.h>
#include <linux/videodev2.h>

#include <cstring>

namespace platform {
namespace v4l2 {

namespace {

struct Entry
{
    std::uint32_t fourcc;
    GUID subtype;
    int bitCount;
    bool rgb;
    RowConversion conversion;
};

// Several V4L2 formats can share one subtype. The RGB subtypes store blue first in memory, so
// BGR24 passes unchanged while RGB24 needs its bytes swapped.
const Entry entries[] = {
    {V4L2_PIX_FMT_YUYV, MEDIASUBTYPE_YUY2, 16, false, RowConversion::None},
    {V4L2_PIX_FMT_UYVY, MEDIASUBTYPE_UYVY, 16, false, RowConversion::None},
    {V4L2_PIX_FMT_NV12, MEDIASUBTYPE_NV12, 12, false, RowConversion::None},
    {V4L2_PIX_FMT_YUV420, MEDIASUBTYPE_I420, 12, false, RowConversion::None},
    {V4L2_PIX_FMT_YVU420, MEDIASUBTYPE_YV12, 12, false, RowConversion::None},
    {V4L2_PIX_FMT_BGR24, MEDIASUBTYPE_RGB24, 24, true, RowConversion::None},
    {V4L2_PIX_FMT_RGB24, MEDIASUBTYPE_RGB24, 24, true, RowConversion::SwapRgb24},
    {V4L2_PIX_FMT_BGR32, MEDIASUBTYPE_RGB32, 32, true, RowConversion::None},
    {V4L2_PIX_FMT_XBGR32, MEDIASUBTYPE_RGB32, 32, true, RowConversion::None},
    {V4L2_PIX_FMT_ABGR32, MEDIASUBTYPE_RGB32, 32, true, RowConversion::None},
    {V4L2_PIX_FMT_RGB32, MEDIASUBTYPE_RGB32, 32, true, RowConversion::XrgbToBgrx},
    {V4L2_PIX_FMT_XRGB32, MEDIASUBTYPE_RGB32, 32, true, RowConversion::XrgbToBgrx},
    {V4L2_PIX_FMT_ARGB32, MEDIASUBTYPE_RGB32, 32, true, RowConversion::XrgbToBgrx},
    {V4L2_PIX_FMT_RGB565, MEDIASUBTYPE_RGB565, 16, true, RowConversion::None},
    {V4L2_PIX_FMT_RGB555, MEDIASUBTYPE_RGB555, 16, true, RowConversion::None},
};

bool isPlanar(const GUID &subtype)
{
    return subtype == MEDIASUBTYPE_NV12 || subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_YV12;
}

/// Bytes of one row of picture data (no padding).
std::size_t rowBytes(const V4l2PixelFormat &format, int width)
{
    // One luma byte per pixel; repack() works out the chroma rows itself.
    if (isPlanar(format.subtype))
        return std::size_t(width);
    // Two pixels share four bytes, so an odd width is rounded up: 5 pixels take 3 pairs, or 12
    // bytes.
    if (format.subtype == MEDIASUBTYPE_YUY2 || format.subtype == MEDIASUBTYPE_UYVY)
        return std::size_t((width + 1) / 2) * 4;
    return std::size_t(width) * std::size_t(format.bitCount / 8);
}

/// Row stride the converter expects.
std::size_t converterStride(const V4l2PixelFormat &format, int width)
{
    const std::size_t bytes = rowBytes(format, width);
    // RGB rows are padded to a multiple of four bytes: 5 pixels of RGB24 are 15 bytes and get a
    // stride of 16.
    return format.rgb ? (bytes + 3) & ~std::size_t(3) : bytes;
}

// Handles a single row, so the strides passed to libyuv are 0. `bytes` matters only for the plain
// copy and `width` only for the conversions.
void convertRow(RowConversion conversion, const BYTE *source, BYTE *destination, int width, std::size_t bytes)
{
    switch (conversion) {
    case RowConversion::None: std::memcpy(destination, source, bytes); break;
    case RowConversion::SwapRgb24: libyuv::RAWToRGB24(source, 0, destination, 0, width, 1); break;
    case RowConversion::XrgbToBgrx:
        // libyuv names formats by their 32-bit words: its "BGRA" is the byte
        // order A,R,G,B and its "ARGB" the byte order B,G,R,A.
        libyuv::BGRAToARGB(source, 0, destination, 0, width, 1);
        break;
    }
}

/// Copies `rows` rows of `bytes` bytes from a plane with `sourceStride`.
bool copyPlane(const BYTE *source, std::size_t available, std::size_t sourceStride, BYTE *destination,
               std::size_t destinationStride, std::size_t bytes, int rows, RowConversion conversion, int width)
{
    // Must come before the length check, where `rows - 1` would wrap as an unsigned value if
    // `rows` were 0.
    if (rows <= 0)
        return true;
    // The last row may lack its padding: 3 rows of 15 bytes at stride 16 need 2 * 16 + 15 = 47
    // bytes, not 48.
    if (sourceStride < bytes || available < sourceStride * std::size_t(rows - 1) + bytes)
        return false;
    for (int row = 0; row < rows; ++row)
        convertRow(conversion, source + sourceStride * std::size_t(row),
                   destination + destinationStride * std::size_t(row), width, bytes);
    return true;
}

} // namespace

// Leaves `format` untouched when the code is not in the table.
bool V4l2PixelFormat::find(std::uint32_t fourcc, V4l2PixelFormat *format)
{
    for (const Entry &entry : entries) {
        if (entry.fourcc == fourcc) {
            format->fourcc = fourcc;
            format->subtype = entry.subtype;
            format->bitCount = entry.bitCount;
            format->rgb = entry.rgb;
            format->conversion = entry.conversion;
            return true;
        }
    }
    return false;
}

bool V4l2PixelFormat::needsRepack(std::uint32_t bytesPerLine, int width) const
{
    // An RGB24 frame 5 pixels wide is read in place at 16 bytes per line, but is copied at 15 or
    // 20.
    return conversion != RowConversion::None || (bytesPerLine != 0 && bytesPerLine != converterStride(*this, width));
}

// The early refusals leave `out` as it was; a failure in a later plane leaves it partly filled, so
// its content counts only on true.
bool V4l2PixelFormat::repack(const BYTE *source, std::size_t length, std::uint32_t bytesPerLine, int width, int rows,
                             std::vector<BYTE> *out) const
{
    const std::size_t needed = nativeFrameLength(subtype, width, rows);
    if (needed == 0 || !source)
        return false;
    const std::size_t bytes = rowBytes(*this, width);
    // A driver that reports 0 bytes per line is taken to pack its rows tightly.
    const std::size_t stride = bytesPerLine ? bytesPerLine : bytes;
    // A frame without room for its rows is refused before the copy is made:
    // the format may describe a far larger frame than the device's buffers hold.
    if (rows > 0 && (stride < bytes || length < stride * std::size_t(rows - 1) + bytes))
        return false;
    // Zero filling also gives the padding at the end of RGB rows a defined value.
    out->assign(needed, 0);
    if (!isPlanar(subtype))
        return copyPlane(source, length, stride, out->data(), converterStride(*this, width), bytes, rows, conversion,
                         width);

    // Planar: the luma plane, then the chroma plane(s) with their own strides.
    const std::size_t chromaRows = std::size_t((rows + 1) / 2);
    // Chroma has half the resolution in both directions, rounded up: a 5 x 5 picture has 3 x 3
    // chroma samples.
    const std::size_t chromaWidth = std::size_t((width + 1) / 2);
    const std::size_t lumaSize = std::size_t(width) * std::size_t(rows);
    if (!copyPlane(source, length, stride, out->data(), std::size_t(width), bytes, rows, RowConversion::None, width))
        return false;
    // The chroma starts after the padding of the last luma row. At 640 x 480 with stride 704 that
    // is byte 337920 in the source, but byte 307200 in the output.
    const std::size_t sourceLuma = stride * std::size_t(rows);
    // Without this check `length - sourceLuma` would wrap to a huge value and defeat the check in
    // copyPlane().
    if (length < sourceLuma)
        return false;
    // NV12 interleaves both chroma components in one plane, so its rows use the luma stride and
    // hold two bytes per sample.
    if (subtype == MEDIASUBTYPE_NV12)
        return copyPlane(source + sourceLuma, length - sourceLuma, stride, out->data() + lumaSize, chromaWidth * 2,
                         chromaWidth * 2, int(chromaRows), RowConversion::None, width);
    const std::size_t chromaStride = stride / 2;
    const std::size_t sourceChroma = chromaStride * chromaRows;
    // The two planes keep their source order, since I420 and YV12 have subtypes of their own. With
    // stride 704 and 480 rows, each source plane takes 352 * 240 = 84480 bytes, so the second
    // starts at 422400.
    for (int plane = 0; plane < 2; ++plane) {
        const std::size_t offset = sourceLuma + sourceChroma * std::size_t(plane);
        if (length < offset)
            return false;
        if (!copyPlane(source + offset, length - offset, chromaStride,
                       out->data() + lumaSize + chromaWidth * chromaRows * std::size_t(plane), chromaWidth, chromaWidth,
                       int(chromaRows), RowConversion::None, width))
            return false;
    }
    return true;
}

} // namespace v4l2
} // namespace platform
