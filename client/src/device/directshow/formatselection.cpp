/*
 * Matches a video mode against the capability records of a device using arithmetic alone, with no
 * state kept between calls. wantedOutputFormat() first completes the mode from the device's
 * defaults, and its result is what chooseOutputFormat() searches for. That search expands each
 * suitable record into sizes through outputSizes() and ranks them by frameDiagonal().
 */
#include "device/directshow/formatselection.h"

#include <cmath>
#include <limits>

using platform::LONG;

namespace {

constexpr qint64 UnitsPerSecond = 10000000;

} // namespace

qint64 frameDiagonal(qint64 width, qint64 height)
{
    // Halves round up.
    return qint64(std::floor(std::sqrt(double(width * width + height * height)) + 0.5));
}

std::vector<LONG> outputSizes(LONG minimum, LONG maximum, LONG granularity)
{
    std::vector<LONG> sizes;
    if (minimum > maximum)
        return sizes;
    if (granularity <= 0) {
        if (minimum > 0)
            sizes.push_back(minimum);
        return sizes;
    }
    // The 64-bit counter cannot wrap when the maximum is near the top of LONG. The maximum is
    // included only if a step lands on it: 160 to 330 by 80 gives 160, 240, 320.
    for (qint64 size = minimum; size <= maximum; size += granularity) {
        if (size > 0)
            sizes.push_back(LONG(size));
    }
    return sizes;
}

std::optional<OutputFormat> wantedOutputFormat(const VideoMode &mode, const OutputFormat &defaults)
{
    const QSize size = mode.size();
    const bool sizeRequested = size.width() >= 1 && size.height() >= 1;
    if (!sizeRequested && mode.frameRate() <= 0 && mode.bitsPerPixel() <= 0)
        return std::nullopt;
    OutputFormat wanted;
    wanted.width = sizeRequested ? size.width() : defaults.width;
    wanted.height = sizeRequested ? size.height() : defaults.height;
    // The fraction is dropped: 30 frames per second become 333333 units.
    wanted.interval = mode.frameRate() > 0 ? UnitsPerSecond / mode.frameRate() : defaults.interval;
    wanted.bitCount = mode.bitsPerPixel() > 0 ? mode.bitsPerPixel() : defaults.bitCount;
    return wanted;
}

std::optional<FormatChoice> chooseOutputFormat(const std::vector<OfferedFormat> &offered, const OutputFormat &wanted)
{
    const qint64 wantedDiagonal = frameDiagonal(wanted.width, wanted.height);
    qint64 bestDistance = std::numeric_limits<qint32>::max();
    qint64 bestDifference = std::numeric_limits<qint64>::max();
    std::optional<FormatChoice> best;
    for (const OfferedFormat &record : offered) {
        // A record without a size cannot be scaled to another size.
        if (record.width == 0 || record.height == 0)
            continue;
        // A longer interval means a slower record, so the difference below is never negative.
        if (record.bitCount != wanted.bitCount || record.interval > wanted.interval)
            continue;
        const qint64 difference = wanted.interval - record.interval;
        const std::vector<LONG> heights =
            outputSizes(record.minimumSize.cy, record.maximumSize.cy, record.granularityY);
        for (LONG width : outputSizes(record.minimumSize.cx, record.maximumSize.cx, record.granularityX)) {
            for (LONG height : heights) {
                // Only diagonals count, not proportions. For 640x480 (800), 800x600 is 200 away,
                // 640x360 (734) is too short, and 480x640 ties.
                const qint64 distance = frameDiagonal(width, height) - wantedDiagonal;
                if (distance < 0)
                    continue;
                // Strict comparisons keep the earlier candidate on a full tie.
                if (distance < bestDistance || (distance == bestDistance && difference < bestDifference)) {
                    bestDistance = distance;
                    bestDifference = difference;
                    best = FormatChoice{record.index, width, height};
                }
            }
        }
    }
    return best;
}
