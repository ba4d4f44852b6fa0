// The user's side of an administered installation's update: pkexec, the root
// helper, and its report read line by line.

#include "elevatedupdater.h"

#include "common/installation.h"

#include <QDebug>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A longer line is not the helper's; its rest is dropped.
constexpr int MaxLineLength = 4096;

} // namespace

ElevatedUpdater::ElevatedUpdater(QObject *parent) : QObject(parent)
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ElevatedUpdater::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &ElevatedUpdater::readErrors);
    connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &ElevatedUpdater::processFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &ElevatedUpdater::processFailed);
}

ElevatedUpdater::~ElevatedUpdater()
{
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        // Root's helper is not ours to stop; pkexec ends when it does.
        m_process.waitForFinished(-1);
    }
}

void ElevatedUpdater::start(const QString &applicationDirectory, const QString &updatesPath)
{
    const QString helper = Installation::helperPath(QFileInfo(applicationDirectory).absoluteFilePath());
    const QString elevation = m_elevationProgram.contains(QLatin1Char('/'))
        ? m_elevationProgram
        : QStandardPaths::findExecutable(m_elevationProgram);
    qDebug() << "ElevatedUpdater: Starting" << helper;
    if (elevation.isEmpty()) {
        qWarning() << "ElevatedUpdater: No elevation program:" << m_elevationProgram;
        finish(false, tr("Unable to start updater application"));
        return;
    }
    m_process.start(elevation, {helper, QFileInfo(updatesPath).absoluteFilePath()}, QIODevice::ReadOnly);
}

void ElevatedUpdater::readOutput()
{
    m_pending += m_process.readAllStandardOutput();
    for (int end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        handleLine(m_pending.left(end));
        m_pending.remove(0, end + 1);
    }
    if (m_pending.size() > MaxLineLength)
        m_pending.clear();
}

void ElevatedUpdater::readErrors()
{
    // The helper's own log lines (and pkexec's) go into this program's log.
    const QList<QByteArray> lines = m_process.readAllStandardError().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            qDebug().noquote() << "ElevatedUpdater: Helper:" << QString::fromUtf8(line.left(MaxLineLength));
    }
}

void ElevatedUpdater::handleLine(const QByteArray &line)
{
    const int space = line.indexOf(' ');
    const QByteArray word = space < 0 ? line : line.left(space);
    const QString text = space < 0 ? QString() : QString::fromUtf8(line.mid(space + 1));
    if (word == "progress") {
        emit progress(text);
    } else if (word == "done") {
        m_helperDone = true;
    } else if (word == "error") {
        m_helperError = text;
    }
}

void ElevatedUpdater::processFinished(int exitCode, QProcess::ExitStatus status)
{
    readOutput();
    readErrors();
    if (status == QProcess::NormalExit && exitCode == 0 && m_helperDone) {
        finish(true, QString());
        return;
    }
    qWarning() << "ElevatedUpdater: The helper failed, exit code:" << exitCode << "status:" << status;
    if (!m_helperError.isEmpty())
        finish(false, m_helperError);
    else if (status == QProcess::NormalExit && (exitCode == PkexecDismissed || exitCode == PkexecNotAuthorized))
        finish(false, tr("Administrator permissions required"));
    else
        finish(false, tr("Unable to start updater application"));
}

void ElevatedUpdater::processFailed(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return; // the others end in processFinished()
    qWarning() << "ElevatedUpdater: Unable to start" << m_process.program() << m_process.errorString();
    finish(false, tr("Unable to start updater application"));
}

void ElevatedUpdater::finish(bool success, const QString &error)
{
    if (m_finished)
        return;
    m_finished = true;
    emit finished(success, error);
}
