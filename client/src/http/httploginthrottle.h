#pragma once

// The web server's brake on password guessing, per peer address.

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>

#include <mutex>

/// Counts failed logins per peer address and tells how long an address must
/// wait before it may try again. Five failures within a minute close the door
/// for a minute; each further failure after that closes it for twice as long
/// as the last time, up to fifteen minutes. A successful login forgets the
/// address, and so do fifteen minutes without a failure. Thread-safe: every connection thread asks it (one mutex, held
/// for the lookup or the update of one address).
///
/// The times come from the caller, so that tests can step a clock of their own.
class HttpLoginThrottle
{
public:
    static constexpr int FailuresAllowed = 5;
    static constexpr int WindowSeconds = 60;
    static constexpr int FirstWaitSeconds = 60;
    static constexpr int LongestWaitSeconds = 15 * 60;
    /// Addresses remembered at most; the one idle longest goes first.
    static constexpr int AddressLimit = 4096;

    /// Seconds `peer` must still wait at `now`; 0 when it may try.
    int secondsToWait(const QHostAddress &peer, const QDateTime &now) const;
    /// A failed login of `peer` at `now`; returns the seconds it must now wait
    /// (0 while it is below the limit).
    int recordFailure(const QHostAddress &peer, const QDateTime &now);
    /// A successful login: `peer` starts afresh.
    void recordSuccess(const QHostAddress &peer);

private:
    struct Record
    {
        QList<QDateTime> recent; ///< failures within the last window
        int waits = 0;           ///< times the door was closed since the last success
        QDateTime blockedUntil;  ///< null when not blocked
        QDateTime lastFailure;
    };

    void forgetIdlest();

    mutable std::mutex m_mutex; // guards m_records
    QHash<QHostAddress, Record> m_records;
};
