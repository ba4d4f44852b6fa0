// Starting the user's updater with posix_spawn and waiting for its start notice.

#include "updaterlauncher.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

const char UpdaterLauncher::StartedNotice[] = "Lumivane updater started";
const char UpdaterLauncher::NoticeVariable[] = "LUMIVANE_UPDATER_NOTICE";

namespace {

// A line longer than this cannot be the notice; the launcher skips the rest of it.
constexpr int MaxLineLength = 4096;

/// Moves a descriptor above the standard ones (a process started with one of
/// them closed hands that number out again), keeping close-on-exec.
int aboveStandardDescriptors(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

class SpawnSetup
{
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

void UpdaterLauncher::announceStarted()
{
    if (qgetenv(NoticeVariable) != "1")
        return;
    qunsetenv(NoticeVariable); // not for the programs this one starts
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    char line[sizeof StartedNotice + 1];
    std::memcpy(line, StartedNotice, sizeof StartedNotice - 1);
    line[sizeof StartedNotice - 1] = '\n';
    const char *data = line;
    size_t left = sizeof StartedNotice;
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= size_t(n);
    }
    // The launcher stops reading after the notice: nothing may reach its pipe again.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

UpdaterLauncher::Result UpdaterLauncher::fail(int code)
{
    m_errorCode = code;
    return Result::Failed;
}

UpdaterLauncher::Result UpdaterLauncher::start(const QString &program, const QStringList &arguments,
                                               const QString &workingDirectory)
{
    m_errorCode = 0;
    m_processId = 0;
    const QString directory = QFileInfo(workingDirectory).absoluteFilePath();
    const QString executable = QDir::cleanPath(QDir(directory).absoluteFilePath(program));

    QByteArray file = QFile::encodeName(executable);
    QByteArrayList argv = {file};
    for (const QString &argument : arguments)
        argv << argument.toLocal8Bit();

    // The environment: this process's own, and the word to announce itself.
    QByteArray notice = QByteArray(NoticeVariable) + "=1";
    std::vector<char *> envp;
    for (char **variable = environ; *variable; ++variable) {
        if (!QByteArray(*variable).startsWith(QByteArray(NoticeVariable) + '='))
            envp.push_back(*variable);
    }
    envp.push_back(notice.data());
    envp.push_back(nullptr);

    std::vector<char *> argp;
    for (QByteArray &argument : argv)
        argp.push_back(argument.data());
    argp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(errno);
    const int readEnd = aboveStandardDescriptors(fds[0]);
    const int writeEnd = aboveStandardDescriptors(fds[1]);
    if (readEnd < 0 || writeEnd < 0) {
        const int code = errno;
        if (readEnd >= 0)
            ::close(readEnd);
        if (writeEnd >= 0)
            ::close(writeEnd);
        return fail(code);
    }

    pid_t pid = 0;
    int spawned;
    {
        SpawnSetup setup;
        // The child's standard output is the pipe; every other descriptor of
        // this process above the standard three stays out of it.
        ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd, STDOUT_FILENO);
        ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, QFile::encodeName(directory).constData());
        sigset_t signalSet;
        sigemptyset(&signalSet);
        ::posix_spawnattr_setsigmask(&setup.attributes, &signalSet);
        sigaddset(&signalSet, SIGPIPE); // often ignored by network code; an ignored signal outlives exec
        ::posix_spawnattr_setsigdefault(&setup.attributes, &signalSet);
        ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        spawned = ::posix_spawn(&pid, file.constData(), &setup.actions, &setup.attributes, argp.data(), envp.data());
    }
    ::close(writeEnd);
    if (spawned != 0) {
        ::close(readEnd);
        return fail(spawned);
    }
    m_processId = pid;

    // Lines until the notice or the end of the pipe.
    QByteArray line;
    bool skipping = false; // inside a line too long to be the notice
    int readError = 0;
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            readError = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                if (!skipping && line.size() < MaxLineLength)
                    line += buffer[i];
                else
                    skipping = true;
                continue;
            }
            if (!skipping && line == StartedNotice) {
                ::close(readEnd);
                return Result::Started;
            }
            line.clear();
            skipping = false;
        }
    }
    ::close(readEnd);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid)
        return fail(readError ? readError : errno);
    if (!WIFEXITED(status))
        return fail(-1);
    return fail(WEXITSTATUS(status));
}
