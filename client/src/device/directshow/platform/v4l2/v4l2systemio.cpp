#include "device/directshow/platform/v4l2/v4l2systemio.h"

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

namespace vcap {
namespace v4l2 {

V4l2SystemIo::V4l2SystemIo(const QString &directory)
    : m_directory(directory), m_encodedDirectory(QFile::encodeName(directory))
{
}

// A directory that cannot be opened gives an empty list, the same as one without video nodes.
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
            // strtol also accepts a sign or leading spaces, so the first character is checked
            // separately: "video-1" is refused here, and so is "video1a" because of its rest.
            if (*end != '\0' || errno != 0 || !std::isdigit(static_cast<unsigned char>(name[5])))
                continue;
            numbered.emplace_back(number, name);
        }
        ::closedir(dir);
    }
    // Sorted by number first, so video2 comes before video10, which a sort by name would reverse.
    std::sort(numbered.begin(), numbered.end());
    std::vector<QString> paths;
    for (const auto &entry : numbered)
        paths.push_back(m_directory + QLatin1Char('/') + QString::fromLatin1(entry.second.c_str()));
    return paths;
}

int V4l2SystemIo::open(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        // Non-blocking mode makes a dequeue without a finished frame fail with EAGAIN instead of
        // blocking; V4l2Device::waitFrame() calls it with its lock held and counts on that.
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
        // A signal can interrupt the call before it is done, so it is repeated with the same
        // argument.
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result < 0 ? -errno : 0;
}

void *V4l2SystemIo::mmap(int fd, std::size_t length, long offset, int *error)
{
    // Read and write: some drivers refuse read-only mappings of capture buffers.
    void *address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(offset));
    // A failed mapping is signalled by MAP_FAILED, not by null; it is translated because callers
    // test for null.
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
    // A signal counts as a timeout rather than starting the full wait again; the caller's loop
    // then checks its flags and polls once more.
    if (result < 0)
        return errno == EINTR ? 0 : -errno;
    if (result == 0)
        return 0;
    // poll() reports a descriptor that is not open through the events, with a positive result, so
    // it has to be turned into an error here.
    if (entry.revents & POLLNVAL)
        return -EBADF;
    // A driver whose device is gone signals POLLERR (or POLLHUP); the next
    // dequeue tells why.
    return 1;
}

} // namespace v4l2
} // namespace vcap
