#pragma once

// The driver of V4L2 capture nodes: which /dev/video* nodes are capture
// sources, and udev's word on when they may have changed.

#include "capture/capturedriver.h"
#include "capture/v4l2/v4l2device.h"
#include "capture/v4l2/v4l2io.h"

#include <map>
#include <memory>
#include <mutex>

class UdevWatch;

/// Lists the V4L2 video capture nodes as capture sources. A node keeps its
/// source object while it stays in the list under the same card and bus; a
/// node that leaves the list makes its source fail with DeviceGone. A node is
/// opened to be probed only when it is new or its kernel entry changed, since
/// opening an em28xx node switches a hybrid stick to its analogue side.
class V4l2Driver final : public CaptureDriver
{
public:
    explicit V4l2Driver(V4l2IoPtr io);
    ~V4l2Driver() override;

    /// Where the system's video nodes are: /dev, or the folder named by
    /// LUMIVANE_DEV_DIR (tests point it at an empty folder so that the machine's
    /// own cameras and grabbers stay out of them).
    static QString nodeDirectory();

    std::vector<CaptureSourcePtr> sources() const override;

protected:
    /// Watches udev on the calling thread, unless LUMIVANE_UDEV=0 (tests keep
    /// the machine's plug events out with it).
    void startWatching() override;
    /// Must run on the thread that started the watch.
    void stopWatching() override;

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

    std::mutex m_watchLock; // guards m_watch; never held while a listener runs
    std::unique_ptr<UdevWatch> m_watch;
};
