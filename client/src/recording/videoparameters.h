#pragma once

// What a recording is made of: the picture's size, rate, fields and pixel shape,
// and the sound's rate and channels.

#include "picture/fieldorder.h"

#include <QSize>

namespace recording {

struct VideoParameters
{
    QSize size;
    /// Frames per second as a fraction: 25/1, 30000/1001.
    int frameRateNumerator = 25;
    int frameRateDenominator = 1;
    picture::FieldOrder fieldOrder = picture::FieldOrder::Progressive;
    /// The width:height of one pixel (picture::pixelAspect): 16:15 for 720×576 as 4:3.
    QSize sampleAspect{1, 1};
    /// Interleaved 16-bit sound: samples per second and channels; no sound when 0.
    int soundRate = 0;
    int soundChannels = 0;

    bool hasSound() const { return soundRate > 0 && soundChannels > 0; }
    /// Nanoseconds from one frame to the next.
    qint64 framePeriod() const
    {
        return frameRateNumerator > 0 ? qint64(1000000000) * frameRateDenominator / frameRateNumerator : 0;
    }
};

} // namespace recording
