#pragma once

#include "common/exception.h"

#include <QString>

class QDebug;

/// An error with an optional numeric code, a message and details.
class Error : public Exception
{
public:
    explicit Error(const QString &message);
    Error(const QString &message, const QString &details);
    Error(int code, const QString &message, const QString &details = QString());

    int code() const { return m_code; }
    bool hasCode() const { return m_hasCode; }
    const QString &message() const { return m_message; }
    const QString &details() const { return m_details; }

    /// The text written into a debug message (see operator<<); empty when the
    /// error carries nothing, which renders as the bare words "Error exception".
    QString text() const;

private:
    int m_code = 0;
    bool m_hasCode = false;
    QString m_message;
    QString m_details;
};

QDebug operator<<(QDebug debug, const Error &error);
