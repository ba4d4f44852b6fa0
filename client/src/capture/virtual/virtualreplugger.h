#pragma once

// Plugs the virtual grabber's devices out and in by turns, for long runs.

#include <QObject>

class QTimer;

/// Unplugs the virtual grabber's devices and plugs a default one back in, by
/// turns, every few seconds: a long run's test of the program's reaction to a
/// grabber coming and going (scripts/soak.sh). Off unless the environment asks
/// for it with LUMIVANE_VIRTUAL_GRABBER_REPLUG=<seconds between changes>.
/// Lives on the thread that creates it, as its timer does.
class VirtualReplugger : public QObject
{
    Q_OBJECT

public:
    /// A replugger running at the environment's period, or null when the
    /// environment does not ask for one (or gives no positive whole number of
    /// seconds up to a day).
    static VirtualReplugger *fromEnvironment(QObject *parent);

    explicit VirtualReplugger(int periodMs, QObject *parent = nullptr);

    int periodMs() const;
    /// Changes made so far (an unplug or a plug each).
    int changeCount() const { return m_changes; }

private:
    void change();

    QTimer *m_timer;
    int m_changes = 0;
};
