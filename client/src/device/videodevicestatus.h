#pragma once

// How a playing device is doing: what its stream publishes for the status page.

#include "picture/fieldorder.h"

#include <QSize>
#include <QString>
#include <QtGlobal>

/// A snapshot of a device's stream, written by its streaming thread and read
/// by anyone through VideoDevice::status().
struct VideoDeviceStatus
{
    bool playing = false;
    /// A live picture is coming; false while the source has lost its signal
    /// (the frames then are the "No signal" picture).
    bool signal = false;
    QSize size;                 ///< of the frames captured; empty before the first
    QString pixelFormat;        ///< fourcc of the captured frames ("YUYV")
    double framesPerSecond = 0; ///< captured, over the last second or so
    /// The colour system decoded ("PAL-M"); empty for a source without standards.
    QString standard;
    /// true: found by the search (Auto); false: fixed by the user or the source.
    bool standardDetected = false;
    picture::FieldOrder fieldOrder = picture::FieldOrder::Progressive;
    /// Frames the source lost since the stream started: gaps in the time
    /// stamps and buffers the driver flagged as damaged.
    quint64 droppedFrames = 0;
};
