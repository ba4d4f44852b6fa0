#pragma once

// The seam between the V4L2 driver and the system: every call it makes on a
// video node, so tests and the fuzzer can answer in the kernel's place.

#include <QString>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

/// What the kernel publishes about a video node without opening it
/// (/sys/class/video4linux/videoN/).
struct V4l2NodeIdentity
{
    QString driver; ///< the kernel module bound to the device, e.g. "em28xx"
    QString name;   ///< the node's name, e.g. "EM2860/SAA711X Reference Design video"
};

/// Every access of the V4L2 driver to a device node goes through this
/// interface, so tests can replay a scripted device. Failures are reported as
/// negative errno values, never through the global errno.
class V4l2Io
{
public:
    virtual ~V4l2Io();

    /// Paths of the video nodes present now (/dev/video*), sorted.
    virtual std::vector<QString> listDevices() = 0;
    /// Reads the node's identity without opening it; false when the system
    /// publishes none for `path`.
    virtual bool identify(const QString &path, V4l2NodeIdentity *identity) = 0;
    /// A descriptor (>= 0) or -errno.
    virtual int open(const QString &path) = 0;
    virtual void close(int fd) = 0;
    /// 0 or -errno.
    virtual int ioctl(int fd, unsigned long request, void *argument) = 0;
    /// A shared mapping of `length` bytes at `offset`, or null with
    /// `*error` set to an errno value.
    virtual void *mmap(int fd, std::size_t length, long offset, int *error) = 0;
    virtual void munmap(void *address, std::size_t length) = 0;
    /// Waits up to `timeoutMs` for a frame: 1 when one can be dequeued, 0 on
    /// timeout, -errno on failure.
    virtual int poll(int fd, int timeoutMs) = 0;
};

using V4l2IoPtr = std::shared_ptr<V4l2Io>;

/// A fixed-size, possibly unterminated, string field of a V4L2 record
/// (capability, input, standard and format names), trimmed.
template <std::size_t N> QString v4l2FieldString(const unsigned char (&field)[N])
{
    const char *text = reinterpret_cast<const char *>(field);
    return QString::fromUtf8(text, int(strnlen(text, N))).trimmed();
}
