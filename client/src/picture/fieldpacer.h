#pragma once

#include "picture/fieldorder.h"

#include <QtGlobal>

#include <deque>

namespace picture {

/// Decides which field the screen shows at each refresh, so that a field-rate
/// view shows every field at the refresh nearest its own time and never steps
/// back: a 50 Hz source on a 60 Hz screen repeats one field in six.
///
/// Times are nanoseconds on the monotonic clock. A frame's fields are due at
/// its capture time plus a constant delay (the smallest seen between capture
/// and arrival, so the first field of a frame is due when it arrives) and, for
/// the second field, one field period more.
class FieldPacer
{
public:
    struct Field
    {
        quint64 frame = 0; ///< the `id` given to addFrame()
        int index = 0;     ///< 0: the frame's first (older) field, 1: its second
        qint64 due = 0;    ///< when it is due on the screen
    };

    /// A frame has arrived at `arrival`: captured at `timestamp` (0: unknown,
    /// then the arrival counts), `framePeriod` apart from the next (0: unknown,
    /// then only its first field is shown before the next frame). A
    /// progressive frame has one field.
    void addFrame(quint64 id, qint64 timestamp, qint64 arrival, qint64 framePeriod, FieldOrder order);

    /// The field to show at a refresh at `refresh`, `refreshPeriod` apart from
    /// the next: the next field due by the middle of the interval around it,
    /// never one older than the field shown last. A field is passed over only
    /// when the one after it was due by the previous refresh already, so a
    /// frame that arrives a little late costs a repeat, not a field. Invalid
    /// (frame 0) before the first frame.
    Field fieldAt(qint64 refresh, qint64 refreshPeriod);

    /// When the next field not yet shown is due; -1 when none is waiting.
    qint64 nextDue() const;

    void clear();

private:
    /// Fields not yet shown, by due time; a few frames' worth at most (the
    /// oldest go when nobody asks for fields).
    std::deque<Field> m_waiting;
    Field m_shown;
    qint64 m_delay = 0;
    qint64 m_lastTimestamp = 0;
    /// The latest due time given to a field so far: no later field is due earlier.
    qint64 m_lastDue = 0;
    bool m_hasDelay = false;
};

} // namespace picture
