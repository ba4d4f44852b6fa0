#pragma once

// Deinterlacing of the program's frames on the CPU, for snapshots, web stills
// and the Motion-JPEG stream. The OpenGL view does the same in its shader.

#include "picture/fieldorder.h"

#include <QByteArray>
#include <QSize>

namespace picture {

/// How an interlaced frame is made into a picture.
enum class DeinterlaceMode {
    Weave,   ///< the two fields as they are, line by line (combs where things move)
    Blend,   ///< each line averaged with its neighbours of the other field
    Bob,     ///< one field, the other's lines interpolated from it
    Adaptive ///< weave where the fields agree, interpolate from one field where they differ
};

/// The newest field of `frame` (BGRA, rows bottom-up, no padding, `size`) as a
/// whole picture of the same size, by `mode`. A progressive frame and Weave
/// give the frame itself (no copy). A frame shorter than its size needs gives
/// an empty array.
QByteArray deinterlaced(const QByteArray &frame, const QSize &size, FieldOrder order, DeinterlaceMode mode);

} // namespace picture
