#pragma once

// Which output format the capture graph asks of a device: the offered
// capability records against the wanted video mode. Pure functions, no
// device behind them.

#include "device/directshow/platform/types.h"
#include "device/videomode.h"

#include <QtGlobal>

#include <optional>
#include <vector>

/// A frame size, depth and rate the graph asks for or gets.
struct OutputFormat
{
    platform::LONG width = 0;
    platform::LONG height = 0; // absolute
    platform::REFERENCE_TIME interval = 0;
    int bitCount = 0;
};

/// One capability record as the device lists it.
struct OfferedFormat
{
    int index = 0;             // the record's place in the device's list
    platform::LONG width = 0;  // the record's own format
    platform::LONG height = 0; // absolute
    platform::REFERENCE_TIME interval = 0;
    int bitCount = 0;
    platform::SIZE minimumSize{}; // the sizes it can be set to
    platform::SIZE maximumSize{};
    platform::LONG granularityX = 0;
    platform::LONG granularityY = 0;
};

/// The record chosen and the size it is set to.
struct FormatChoice
{
    int index = 0;
    platform::LONG width = 0;
    platform::LONG height = 0;
};

/// Rounded length of a frame's diagonal: sizes are compared by it.
qint64 frameDiagonal(qint64 width, qint64 height);

/// The output sizes of one dimension of a capability record. A record whose
/// granularity is not positive offers only its minimum (the walk would never
/// end); sizes below 1 are left out.
std::vector<platform::LONG> outputSizes(platform::LONG minimum, platform::LONG maximum, platform::LONG granularity);

/// What `mode` asks of a device whose default format is `defaults`: each part
/// the mode leaves open (no size, no rate, no depth) is the default's. Nothing
/// when the mode leaves every part open, and the default stays as it is.
std::optional<OutputFormat> wantedOutputFormat(const VideoMode &mode, const OutputFormat &defaults);

/// The record and size closest to `wanted`: of the records with the wanted
/// depth that are at least as fast as the wanted rate (and have a size), the
/// smallest size whose diagonal is not shorter than the wanted one; between
/// equal diagonals the rate nearest the wanted one, then the first listed.
/// Nothing when no record qualifies.
std::optional<FormatChoice> chooseOutputFormat(const std::vector<OfferedFormat> &offered, const OutputFormat &wanted);
