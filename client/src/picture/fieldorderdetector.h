#pragma once

#include "picture/fieldorder.h"

#include <QByteArray>
#include <QSize>

#include <cstdint>
#include <vector>

namespace picture {

/// Finds the real order of a stream's fields from its pictures, in the manner
/// of FFmpeg's idet filter: with the previous frame kept, it measures how much
/// three weaves comb (the frame itself, its top field with the previous frame's
/// bottom field, its bottom field with the previous frame's top field). Fields
/// taken next to each other in time comb least, so the smaller of the two
/// cross weaves names the order; a frame combing far less than both is
/// progressive. Frames without movement say nothing.
///
/// Starts from the order the driver's label gives (`expected`) and answers it
/// until frames of movement outvote it; within 25 such frames a wrong label is
/// corrected. Used on one thread (the streaming thread).
class FieldOrderDetector
{
public:
    explicit FieldOrderDetector(FieldOrder expected = FieldOrder::Progressive);

    /// Forgets what it saw and starts again from `expected` (a new mode or input).
    void reset(FieldOrder expected);

    /// Looks at the next frame (BGRA, rows bottom-up, no padding) and returns
    /// the order it now holds. A frame of another size than the last starts
    /// the comparison again (the votes stay).
    FieldOrder addFrame(const QByteArray &frame, const QSize &size);

    FieldOrder order() const { return m_order; }

private:
    void count(FieldOrder vote);

    FieldOrder m_expected = FieldOrder::Progressive;
    FieldOrder m_order = FieldOrder::Progressive;
    QSize m_size;
    int m_columns = 0;
    /// Luma of every line (top first) at every few columns; the previous frame's
    /// is valid while m_hasPrevious.
    std::vector<std::uint8_t> m_current;
    std::vector<std::uint8_t> m_previous;
    bool m_hasPrevious = false;
    /// Each order's score, by the value of FieldOrder.
    int m_scores[3] = {};
};

} // namespace picture
