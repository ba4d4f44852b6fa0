#include "capture/virtual/virtualreplugger.h"

#include "capture/virtual/virtualgrabber.h"

#include <QDebug>
#include <QTimer>

VirtualReplugger *VirtualReplugger::fromEnvironment(QObject *parent)
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("LUMIVANE_VIRTUAL_GRABBER_REPLUG", &ok);
    if (!ok || seconds <= 0 || seconds > 24 * 3600)
        return nullptr;
    qDebug() << "VirtualReplugger: Unplugging and plugging the virtual grabber every" << seconds << "s";
    return new VirtualReplugger(seconds * 1000, parent);
}

VirtualReplugger::VirtualReplugger(int periodMs, QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &VirtualReplugger::change);
    m_timer->start(periodMs);
}

int VirtualReplugger::periodMs() const
{
    return m_timer->interval();
}

void VirtualReplugger::change()
{
    VirtualGrabber &grabber = VirtualGrabber::instance();
    const std::vector<std::shared_ptr<VirtualDevice>> devices = grabber.devices();
    if (devices.empty()) {
        grabber.plug();
    } else {
        for (const std::shared_ptr<VirtualDevice> &device : devices)
            grabber.unplug(device);
    }
    ++m_changes;
}
