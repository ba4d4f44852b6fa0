#pragma once

#include "device/directshow/platform/driver.h"
#include "device/directshow/platform/v4l2/v4l2device.h"
#include "device/directshow/platform/v4l2/v4l2io.h"

#include <map>
#include <mutex>

namespace platform {
namespace v4l2 {

/// Lists the V4L2 video capture nodes as capture sources. A node keeps its
/// source object while it stays in the list under the same card and bus; a
/// node that leaves the list makes its source fail with ENODEV. A node is
/// opened to be probed only when it is new or its kernel entry changed, since
/// opening an em28xx node switches a hybrid stick to its analogue side.
class V4l2Driver final : public Driver
{
public:
    explicit V4l2Driver(V4l2IoPtr io);

    /// The driver on the system's video nodes, registered with the layer from the start.
    static V4l2Driver &system();

    /// Where system() looks for video nodes: /dev, or the folder named by
    /// LUMIVANE_DEV_DIR (tests point it at an empty folder so that the machine's
    /// own cameras and grabbers stay out of them).
    static QString nodeDirectory();

    std::vector<CaptureSourcePtr> sources(DeviceKind kind) const override;

private:
    /// What the last probe of a node found.
    struct Probe
    {
        V4l2NodeIdentity identity;
        std::shared_ptr<V4l2Device> device; // null: not a capture source
    };

    /// Opens `path` and learns what it is; false when it is no capture source
    /// (or cannot be opened, `*definite` false then: it is probed again next time).
    bool probe(const QString &path, V4l2NodeInfo *node, bool *definite) const;

    const V4l2IoPtr m_io;

    mutable std::mutex m_lock;                 // guards m_probes; held for one pass over the nodes
    mutable std::map<QString, Probe> m_probes; // by path, nodes with a kernel entry and a definite answer
};

} // namespace v4l2
} // namespace platform
