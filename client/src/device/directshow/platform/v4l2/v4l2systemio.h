#pragma once

#include "device/directshow/platform/v4l2/v4l2io.h"

#include <QByteArray>

namespace vcap {
namespace v4l2 {

/// Device access through the system calls.
class V4l2SystemIo final : public V4l2Io
{
public:
    /// `directory` holds the video nodes (/dev by default).
    explicit V4l2SystemIo(const QString &directory = QStringLiteral("/dev"));

    std::vector<QString> listDevices() override;
    int open(const QString &path) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void *argument) override;
    void *mmap(int fd, std::size_t length, long offset, int *error) override;
    void munmap(void *address, std::size_t length) override;
    int poll(int fd, int timeoutMs) override;

private:
    const QString m_directory;
    const QByteArray m_encodedDirectory;
};

} // namespace v4l2
} // namespace vcap
