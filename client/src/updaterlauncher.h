#pragma once

#include <QString>
#include <QStringList>

/// Starts the updater copy of the program, with administrator rights when the
/// installation needs them, and tells whether it really started.
///
/// The updater announces itself: announceStarted(), first thing in its updater
/// mode, writes StartedNotice as a line to its standard output, which start()
/// made a pipe. start() blocks reading that pipe until the notice comes (the
/// updater runs) or the pipe ends (the start failed, or the user refused the
/// elevation). No shell is involved anywhere: arguments arrive as given.
class UpdaterLauncher
{
public:
    enum class Method {
        Direct,   ///< the program runs with the user's rights
        Elevated, ///< through the elevation program (pkexec)
    };

    enum class Result {
        Started, ///< the updater announced itself and runs on
        Refused, ///< the user dismissed the authentication or was not authorised
        Failed,  ///< anything else; see errorCode()
    };

    /// The line an updater writes to its standard output once it runs.
    static const char StartedNotice[];
    /// Set ("1") in the environment of every program start() runs: only a
    /// program started this way announces itself.
    static const char NoticeVariable[];

    /// Direct when the user may write to the folder, Elevated otherwise.
    static Method methodFor(const QString &applicationDirectory);

    /// Called by the program first thing in updater mode. When start() ran it
    /// (NoticeVariable is set; it is removed here) and the standard output is a
    /// pipe, writes StartedNotice and then points the standard output at
    /// /dev/null, so that later writes never meet the pipe the launcher has
    /// closed. Started any other way (by hand, by a test in its own process),
    /// the program's output stays as it is.
    static void announceStarted();

    /// Starts `program` (made absolute against `workingDirectory` when relative)
    /// with `arguments` in `workingDirectory`. Elevated runs
    /// "<elevation program> /usr/bin/env --chdir=<dir> <display variables> <program> <arguments>",
    /// since pkexec drops both the environment and the working folder; the
    /// display variables are DISPLAY, XAUTHORITY, WAYLAND_DISPLAY and
    /// XDG_RUNTIME_DIR, those that are set.
    ///
    /// Returns once the program announced itself (Started; the process runs on
    /// and is never waited for here: it is not reaped, and becomes a zombie if it
    /// ends before this process does) or its standard output ended (the exit
    /// status decides: for Elevated, pkexec's 126 "dismissed" and 127 "not
    /// authorised" give Refused, anything else Failed). A program that neither
    /// announces itself nor ends keeps this waiting.
    Result start(Method method, const QString &program, const QStringList &arguments, const QString &workingDirectory);

    /// The program that raises rights: "pkexec" from the PATH unless set. Tests
    /// point it at a script of their own.
    QString elevationProgram() const { return m_elevationProgram; }
    void setElevationProgram(const QString &program) { m_elevationProgram = program; }

    /// After a start that was not Started: the exit code of the child, or the
    /// system error number when no child could be started or read; -1 when the
    /// child died from a signal.
    int errorCode() const { return m_errorCode; }
    /// The process id of the last child started (0 when none was).
    qint64 processId() const { return m_processId; }

private:
    Result fail(int code);

    QString m_elevationProgram = QStringLiteral("pkexec");
    int m_errorCode = 0;
    qint64 m_processId = 0;
};
