// The order of a stream's fields, found from how three weaves of two frames comb.

#include "picture/fieldorderdetector.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace picture {

namespace {

using Byte = std::uint8_t;

// Every second column is enough: combs run along whole lines, and things move
// sideways by more than a pixel a field before they comb visibly.
constexpr int kColumnStep = 2;

// |a + c - 2b| up to this counts as noise, not as a comb. A grabber's luma
// wanders by two or three levels from line to line in a flat area, up to about
// twelve in this sum; the edge of anything that moves is tens of levels high.
constexpr int kNoise = 16;

// Below this mean comb level (per sample) no weave combs enough for the frame to
// say anything: a still picture, or movement too small to judge.
constexpr double kMovement = 0.5;

// Fields one field period apart comb about a third as much as fields three
// periods apart, wherever an edge moves less than its object's width in a
// field; still detail and noise add the same to both and pull the ratio
// towards one. A quarter more is a clear difference, and well above what the
// two cross weaves of a progressive frame differ by (they pair the same fields
// a frame apart, only on other lines).
constexpr double kInterlaceRatio = 1.25;

// A progressive frame's own weave combs only where the picture has vertical
// detail, the two cross weaves also wherever something moved during the frame.
// Half as much again over the frame's own comb calls it progressive; an
// interlaced frame's own weave pairs fields one period apart, like the lesser
// cross weave, so the two stay close.
constexpr double kProgressiveRatio = 1.5;

// Votes: one for the order a frame points to, one off each other order's score
// (never below zero), each score capped. The held order changes once another
// leads it by kLead. Starting from nothing, kLead frames of movement in a row
// correct a wrong label; an order held long (at the cap) gives way after
// (kCap + kLead) / 2 such frames; scattered wrong votes among right ones never
// build a lead.
constexpr int kCap = 24;
constexpr int kLead = 12;

// The BT.601 weights of R, G and B in 1/256.
inline Byte luma(const Byte *bgra)
{
    return Byte((29 * bgra[0] + 150 * bgra[1] + 77 * bgra[2] + 128) >> 8);
}

void takeLuma(const QByteArray &frame, const QSize &size, int columns, std::vector<Byte> *out)
{
    const int width = size.width(), height = size.height();
    out->resize(std::size_t(columns) * std::size_t(height));
    const Byte *data = reinterpret_cast<const Byte *>(frame.constData());
    for (int line = 0; line < height; ++line) {
        // Rows are stored bottom-up: picture line L is row H - 1 - L.
        const Byte *row = data + std::size_t(height - 1 - line) * std::size_t(width) * 4;
        Byte *target = out->data() + std::size_t(line) * std::size_t(columns);
        for (int column = 0; column < columns; ++column)
            target[column] = luma(row + std::size_t(column) * kColumnStep * 4);
    }
}

// In 16 bits, and the magnitude as a maximum: plain SSE2 has no absolute value
// of 16-bit lanes, and GCC vectorises neither std::abs there nor a widening to
// int. A block of 64 values of at most 1020 fits in 16 bits unsigned; the
// blocks' sums go into an int. (The vectoriser's cost model for this folder is
// set in client/CMakeLists.txt.)
inline std::int16_t combAt(const Byte *a, const Byte *b, const Byte *c, int i)
{
    const std::int16_t value = std::int16_t(a[i] + c[i] - 2 * b[i]);
    const std::int16_t magnitude = std::max(value, std::int16_t(-value));
    return magnitude > kNoise ? magnitude : std::int16_t(0);
}

/// The sum of the combs above the noise on one line `b` between `a` and `c`.
int comb(const Byte *__restrict a, const Byte *__restrict b, const Byte *__restrict c, int columns)
{
    constexpr int Block = 64;
    int sum = 0;
    int i = 0;
    for (; i + Block <= columns; i += Block) {
        std::uint16_t block = 0;
        for (int k = i; k < i + Block; ++k)
            block = std::uint16_t(block + std::uint16_t(combAt(a, b, c, k)));
        sum += block;
    }
    for (; i < columns; ++i)
        sum += combAt(a, b, c, i);
    return sum;
}

struct CombLevels
{
    double own = 0;                   ///< the frame as it is
    double topWithPreviousBottom = 0; ///< this frame's top field, the previous frame's bottom field
    double bottomWithPreviousTop = 0; ///< this frame's bottom field, the previous frame's top field
};

CombLevels combLevels(const std::vector<Byte> &previous, const std::vector<Byte> &current, int columns, int height)
{
    CombLevels levels;
    if (height < 3)
        return levels;
    const auto line = [columns](const std::vector<Byte> &luma, int index) {
        return luma.data() + std::size_t(index) * std::size_t(columns);
    };
    std::int64_t own = 0, topWithBottom = 0, bottomWithTop = 0;
    for (int b = 1; b + 1 < height; ++b) {
        own += comb(line(current, b - 1), line(current, b), line(current, b + 1), columns);
        // Line b between the two lines of the other field around it, once
        // with b from this frame and once with b from the previous one.
        const int currentMiddle = comb(line(previous, b - 1), line(current, b), line(previous, b + 1), columns);
        const int previousMiddle = comb(line(current, b - 1), line(previous, b), line(current, b + 1), columns);
        // Even lines are the top field's (picture lines counted from the top).
        if (b % 2 == 0) {
            topWithBottom += currentMiddle;
            bottomWithTop += previousMiddle;
        } else {
            topWithBottom += previousMiddle;
            bottomWithTop += currentMiddle;
        }
    }
    const double samples = double(columns) * (height - 2);
    levels.own = double(own) / samples;
    levels.topWithPreviousBottom = double(topWithBottom) / samples;
    levels.bottomWithPreviousTop = double(bottomWithTop) / samples;
    return levels;
}

std::optional<FieldOrder> voteOf(const CombLevels &levels)
{
    const double lesser = std::min(levels.topWithPreviousBottom, levels.bottomWithPreviousTop);
    const double greater = std::max(levels.topWithPreviousBottom, levels.bottomWithPreviousTop);
    if (greater < kMovement)
        return std::nullopt;
    // Fields next to each other in time comb least. Top first: the previous
    // frame's bottom field comes just before this frame's top field.
    if (greater > kInterlaceRatio * lesser)
        return levels.topWithPreviousBottom < levels.bottomWithPreviousTop ? FieldOrder::TopFirst
                                                                           : FieldOrder::BottomFirst;
    if (lesser > kProgressiveRatio * levels.own)
        return FieldOrder::Progressive;
    return std::nullopt;
}

} // namespace

FieldOrderDetector::FieldOrderDetector(FieldOrder expected)
{
    reset(expected);
}

void FieldOrderDetector::reset(FieldOrder expected)
{
    m_expected = expected;
    m_order = expected;
    m_size = QSize();
    m_columns = 0;
    m_hasPrevious = false;
    std::fill(std::begin(m_scores), std::end(m_scores), 0);
}

FieldOrder FieldOrderDetector::addFrame(const QByteArray &frame, const QSize &size)
{
    if (size.isEmpty() || std::int64_t(frame.size()) < std::int64_t(size.width()) * size.height() * 4)
        return m_order;
    if (size != m_size) {
        m_size = size;
        m_columns = (size.width() + kColumnStep - 1) / kColumnStep;
        m_hasPrevious = false;
    }
    takeLuma(frame, size, m_columns, &m_current);
    if (m_hasPrevious) {
        if (const std::optional<FieldOrder> vote = voteOf(combLevels(m_previous, m_current, m_columns, size.height())))
            count(*vote);
    }
    std::swap(m_previous, m_current);
    m_hasPrevious = true;
    return m_order;
}

void FieldOrderDetector::count(FieldOrder vote)
{
    for (int order = 0; order < 3; ++order) {
        int &score = m_scores[order];
        score = order == int(vote) ? std::min(score + 1, kCap) : std::max(score - 1, 0);
    }
    if (m_scores[int(vote)] >= m_scores[int(m_order)] + kLead)
        m_order = vote;
}

} // namespace picture
