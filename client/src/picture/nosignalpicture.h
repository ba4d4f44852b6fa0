#pragma once

// The picture a camera without a signal shows everywhere (the window, the
// Motion-JPEG stream, stills): its last picture dimmed, "No signal" over it.

#include <QByteArray>
#include <QSize>

namespace picture {

/// `last` (BGRA, rows bottom-up, no padding, `size`) dimmed to a third, with
/// the "No signal" sign in its middle; a black picture of `size` when `last`
/// is shorter than that. Any thread: no fonts, the sign is a rendered picture.
QByteArray noSignalPicture(const QByteArray &last, const QSize &size);

} // namespace picture
