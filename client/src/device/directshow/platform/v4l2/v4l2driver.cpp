#include "device/directshow/platform/v4l2/v4l2driver.h"

#include "device/directshow/platform/v4l2/v4l2systemio.h"

#include <QDebug>

#include <linux/videodev2.h>

#include <cstring>
#include <set>

namespace vcap {
namespace v4l2 {

namespace {

template <std::size_t N>
QString fieldString(const __u8 (&field)[N])
{
    const char *text = reinterpret_cast<const char *>(field);
    return QString::fromUtf8(text, int(strnlen(text, N))).trimmed();
}

} // namespace

V4l2Driver::V4l2Driver(V4l2IoPtr io) : m_io(std::move(io)) {}

V4l2Driver &V4l2Driver::system()
{
    // Never destroyed: graphs still streaming at process exit may hold its devices.
    static V4l2Driver *driver = new V4l2Driver(std::make_shared<V4l2SystemIo>(nodeDirectory()));
    return *driver;
}

// An unset variable and an empty one both give /dev.
QString V4l2Driver::nodeDirectory()
{
    const QString configured = qEnvironmentVariable("LUMIVANE_DEV_DIR");
    return configured.isEmpty() ? QStringLiteral("/dev") : configured;
}

std::vector<CaptureSourcePtr> V4l2Driver::sources(DeviceKind kind) const
{
    std::vector<CaptureSourcePtr> result;
    if (kind != DeviceKind::Video)
        return result;

    std::lock_guard<std::mutex> guard(m_lock);
    std::set<QString> seen;
    for (const QString &path : m_io->listDevices()) {
        const int fd = m_io->open(path);
        if (fd < 0) {
            qDebug().noquote() << "V4l2Driver: Couldn't open" << path << ":" << std::strerror(-fd);
            continue;
        }
        v4l2_capability capability{};
        const int queried = m_io->ioctl(fd, VIDIOC_QUERYCAP, &capability);
        m_io->close(fd);
        if (queried != 0) {
            qDebug().noquote() << "V4l2Driver:" << path << "is no V4L2 device:" << std::strerror(-queried);
            continue;
        }
        const std::uint32_t caps =
            (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE))
            continue; // metadata, output or radio nodes
        if (!(caps & V4L2_CAP_STREAMING)) {
            qDebug().noquote() << "V4l2Driver: Skipping" << path << ": no streaming I/O";
            continue;
        }

        V4l2NodeInfo node;
        node.path = path;
        node.driver = fieldString(capability.driver);
        node.card = fieldString(capability.card);
        node.busInfo = fieldString(capability.bus_info);
        if (node.card.isEmpty())
            node.card = path;

        seen.insert(path);
        std::shared_ptr<V4l2Device> &device = m_devices[path];
        if (device && (!device->isPresent() || device->node().driver != node.driver
                       || device->node().card != node.card || device->node().busInfo != node.busInfo)) {
            device->markGone(); // another device took the node
            device.reset();
        }
        if (!device)
            device = std::make_shared<V4l2Device>(m_io, node);
        result.push_back(device);
    }
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (seen.count(it->first)) {
            ++it;
        } else {
            it->second->markGone();
            it = m_devices.erase(it);
        }
    }
    return result;
}

} // namespace v4l2
} // namespace vcap
