#pragma once

// Made-up camera frames and sound for the recording tests and benchmark: a bar
// moving across a grey picture, each field drawn at its own time, the frame's
// number in a strip of black and white blocks at the top left, and a tone.

#include "picture/fieldorder.h"

#include <QByteArray>
#include <QSize>

#include <cmath>
#include <vector>

namespace recordingtest {

/// Blocks of the number strip: bit i (lowest first) is block i, each Block
/// pixels square, at the picture's top left.
constexpr int NumberBits = 12;
constexpr int Block = 16;

/// A BGRA frame, rows bottom-up, numbered `index`; the bar of each field is
/// where it was when that field was taken.
inline QByteArray syntheticFrame(const QSize &size, int index, picture::FieldOrder order)
{
    const int width = size.width();
    const int height = size.height();
    QByteArray frame(width * height * 4, Qt::Uninitialized);
    for (int y = 0; y < height; ++y) { // y counts from the top
        const bool topField = y % 2 == 0;
        const bool later = order == picture::FieldOrder::TopFirst ? !topField
            : order == picture::FieldOrder::BottomFirst           ? topField
                                                                  : false;
        const int bar = (index * 16 + (later ? 8 : 0)) % width;
        char *row = frame.data() + qsizetype(height - 1 - y) * width * 4;
        for (int x = 0; x < width; ++x) {
            int value = 128;
            if (x >= bar && x < bar + 32)
                value = 235;
            if (y < Block && x < NumberBits * Block)
                value = (index >> (x / Block)) & 1 ? 235 : 16;
            row[x * 4 + 0] = char(value);
            row[x * 4 + 1] = char(value);
            row[x * 4 + 2] = char(value);
            row[x * 4 + 3] = char(255);
        }
    }
    return frame;
}

/// Interleaved 16-bit samples of a 1 kHz tone, `frames` from sample `first`.
inline std::vector<qint16> tone(int rate, int channels, qint64 first, qint64 frames)
{
    std::vector<qint16> samples(size_t(frames * channels));
    for (qint64 i = 0; i < frames; ++i) {
        const double phase = 2 * M_PI * 1000.0 * double(first + i) / rate;
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] = qint16(8000 * std::sin(phase));
    }
    return samples;
}

} // namespace recordingtest
