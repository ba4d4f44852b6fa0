#pragma once

#include <QEvent>
#include <QString>

/// Carries a fatal message from a worker thread to the GUI thread, where the
/// fatal box can be shown.
class FatalErrorEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::User; // 1000

    explicit FatalErrorEvent(const QString &text) : QEvent(EventType), m_text(text) {}

    const QString &text() const { return m_text; }

private:
    QString m_text;
};
