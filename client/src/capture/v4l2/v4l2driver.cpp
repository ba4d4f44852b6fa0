#include "capture/v4l2/v4l2driver.h"

#include "capture/v4l2/udevwatch.h"

#include <QDebug>

#include <linux/videodev2.h>

#include <cstring>
#include <set>

V4l2Driver::V4l2Driver(V4l2IoPtr io) : m_io(std::move(io))
{}

V4l2Driver::~V4l2Driver() = default;

QString V4l2Driver::nodeDirectory()
{
    const QString configured = qEnvironmentVariable("LUMIVANE_DEV_DIR");
    return configured.isEmpty() ? QStringLiteral("/dev") : configured;
}

void V4l2Driver::startWatching()
{
    if (qEnvironmentVariable("LUMIVANE_UDEV") == QLatin1String("0"))
        return;
    auto watch = std::make_unique<UdevWatch>([this] { notifyChanged(); });
    if (!watch->isWatching())
        qWarning().noquote() << "V4l2Driver: Couldn't watch udev; devices plugged in later show up on the next listing";
    const std::lock_guard<std::mutex> guard(m_watchLock);
    m_watch = std::move(watch);
}

void V4l2Driver::stopWatching()
{
    std::unique_ptr<UdevWatch> watch;
    {
        const std::lock_guard<std::mutex> guard(m_watchLock);
        watch = std::move(m_watch);
    }
}

bool V4l2Driver::probe(const QString &path, V4l2NodeInfo *node, bool *definite) const
{
    *definite = false;
    const int fd = m_io->open(path);
    if (fd < 0) {
        qDebug().noquote() << "V4l2Driver: Couldn't open" << path << ":" << std::strerror(-fd);
        return false;
    }
    *definite = true;
    v4l2_capability capability{};
    const int queried = m_io->ioctl(fd, VIDIOC_QUERYCAP, &capability);
    if (queried != 0) {
        m_io->close(fd);
        qDebug().noquote() << "V4l2Driver:" << path << "is no V4L2 device:" << std::strerror(-queried);
        return false;
    }
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
        m_io->close(fd);
        return false; // metadata, output or radio nodes
    }
    if (!(caps & V4L2_CAP_STREAMING)) {
        m_io->close(fd);
        qDebug().noquote() << "V4l2Driver: Skipping" << path << ": no streaming I/O";
        return false;
    }

    node->path = path;
    node->driver = v4l2FieldString(capability.driver);
    node->card = v4l2FieldString(capability.card);
    node->busInfo = v4l2FieldString(capability.bus_info);
    if (node->card.isEmpty())
        node->card = path;
    if (node->driver == QLatin1String("em28xx")) {
        // em28xx drives grabbers and webcams alike: a grabber has analogue
        // inputs and TV standards.
        int analogueInputs = 0;
        for (std::uint32_t index = 0; index < 32; ++index) {
            v4l2_input input{};
            input.index = index;
            if (m_io->ioctl(fd, VIDIOC_ENUMINPUT, &input) != 0)
                break;
            if (V4l2Device::inputKind(input.type, v4l2FieldString(input.name)) != CaptureInputKind::Other)
                ++analogueInputs;
        }
        v4l2_standard standard{};
        standard.index = 0;
        const bool standards = m_io->ioctl(fd, VIDIOC_ENUMSTD, &standard) == 0;
        node->analogue = analogueInputs > 0 && standards;
        if (analogueInputs == 0 && standards) {
            qWarning().noquote() << "V4l2Driver:" << path << "is an em28xx grabber without inputs (" + node->card + "):"
                                 << "the driver did not recognise the board; load the em28xx module with the card="
                                 << "option of the board (for example: modprobe em28xx card=N, N from the"
                                 << "kernel's em28xx card list)";
        }
    }
    m_io->close(fd);
    return true;
}

std::vector<CaptureSourcePtr> V4l2Driver::sources() const
{
    std::vector<CaptureSourcePtr> result;
    std::lock_guard<std::mutex> guard(m_lock);
    std::set<QString> seen;
    for (const QString &path : m_io->listDevices()) {
        seen.insert(path);
        V4l2NodeIdentity identity;
        const bool identified = m_io->identify(path, &identity);
        const auto known = m_probes.find(path);
        if (identified && known != m_probes.end() && known->second.identity.driver == identity.driver
            && known->second.identity.name == identity.name
            && (!known->second.device || known->second.device->isPresent())) {
            // The same node as last time: no need to open it.
            if (known->second.device)
                result.push_back(known->second.device);
            continue;
        }

        V4l2NodeInfo node;
        bool definite = false;
        const bool capture = probe(path, &node, &definite);
        std::shared_ptr<V4l2Device> device = known != m_probes.end() ? known->second.device : nullptr;
        if (device
            && (!capture || !device->isPresent() || device->node().driver != node.driver
                || device->node().card != node.card || device->node().busInfo != node.busInfo)) {
            device->markGone(); // another device took the node
            device.reset();
        }
        if (capture && !device)
            device = std::make_shared<V4l2Device>(m_io, node);
        if (capture)
            result.push_back(device);
        // Kept: a source, or a definite answer about a node the kernel names.
        if (device || (definite && identified))
            m_probes[path] = Probe{identified ? identity : V4l2NodeIdentity(), device};
        else
            m_probes.erase(path);
    }
    for (auto it = m_probes.begin(); it != m_probes.end();) {
        if (seen.count(it->first)) {
            ++it;
        } else {
            if (it->second.device)
                it->second.device->markGone();
            it = m_probes.erase(it);
        }
    }
    return result;
}
