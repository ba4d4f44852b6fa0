#include "capture/v4l2/v4l2systemio.h"

#include "capture/v4l2/v4l2driver.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

/// The first line of a small text file, or an empty string.
std::string readLine(const std::string &path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::string();
    char buffer[256];
    ssize_t length;
    do {
        length = ::read(fd, buffer, sizeof(buffer));
    } while (length < 0 && errno == EINTR);
    ::close(fd);
    if (length <= 0)
        return std::string();
    std::string text(buffer, std::size_t(length));
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

/// Kernel entries describe /dev only; nodes elsewhere are not identified.
QString sysfsDirectoryOf(const QString &directory)
{
    return directory == QLatin1String("/dev") ? QStringLiteral("/sys/class/video4linux") : QString();
}

} // namespace

V4l2SystemIo::V4l2SystemIo() : V4l2SystemIo(V4l2Driver::nodeDirectory(), sysfsDirectoryOf(V4l2Driver::nodeDirectory()))
{}

V4l2SystemIo::V4l2SystemIo(const QString &directory, const QString &sysfsDirectory)
    : m_directory(directory)
    , m_encodedDirectory(QFile::encodeName(directory))
    , m_encodedSysfsDirectory(QFile::encodeName(sysfsDirectory))
{}

std::vector<QString> V4l2SystemIo::listDevices()
{
    // Plain directory reading: this runs on device threads, also while the
    // process shuts down, where Qt's per-thread helpers (as behind name
    // filters) may already be gone.
    std::vector<std::pair<long, std::string>> numbered;
    if (DIR *dir = ::opendir(m_encodedDirectory.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            // Numbered nodes only: video0, video1, ...
            const char *name = entry->d_name;
            if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0')
                continue;
            char *end = nullptr;
            errno = 0;
            const long number = std::strtol(name + 5, &end, 10);
            if (*end != '\0' || errno != 0 || !std::isdigit(static_cast<unsigned char>(name[5])))
                continue;
            numbered.emplace_back(number, name);
        }
        ::closedir(dir);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<QString> paths;
    for (const auto &entry : numbered)
        paths.push_back(m_directory + QLatin1Char('/') + QString::fromLatin1(entry.second.c_str()));
    return paths;
}

bool V4l2SystemIo::identify(const QString &path, V4l2NodeIdentity *identity)
{
    if (m_encodedSysfsDirectory.isEmpty())
        return false;
    // The kernel entry carries the node's own name: /dev/video3 -> .../video3.
    const QByteArray encoded = QFile::encodeName(path);
    const char *slash = std::strrchr(encoded.constData(), '/');
    const std::string node = slash ? slash + 1 : encoded.constData();
    if (node.empty())
        return false;
    const std::string entry = std::string(m_encodedSysfsDirectory.constData()) + '/' + node;
    const std::string name = readLine(entry + "/name");
    char target[512];
    const ssize_t length = ::readlink((entry + "/device/driver").c_str(), target, sizeof(target) - 1);
    if (name.empty() && length <= 0)
        return false;
    std::string driver;
    if (length > 0) {
        driver.assign(target, std::size_t(length));
        const std::size_t last = driver.rfind('/');
        if (last != std::string::npos)
            driver.erase(0, last + 1);
    }
    identity->driver = QString::fromLocal8Bit(driver.c_str());
    identity->name = QString::fromUtf8(name.c_str()).trimmed();
    return true;
}

int V4l2SystemIo::open(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
}

void V4l2SystemIo::close(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int V4l2SystemIo::ioctl(int fd, unsigned long request, void *argument)
{
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

void *V4l2SystemIo::mmap(int fd, std::size_t length, long offset, int *error)
{
    // Read and write: some drivers refuse read-only mappings of capture buffers.
    void *address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(offset));
    if (address == MAP_FAILED) {
        *error = errno;
        return nullptr;
    }
    return address;
}

void V4l2SystemIo::munmap(void *address, std::size_t length)
{
    if (address)
        ::munmap(address, length);
}

int V4l2SystemIo::poll(int fd, int timeoutMs)
{
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLIN | POLLPRI;
    const int result = ::poll(&entry, 1, timeoutMs);
    if (result < 0)
        return errno == EINTR ? 0 : -errno;
    if (result == 0)
        return 0;
    if (entry.revents & POLLNVAL)
        return -EBADF;
    // A driver whose device is gone signals POLLERR (or POLLHUP); the next
    // dequeue tells why.
    return 1;
}
