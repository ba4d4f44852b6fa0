// Deinterlacing on the CPU: the newest field of a frame made into a whole picture.

#include "picture/deinterlacing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace picture {

namespace {

using Byte = std::uint8_t;

// Every loop over a line runs in blocks of a fixed length, then byte by byte
// for what is left. GCC vectorises a loop of a known length at -O2; a loop of a
// length only known at run time it vectorises only at -O3.
constexpr std::size_t kBlock = 32;

// Adaptive mode: how many levels a woven pixel may lie outside the span of the
// newest field's pixels above and below it and still be kept. A grabber's
// picture moves a few levels from field to field in a still scene; a comb where
// something moves differs by tens of levels.
constexpr int kTolerance = 4;

void average(const Byte *__restrict a, const Byte *__restrict b, Byte *__restrict out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t k = i; k < i + kBlock; ++k)
            out[k] = Byte((a[k] + b[k] + 1) >> 1);
    for (; i < n; ++i)
        out[i] = Byte((a[i] + b[i] + 1) >> 1);
}

// A vertical [1 2 1] / 4 filter, rounded.
void blend(const Byte *__restrict above, const Byte *__restrict own, const Byte *__restrict below, Byte *__restrict out,
           std::size_t n)
{
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t k = i; k < i + kBlock; ++k)
            out[k] = Byte((above[k] + 2 * own[k] + below[k] + 2) >> 2);
    for (; i < n; ++i)
        out[i] = Byte((above[i] + 2 * own[i] + below[i] + 2) >> 2);
}

inline Byte clampBetween(Byte c, Byte d, Byte e)
{
    const Byte low = std::min(c, e), high = std::max(c, e);
    const Byte floor = low > kTolerance ? Byte(low - kTolerance) : Byte(0);
    const Byte ceiling = high < 255 - kTolerance ? Byte(high + kTolerance) : Byte(255);
    return std::min(std::max(d, floor), ceiling);
}

// `woven` clamped, channel by channel, into the span of `above` and `below`
// widened by the tolerance.
void clampBetween(const Byte *__restrict above, const Byte *__restrict woven, const Byte *__restrict below,
                  Byte *__restrict out, std::size_t n)
{
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t k = i; k < i + kBlock; ++k)
            out[k] = clampBetween(above[k], woven[k], below[k]);
    for (; i < n; ++i)
        out[i] = clampBetween(above[i], woven[i], below[i]);
}

/// The lines of a frame by their place in the picture, counted from the top,
/// over rows stored bottom-up.
class Lines
{
public:
    Lines(const Byte *data, int height, std::size_t stride) : m_data(data), m_height(height), m_stride(stride) {}

    const Byte *operator[](int line) const { return m_data + std::size_t(m_height - 1 - line) * m_stride; }
    Byte *writable(int line) const { return const_cast<Byte *>((*this)[line]); }

private:
    const Byte *m_data;
    int m_height;
    std::size_t m_stride;
};

} // namespace

QByteArray deinterlaced(const QByteArray &frame, const QSize &size, FieldOrder order, DeinterlaceMode mode)
{
    if (size.width() <= 0 || size.height() <= 0)
        return QByteArray();
    const std::size_t stride = std::size_t(size.width()) * 4;
    const int height = size.height();
    if (std::size_t(frame.size()) < stride * std::size_t(height))
        return QByteArray();
    if (order == FieldOrder::Progressive || mode == DeinterlaceMode::Weave)
        return frame;

    QByteArray result(int(stride * std::size_t(height)), Qt::Uninitialized);
    const Lines in(reinterpret_cast<const Byte *>(frame.constData()), height, stride);
    const Lines out(reinterpret_cast<const Byte *>(result.constData()), height, stride);
    // The newest field is the second in time: the bottom field (odd lines)
    // when the top one comes first, the top field (even lines) otherwise.
    const int newestParity = order == FieldOrder::TopFirst ? 1 : 0;

    for (int line = 0; line < height; ++line) {
        Byte *target = out.writable(line);
        const bool hasAbove = line > 0;
        const bool hasBelow = line + 1 < height;
        if (mode == DeinterlaceMode::Blend) {
            // Over the woven frame, every line alike; at the top and bottom
            // edges the one neighbour stands in for the missing one.
            if (!hasAbove && !hasBelow)
                std::memcpy(target, in[line], stride);
            else
                blend(in[hasAbove ? line - 1 : line + 1], in[line], in[hasBelow ? line + 1 : line - 1], target, stride);
            continue;
        }
        // Bob and Adaptive keep the newest field's lines and rebuild the
        // others from the newest field's lines above and below them (at an
        // edge, the one there is; without any, the line stays as woven).
        if ((line & 1) == newestParity || (!hasAbove && !hasBelow)) {
            std::memcpy(target, in[line], stride);
            continue;
        }
        const Byte *above = in[hasAbove ? line - 1 : line + 1];
        const Byte *below = in[hasBelow ? line + 1 : line - 1];
        if (mode == DeinterlaceMode::Bob)
            average(above, below, target, stride);
        else
            clampBetween(above, in[line], below, target, stride);
    }
    return result;
}

} // namespace picture
