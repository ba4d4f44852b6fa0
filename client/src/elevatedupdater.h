#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

/// Updates an administered installation (one only root may change) from the
/// user's updater: runs the installation's root helper through pkexec and
/// relays what the helper reports, so that no window ever runs as root.
///
/// The command is "pkexec <helper> <updates folder>", the helper's absolute
/// path taken from the installation (Installation::helperPath()); polkit's
/// action for that path asks for an administrator. Nothing else of the user's
/// reaches root: the helper finds the installation and the signing key itself,
/// and treats the updates folder as data to check.
class ElevatedUpdater : public QObject
{
    Q_OBJECT

public:
    explicit ElevatedUpdater(QObject *parent = nullptr);
    ~ElevatedUpdater() override;

    /// The program that raises rights: "pkexec" from the PATH unless set.
    void setElevationProgram(const QString &program) { m_elevationProgram = program; }

    /// Starts the helper of `applicationDirectory` on `updatesPath`; finished()
    /// follows, once.
    void start(const QString &applicationDirectory, const QString &updatesPath);

    /// pkexec's exit codes when it ran nothing for lack of authorisation.
    static constexpr int PkexecDismissed = 126;
    static constexpr int PkexecNotAuthorized = 127;

signals:
    /// A stage of the helper's work begins (a user-facing line).
    void progress(const QString &text);
    /// `error` is the user-facing text when `success` is false.
    void finished(bool success, const QString &error);

private slots:
    void readOutput();
    void readErrors();
    void processFinished(int exitCode, QProcess::ExitStatus status);
    void processFailed(QProcess::ProcessError error);

private:
    void handleLine(const QByteArray &line);
    void finish(bool success, const QString &error);

    QProcess m_process;
    QString m_elevationProgram = QStringLiteral("pkexec");
    QByteArray m_pending;      ///< output after the last complete line
    QString m_helperError;     ///< what the helper said went wrong
    bool m_helperDone = false; ///< the helper said the installation is updated
    bool m_finished = false;
};
