#pragma once

// The clock every time stamp of the sound code is on.

#include <QtGlobal>

#include <time.h>

namespace sound {

/// CLOCK_MONOTONIC in nanoseconds, the clock of V4L2 buffer time stamps.
inline qint64 monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace sound
