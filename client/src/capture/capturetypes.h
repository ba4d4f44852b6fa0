#pragma once

// What a capture source says about itself and what it delivers: plain values,
// no behaviour. Pixel formats are V4L2 fourcc codes (V4L2_PIX_FMT_*) for
// every driver, so a frame names its layout the way the kernel does.

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

/// Seconds per frame as a fraction, as V4L2 gives it (1/25, 1001/30000).
struct CaptureInterval
{
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;

    /// Whole frames per second (29 for 1001/30000); 0 when unknown.
    int framesPerSecond() const { return numerator ? int(denominator / numerator) : 0; }
    bool operator==(const CaptureInterval &other) const
    {
        // 1/25 and 2/50 are the same interval.
        return std::uint64_t(numerator) * other.denominator == std::uint64_t(other.numerator) * denominator;
    }
    bool operator!=(const CaptureInterval &other) const { return !(*this == other); }
};

/// One way a source can deliver frames: pixel format, size and rate.
struct CaptureMode
{
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    CaptureInterval interval;

    bool operator==(const CaptureMode &other) const
    {
        return pixelFormat == other.pixelFormat && width == other.width && height == other.height
            && interval == other.interval;
    }
    bool operator!=(const CaptureMode &other) const { return !(*this == other); }
};

enum class CaptureInputKind { Composite, SVideo, Tuner, Other };

/// A video input of the source (a camera, for the program).
struct CaptureInput
{
    QString name;
    CaptureInputKind kind = CaptureInputKind::Other;
};

/// An analogue TV standard the source can decode (a V4L2 standard id).
struct CaptureStandard
{
    std::uint64_t id = 0;
    QString name;
    int lines = 0; ///< 625 or 525
};

enum class CaptureControl { Brightness, Contrast, Saturation, Hue, Sharpness };

/// A picture control the source has, with its range.
struct CaptureControlRange
{
    CaptureControl control = CaptureControl::Brightness;
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    int defaultValue = 0;
};

/// Everything a source offers. Inputs and standards are empty for a source
/// without them (a webcam).
struct CaptureDescription
{
    std::vector<CaptureInput> inputs;
    std::vector<CaptureStandard> standards;
    std::vector<CaptureMode> modes;
    std::vector<CaptureControlRange> controls;
};

/// How the lines of a frame were taken. Interlaced frames hold two fields
/// woven line by line; the order names which of them was taken first.
enum class CaptureField { Progressive, Interlaced, TopFirst, BottomFirst };

/// A frame as the driver delivered it, valid until the source's next
/// waitFrame() or stop(). Planar formats keep their planes one after the
/// other, the chroma rows half as long as `stride` (NV12: as long).
struct CaptureFrame
{
    const std::uint8_t *data = nullptr;
    std::size_t length = 0;
    std::uint32_t pixelFormat = 0;
    int width = 0;
    int height = 0;
    int stride = 0; ///< bytes from one row to the next (first plane)
    std::chrono::nanoseconds timestamp{0}; ///< capture time on the monotonic clock
    std::uint32_t sequence = 0;
    CaptureField field = CaptureField::Progressive;
    /// Buffers the driver flagged as damaged and the source skipped since the
    /// frame before this one.
    std::uint32_t damagedBefore = 0;
};
