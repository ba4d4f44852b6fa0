// Failed logins per address, and the growing wait they earn.

#include "http/httploginthrottle.h"

#include <algorithm>

int HttpLoginThrottle::secondsToWait(const QHostAddress &peer, const QDateTime &now) const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto it = m_records.constFind(peer);
    if (it == m_records.cend() || it->blockedUntil.isNull() || it->blockedUntil <= now)
        return 0;
    // Whole seconds, rounded up: a client that waits as told is let in.
    return int((now.msecsTo(it->blockedUntil) + 999) / 1000);
}

int HttpLoginThrottle::recordFailure(const QHostAddress &peer, const QDateTime &now)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_records.contains(peer) && m_records.size() >= AddressLimit)
        forgetIdlest();
    Record &record = m_records[peer];
    // Quiet for as long as the longest wait since its last failure (or since
    // its last wait ended): what it did before is forgiven.
    const QDateTime quietSince = record.blockedUntil.isNull() ? record.lastFailure : record.blockedUntil;
    if (!quietSince.isNull() && quietSince.secsTo(now) > LongestWaitSeconds)
        record = Record();
    record.lastFailure = now;
    const QDateTime windowStart = now.addSecs(-WindowSeconds);
    record.recent.erase(std::remove_if(record.recent.begin(), record.recent.end(),
                                       [&](const QDateTime &time) { return time <= windowStart; }),
                        record.recent.end());
    record.recent.append(now);

    // Closed once: every further failure closes it again, for twice as long.
    if (record.waits == 0 && record.recent.size() < FailuresAllowed)
        return 0;
    const int seconds = std::min(LongestWaitSeconds, FirstWaitSeconds << std::min(record.waits, 10));
    ++record.waits;
    record.blockedUntil = now.addSecs(seconds);
    return seconds;
}

void HttpLoginThrottle::recordSuccess(const QHostAddress &peer)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_records.remove(peer);
}

void HttpLoginThrottle::forgetIdlest()
{
    auto idlest = m_records.begin();
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        if (it->lastFailure < idlest->lastFailure)
            idlest = it;
    }
    if (idlest != m_records.end())
        m_records.erase(idlest);
}
