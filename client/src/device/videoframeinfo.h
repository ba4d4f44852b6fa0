#pragma once

// What a delivered frame is, beside its bytes.

#include "picture/fieldorder.h"

#include <QSize>
#include <QtGlobal>

/// The description that travels with every frame from the streaming thread to
/// the sinks: its size, the real order of its fields, and when it was taken.
struct VideoFrameInfo
{
    QSize size;
    picture::FieldOrder fieldOrder = picture::FieldOrder::Progressive;
    /// Capture time on the monotonic clock (CLOCK_MONOTONIC), in nanoseconds;
    /// 0 when the source did not say.
    qint64 timestamp = 0;
    /// Nanoseconds from this frame to the next; 0 when not known yet.
    qint64 framePeriod = 0;
    quint64 sequence = 0;

    bool isInterlaced() const { return fieldOrder != picture::FieldOrder::Progressive; }
};
