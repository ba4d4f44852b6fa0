/*
 * Builds an error's display text on demand from a message, a numeric code and details, each
 * optional, and streams that same text to QDebug.
 */
#include "common/error.h"

#include <QDebug>

Error::Error(const QString &message) : m_message(message)
{}

Error::Error(const QString &message, const QString &details) : m_message(message), m_details(details)
{}

Error::Error(int code, const QString &message, const QString &details)
    : m_code(code)
    , m_hasCode(true)
    , m_message(message)
    , m_details(details)
{}

QString Error::text() const
{
    // Code 5, message "A" and details "B" give "Error: A (code: 5)" with "B" on the next line;
    // details alone get the "Error: " prefix themselves.
    QString text;
    if (!m_message.isEmpty()) {
        text = QStringLiteral("Error: ") + m_message;
        if (m_hasCode)
            text += QStringLiteral(" (code: %1)").arg(m_code);
    } else if (m_hasCode) {
        text = QStringLiteral("Error code: %1").arg(m_code);
    }
    if (!m_details.isEmpty()) {
        text += text.isEmpty() ? QStringLiteral("Error: ") : QStringLiteral("\n");
        text += m_details;
    }
    return text;
}

QDebug operator<<(QDebug debug, const Error &error)
{
    const QString text = error.text();
    if (text.isEmpty())
        debug << "Error exception";
    else
        debug << text;
    return debug;
}
