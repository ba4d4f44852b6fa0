#pragma once

// Which of a source's modes the device asks for: the described modes against
// the video mode the settings want. Pure functions, no source behind them.

#include "capture/capturetypes.h"
#include "device/videomode.h"

#include <QtGlobal>

#include <optional>
#include <vector>

/// A size, depth and rate the device asks for.
struct ModeRequest
{
    int width = 0;
    int height = 0;
    CaptureInterval interval; ///< the longest acceptable
    int bitsPerPixel = 0;
};

/// Rounded length of a frame's diagonal: sizes are compared by it.
qint64 frameDiagonal(qint64 width, qint64 height);

/// What `wanted` asks of a source whose current mode is `current`: each part
/// the video mode leaves open (no size, no rate, no depth) is the current
/// mode's. Nothing when the video mode leaves every part open, and the current
/// mode stays.
std::optional<ModeRequest> requestedMode(const VideoMode &wanted, const CaptureMode &current);

/// The mode closest to `request`: of the modes with the wanted depth that are at
/// least as fast as the wanted rate, the smallest whose diagonal is not shorter
/// than the wanted one; between equal diagonals the rate nearest the wanted
/// one, then the first listed. Nothing when no mode qualifies.
std::optional<CaptureMode> chooseMode(const std::vector<CaptureMode> &modes, const ModeRequest &request);
