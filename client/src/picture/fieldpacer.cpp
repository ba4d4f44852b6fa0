// Which field the screen shows at each refresh.

#include "picture/fieldpacer.h"

#include <algorithm>
#include <cstddef>

namespace picture {

namespace {

// Fields kept while nobody asks for them (a hidden view): four frames.
constexpr std::size_t kMostWaiting = 8;

} // namespace

void FieldPacer::addFrame(quint64 id, qint64 timestamp, qint64 arrival, qint64 framePeriod, FieldOrder order)
{
    qint64 first = arrival;
    if (timestamp > 0) {
        // A timestamp that goes back is a new clock (the stream restarted):
        // the delay is measured afresh, or every field would be long overdue.
        const qint64 delay = arrival - timestamp;
        if (!m_hasDelay || timestamp <= m_lastTimestamp)
            m_delay = delay;
        else
            m_delay = std::min(m_delay, delay);
        m_hasDelay = true;
        m_lastTimestamp = timestamp;
        first = timestamp + m_delay;
    }
    // A smaller delay, or a frame without a timestamp among ones with, can
    // give a field an earlier time than one already given: it waits its turn.
    first = std::max(first, m_lastDue);
    m_waiting.push_back(Field{id, 0, first});
    m_lastDue = first;
    if (order != FieldOrder::Progressive && framePeriod > 0) {
        m_lastDue = first + framePeriod / 2;
        m_waiting.push_back(Field{id, 1, m_lastDue});
    }
    while (m_waiting.size() > kMostWaiting)
        m_waiting.pop_front();
}

FieldPacer::Field FieldPacer::fieldAt(qint64 refresh, qint64 refreshPeriod)
{
    // A field due by the middle of the interval up to the next refresh is
    // nearer to this refresh than to the next.
    const qint64 middle = refresh + refreshPeriod / 2;
    const qint64 previousMiddle = middle - refreshPeriod;
    // A field not shown by now whose follower was due by the previous refresh
    // is late by more than a refresh: shown now, it would make every later
    // field late too. It is passed over. A field that just missed its refresh
    // (its frame came a little late) is shown one refresh late instead, and
    // the next repeat the field rate leaves catches up.
    while (m_waiting.size() >= 2 && m_waiting[1].due <= previousMiddle)
        m_waiting.pop_front();
    if (!m_waiting.empty() && m_waiting.front().due <= middle) {
        m_shown = m_waiting.front();
        m_waiting.pop_front();
    }
    return m_shown;
}

qint64 FieldPacer::nextDue() const
{
    return m_waiting.empty() ? -1 : m_waiting.front().due;
}

void FieldPacer::clear()
{
    m_waiting.clear();
    m_shown = Field();
    m_delay = 0;
    m_lastTimestamp = 0;
    m_lastDue = 0;
    m_hasDelay = false;
}

} // namespace picture
