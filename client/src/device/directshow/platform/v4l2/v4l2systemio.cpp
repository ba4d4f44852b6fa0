#include "device/directshow/platform/v4l2/v4l2systemio.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vcap {
namespace v4l2 {

V4l2SystemIo::V4l2SystemIo(const QString &directory) : m_directory(directory) {}

std::vector<QString> V4l2SystemIo::listDevices()
{
    std::vector<QString> paths;
    const QDir dir(m_directory);
    // Numbered nodes only: video0, video1, ... sorted by their number.
    QStringList names = dir.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files, QDir::NoSort);
    std::vector<std::pair<int, QString>> numbered;
    for (const QString &name : qAsConst(names)) {
        bool ok = false;
        const int number = name.midRef(5).toInt(&ok);
        if (ok)
            numbered.emplace_back(number, dir.filePath(name));
    }
    std::sort(numbered.begin(), numbered.end());
    for (const auto &entry : numbered)
        paths.push_back(entry.second);
    return paths;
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

} // namespace v4l2
} // namespace vcap
