#pragma once

#include <QString>
#include <QStringList>

/// Starts the user's updater (the program in updater mode) and tells whether it
/// really started. It runs with the user's rights, always: an installation only
/// root may change is updated by that updater through ElevatedUpdater.
///
/// The updater announces itself: announceStarted(), first thing in its updater
/// mode, writes StartedNotice as a line to its standard output, which start()
/// made a pipe. start() blocks reading that pipe until the notice comes (the
/// updater runs) or the pipe ends (the start failed). No shell is involved
/// anywhere: arguments arrive as given.
class UpdaterLauncher
{
public:
    enum class Result {
        Started, ///< the updater announced itself and runs on
        Failed,  ///< anything else; see errorCode()
    };

    /// The line an updater writes to its standard output once it runs.
    static const char StartedNotice[];
    /// Set ("1") in the environment of every program start() runs: only a
    /// program started this way announces itself.
    static const char NoticeVariable[];

    /// Called by the program first thing in updater mode. When start() ran it
    /// (NoticeVariable is set; it is removed here) and the standard output is a
    /// pipe, writes StartedNotice and then points the standard output at
    /// /dev/null, so that later writes never meet the pipe the launcher has
    /// closed. Started any other way (by hand, by a test in its own process),
    /// the program's output stays as it is.
    static void announceStarted();

    /// Starts `program` (made absolute against `workingDirectory` when relative)
    /// with `arguments` in `workingDirectory`.
    ///
    /// Returns once the program announced itself (Started; the process runs on
    /// and is never waited for here: it is not reaped, and becomes a zombie if it
    /// ends before this process does) or its standard output ended (Failed). A
    /// program that neither announces itself nor ends keeps this waiting.
    Result start(const QString &program, const QStringList &arguments, const QString &workingDirectory);

    /// After a start that was not Started: the exit code of the child, or the
    /// system error number when no child could be started or read; -1 when the
    /// child died from a signal.
    int errorCode() const { return m_errorCode; }
    /// The process id of the last child started (0 when none was).
    qint64 processId() const { return m_processId; }

private:
    Result fail(int code);

    int m_errorCode = 0;
    qint64 m_processId = 0;
};
