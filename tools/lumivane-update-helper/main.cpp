// lumivane-update-helper: applies a downloaded update to an installation only
// root may change. The user's updater starts it through pkexec:
//
//   pkexec <prefix>/libexec/lumivane/lumivane-update-helper UPDATES_FOLDER
//
// Nothing that decides what runs or what is trusted comes from the caller: the
// installation is found from this program's own place, the signing key from a
// root-only file of that installation (or the one built in), and the packages
// and indexes of UPDATES_FOLDER are only data, copied into a folder only root
// may write and checked there before anything is used.
//
// It reports on its standard output, one line each:
//   progress <text>    a stage begins
//   done               the installation is updated
//   error <text>       nothing more happens; the text is for the user
// Exit status: 0 done, 1 failed, 2 wrong usage.

#include "common/installation.h"
#include "common/updateapplier.h"
#include "common/utils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>

namespace {

const char KeyName[] = "UpdatesPublicKey";

void report(const char *word, const QString &text = QString())
{
    QByteArray line(word);
    if (!text.isEmpty())
        line += ' ' + text.simplified().toUtf8();
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

int fail(const QString &text)
{
    report("error", text);
    return 1;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// The key the installation trusts: its own "application.conf" when it has one
/// (only root may have written it), else the one built into this program.
bool signingKey(const QString &installation, QString *key, QString *error)
{
    const QString local = QDir(installation).filePath(QStringLiteral("application.conf"));
    if (QFileInfo::exists(local)) {
        QString reason;
        if (!Installation::isRootOnly(local, &reason)) {
            *error = QStringLiteral("The installation's configuration is not safe: %1").arg(reason);
            return false;
        }
        const QHash<QString, QString> values = utils::parseConfiguration(readFile(local));
        if (values.contains(QLatin1String(KeyName))) {
            *key = values.value(QLatin1String(KeyName));
            return true;
        }
    }
    *key = utils::parseConfiguration(readFile(QStringLiteral(":/application.conf"))).value(QLatin1String(KeyName));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2 || argv[1][0] != '/') {
        std::fputs("Usage: lumivane-update-helper UPDATES_FOLDER (an absolute path)\n", stderr);
        return 2;
    }
    const QString updatesPath = QFile::decodeName(argv[1]);

    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (self.isEmpty())
        return fail(QStringLiteral("Unable to find the update helper's own place"));
    const QString installation = QFileInfo(Installation::applicationDirectoryOfHelper(self)).canonicalFilePath();
    const QString program = QDir(installation).filePath(QLatin1String(Installation::ProgramName));
    if (installation.isEmpty() || !QFileInfo(program).isFile())
        return fail(QStringLiteral("Unable to find the installation"));
    if (Installation::kindOf(program, 0) == Installation::Kind::Packaged)
        return fail(QStringLiteral("The program was installed by the package manager: update it with apt"));

    // Root writes only into an installation that only root may change, with a
    // helper that only root may change.
    QString reason;
    if (!Installation::isRootOnly(self, &reason) || !Installation::isRootOnly(installation, &reason))
        return fail(QStringLiteral("The installation may be changed by other users: %1").arg(reason));

    QString key;
    QString error;
    if (!signingKey(installation, &key, &error))
        return fail(error);
    if (key.isEmpty())
        return fail(QStringLiteral("No update signing key is configured"));

    UpdateApplier applier(installation, key);
    applier.setProgressHandler([](const QString &text) { report("progress", text); });
    if (!applier.apply(updatesPath, &error))
        return fail(error);
    report("done");
    return 0;
}
