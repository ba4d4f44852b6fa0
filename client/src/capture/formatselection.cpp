#include "capture/formatselection.h"

#include "capture/frameconversion.h"

#include <cmath>
#include <limits>

namespace {

double seconds(const CaptureInterval &interval)
{
    return interval.denominator ? double(interval.numerator) / double(interval.denominator) : 0.0;
}

/// Whether frames `a` apart come at least as often as frames `b` apart.
bool notSlower(const CaptureInterval &a, const CaptureInterval &b)
{
    return std::uint64_t(a.numerator) * b.denominator <= std::uint64_t(b.numerator) * a.denominator;
}

} // namespace

qint64 frameDiagonal(qint64 width, qint64 height)
{
    // Halves round up.
    return qint64(std::floor(std::sqrt(double(width * width + height * height)) + 0.5));
}

std::optional<ModeRequest> requestedMode(const VideoMode &wanted, const CaptureMode &current)
{
    const QSize size = wanted.size();
    const bool sizeRequested = size.width() >= 1 && size.height() >= 1;
    if (!sizeRequested && wanted.frameRate() <= 0 && wanted.bitsPerPixel() <= 0)
        return std::nullopt;
    ModeRequest request;
    request.width = sizeRequested ? size.width() : current.width;
    request.height = sizeRequested ? size.height() : current.height;
    request.interval = wanted.frameRate() > 0 ? CaptureInterval{1, std::uint32_t(wanted.frameRate())} : current.interval;
    request.bitsPerPixel =
        wanted.bitsPerPixel() > 0 ? wanted.bitsPerPixel() : capture::bitsPerPixel(current.pixelFormat);
    return request;
}

std::optional<CaptureMode> chooseMode(const std::vector<CaptureMode> &modes, const ModeRequest &request)
{
    const qint64 wantedDiagonal = frameDiagonal(request.width, request.height);
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    double bestDifference = std::numeric_limits<double>::max();
    std::optional<CaptureMode> best;
    for (const CaptureMode &mode : modes) {
        if (mode.width <= 0 || mode.height <= 0 || !mode.interval.denominator)
            continue;
        if (capture::bitsPerPixel(mode.pixelFormat) != request.bitsPerPixel
            || !notSlower(mode.interval, request.interval))
            continue;
        const qint64 distance = frameDiagonal(mode.width, mode.height) - wantedDiagonal;
        if (distance < 0)
            continue;
        const double difference = seconds(request.interval) - seconds(mode.interval);
        if (distance < bestDistance || (distance == bestDistance && difference < bestDifference)) {
            bestDistance = distance;
            bestDifference = difference;
            best = mode;
        }
    }
    return best;
}
