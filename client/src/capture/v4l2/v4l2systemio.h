#pragma once

// The V4L2 seam on the real system calls.

#include "capture/v4l2/v4l2io.h"

#include <QByteArray>

/// Device access through the system calls.
class V4l2SystemIo final : public V4l2Io
{
public:
    /// The system's video nodes: V4l2Driver::nodeDirectory(), identified by
    /// their kernel entries when that is /dev.
    V4l2SystemIo();
    /// `directory` holds the video nodes, `sysfsDirectory` their kernel
    /// entries (empty: nodes are not identified before opening).
    explicit V4l2SystemIo(const QString &directory, const QString &sysfsDirectory = QString());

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
