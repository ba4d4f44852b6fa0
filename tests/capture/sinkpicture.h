#pragma once

// Reading the frames a video sink receives (BGRA, rows bottom-up) and comparing
// them with the virtual grabber's test pictures.

#include "capture/virtual/virtualdevice.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdlib>

/// Colour 0xAARRGGBB of a sink frame at (x, y), counted from the top.
inline quint32 pixelAt(const QByteArray &frame, const QSize &size, int x, int y)
{
    const int row = size.height() - 1 - y;
    const auto *p = reinterpret_cast<const uchar *>(frame.constData()) + (std::size_t(row) * size.width() + x) * 4;
    return 0xff000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

inline int luma(quint32 colour)
{
    return (int((colour >> 16) & 0xff) * 299 + int((colour >> 8) & 0xff) * 587 + int(colour & 0xff) * 114) / 1000;
}

/// Whether the frame shows the virtual grabber's test picture of an input of
/// kind `input` (checked at the centres of an 8 × 4 grid over the picture area,
/// above the caption strip); otherwise says where it differs.
inline bool showsPattern(const QByteArray &frame, const QSize &size, CaptureInputKind input, QString *mismatch)
{
    if (size.isEmpty() || frame.size() != size.width() * size.height() * 4) {
        *mismatch =
            QStringLiteral("frame of %1 bytes for %2x%3").arg(frame.size()).arg(size.width()).arg(size.height());
        return false;
    }
    for (int gx = 0; gx < 8; ++gx) {
        for (int gy = 0; gy < 4; ++gy) {
            const int x = (2 * gx + 1) * size.width() / 16;
            const int y = (2 * gy + 1) * (size.height() * 7 / 8) / 8;
            const quint32 expected = VirtualDevice::patternColour(input, x, y, size.width(), size.height());
            const quint32 actual = pixelAt(frame, size, x, y);
            for (int shift = 0; shift <= 16; shift += 8) {
                if (std::abs(int((actual >> shift) & 0xff) - int((expected >> shift) & 0xff)) > 12) {
                    *mismatch = QStringLiteral("(%1, %2): %3 instead of %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(actual, 8, 16)
                                    .arg(expected, 8, 16);
                    return false;
                }
            }
        }
    }
    return true;
}
