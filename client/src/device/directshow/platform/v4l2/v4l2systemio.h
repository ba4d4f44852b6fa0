#pragma once

#include "device/directshow/platform/v4l2/v4l2io.h"

#include <QByteArray>

namespace platform {
namespace v4l2 {

/// Device access through the system calls.
class V4l2SystemIo final : public V4l2Io
{
public:
    /// `directory` holds the video nodes (/dev by default), `sysfsDirectory`
    /// their kernel entries (/sys/class/video4linux for /dev; none: nodes are
    /// not identified before opening).
    explicit V4l2SystemIo(const QString &directory = QStringLiteral("/dev"), const QString &sysfsDirectory = QString());

    std::vector<QString> listDevices() override;
    bool identify(const QString &path, V4l2NodeIdentity *identity) override;
    int open(const QString &path) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void *argument) override;
    void *mmap(int fd, std::size_t length, long offset, int *error) override;
    void munmap(void *address, std::size_t length) override;
    int poll(int fd, int timeoutMs) override;

private:
    const QString m_directory;
    const QByteArray m_encodedDirectory;
    const QByteArray m_encodedSysfsDirectory;
};

} // namespace v4l2
} // namespace platform
