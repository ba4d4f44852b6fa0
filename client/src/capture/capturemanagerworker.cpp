#include "capture/capturemanagerworker.h"

#include "capture/capturedevicemanager.h"
#include "capture/capturedeviceworker.h"
#include "capture/capturethread.h"
#include "capture/capturevideodevice.h"

#include <QDebug>

namespace {

QString nameKey(const QString &name)
{
    return name.trimmed().toCaseFolded();
}

} // namespace

CaptureManagerWorker::CaptureManagerWorker(std::vector<CaptureDriver *> drivers) : m_drivers(std::move(drivers))
{}

CaptureManagerWorker::~CaptureManagerWorker()
{
    const CaptureLockGuard<std::mutex> lock(m_lock);
    clearLocked();
}

CaptureManagerWorker *CaptureManagerWorker::create(CaptureDeviceManager *manager, std::vector<CaptureDriver *> drivers)
{
    CaptureThread *const thread = CaptureThread::instance();
    auto *worker = new CaptureManagerWorker(std::move(drivers));
    worker->moveToThread(thread);
    connect(worker, &CaptureManagerWorker::devicesChanged, manager, &DeviceManager::devicesChanged,
            Qt::QueuedConnection);
    // The first list is there when the manager is made; only later ones are news.
    thread->invoke([worker] {
        worker->startListening();
        worker->updateDevices(false);
    });
    return worker;
}

void CaptureManagerWorker::destroy(CaptureManagerWorker *worker)
{
    CaptureThread *const thread = CaptureThread::instance();
    // Once the listeners are gone no new update is posted; the delete comes
    // after every update already posted.
    thread->invoke([worker] { worker->stopListening(); });
    thread->post([worker] { delete worker; });
}

void CaptureManagerWorker::startListening()
{
    CaptureManagerWorker *const self = this;
    for (CaptureDriver *driver : m_drivers) {
        m_listeners.push_back(driver->addChangeListener([self] {
            CaptureThread::instance()->post([self] {
                qDebug() << "DeviceManager: Available devices changed";
                self->updateDevices(true);
            });
        }));
    }
}

void CaptureManagerWorker::stopListening()
{
    for (std::size_t i = 0; i < m_listeners.size(); ++i)
        m_drivers.at(i)->removeChangeListener(m_listeners.at(i));
    m_listeners.clear();
}

void CaptureManagerWorker::clearLocked()
{
    m_devices.clear();
    m_sources.clear();
    m_nameIndex.clear();
    m_idIndex.clear();
}

void CaptureManagerWorker::updateDevices(bool announce)
{
    {
        const CaptureLockGuard<std::mutex> lock(m_lock);
        clearLocked();
        for (CaptureDriver *driver : m_drivers) {
            for (const CaptureSourcePtr &source : driver->sources()) {
                DeviceInfo info;
                info.setName(source->name());
                info.setDescription(source->description());
                info.setNode(source->nodePath());
                info.setType(Device::Video);
                info.setId(m_idCounter++);
                m_devices.append(info);
                m_sources.push_back(source);
                const int index = m_devices.size() - 1;
                m_nameIndex.insert(nameKey(info.name()), index);
                m_idIndex.insert(info.id().toInt(), index);
            }
        }
    }
    if (announce)
        emit devicesChanged();
}

int CaptureManagerWorker::deviceCount(Device::Type type) const
{
    return devices(type).size();
}

QList<DeviceInfo> CaptureManagerWorker::devices(Device::Type type) const
{
    const CaptureLockGuard<std::mutex> lock(m_lock);
    if (type == Device::Any || type == Device::Video)
        return m_devices;
    return {};
}

DeviceInfo CaptureManagerWorker::findDevice(const QString &name, Device::Type type) const
{
    const CaptureLockGuard<std::mutex> lock(m_lock);
    // Equal keys are listed newest first: the device enumerated last wins.
    const QList<int> indices = m_nameIndex.values(nameKey(name));
    for (int index : indices) {
        if (type == Device::Any || m_devices.at(index).type() == type)
            return m_devices.at(index);
    }
    return DeviceInfo();
}

Device *CaptureManagerWorker::createDevice(const DeviceInfo &info, QObject *parent)
{
    CaptureSourcePtr source;
    DeviceInfo record;
    {
        const CaptureLockGuard<std::mutex> lock(m_lock);
        bool isInt = false;
        const int id = info.id().isValid() ? info.id().toInt(&isInt) : -1;
        const int index = isInt ? m_idIndex.value(id, -1) : -1;
        if (index < 0 || index >= m_devices.size() || info.type() != Device::Video) {
            qWarning() << "DeviceManager: Invalid or obsolete device info";
            return nullptr;
        }
        record = m_devices.at(index);
        source = m_sources.at(std::size_t(index));
    }
    // The worker lives on the capture thread, like every object that works on
    // a source there.
    auto *worker = new CaptureDeviceWorker(source, record);
    worker->moveToThread(CaptureThread::instance());
    return new CaptureVideoDevice(worker, record, parent);
}
