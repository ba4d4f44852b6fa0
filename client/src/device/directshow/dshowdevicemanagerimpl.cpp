/*
 * Keeps a list of capture devices in step with the platform and turns records from that list into
 * device objects. An enumeration on the device thread empties and refills the list, its monikers
 * and three index maps under one lock, so a query never sees a half-built list. Callers hold
 * copies of records, and createDevice() finds its way back from a copy through the record's id.
 * Because a new enumeration hands out new ids, a record from an earlier one no longer leads to a
 * device.
 */
#include "device/directshow/dshowdevicemanagerimpl.h"

#include "device/directshow/comutils.h"
#include "device/directshow/devicecontext.h"
#include "device/directshow/devicemonitor.h"
#include "device/directshow/dshowaudiodevice.h"
#include "device/directshow/dshowdevicemanager.h"
#include "device/directshow/dshowvideodevice.h"
#include "device/directshow/dshowvideodeviceimpl.h"
#include "device/directshow/held.h"
#include "device/directshow/platform/com.h"

#include "common/assert.h"
#include "common/error.h"

#include <QDebug>
#include <QThread>

using namespace platform;

namespace {

// Used for storing and for looking up, so both sides must keep the same folding: " USB Camera "
// and "usb camera" share one key.
QString nameKey(const QString &name)
{
    return name.trimmed().toCaseFolded();
}

} // namespace

DShowDeviceManagerImpl::DShowDeviceManagerImpl() = default;

DShowDeviceManagerImpl::~DShowDeviceManagerImpl()
{
    const DeviceLockGuard<std::mutex> lock(m_lock);
    clearLocked();
}

DShowDeviceManagerImpl *DShowDeviceManagerImpl::create(DShowDeviceManager *manager)
{
    DeviceContext *const context = DeviceContext::instance();
    auto *worker = new DShowDeviceManagerImpl;
    worker->moveToThread(context);

    // invoke() waits for the first enumeration, so the list is filled before the worker is
    // returned. The signal is connected only further down, so this first pass is not announced to
    // the manager.
    context->invoke([worker] { worker->asyncUpdateDevices(); });
    context->monitor()->addManager(worker);
    // The signal is emitted on the device thread with m_lock held. A direct connection would run
    // slots there, and one that queried the list would block on this non-recursive mutex.
    connect(worker, &DShowDeviceManagerImpl::devicesChanged, manager, &DShowDeviceManager::devicesChanged,
            Qt::QueuedConnection);
    return worker;
}

void DShowDeviceManagerImpl::destroy(DShowDeviceManagerImpl *worker)
{
    DeviceContext *const context = DeviceContext::instance();
    // Unregistering comes first so that the monitor queues no further enumeration behind the
    // deletion.
    context->monitor()->removeManager(worker);
    // After every request already posted for it.
    context->post([worker] { delete worker; });
}

void DShowDeviceManagerImpl::clearLocked()
{
    // The maps hold positions in m_devices, so all the containers must be emptied together.
    // m_idCounter stays as it is, which keeps old ids from matching new devices.
    m_devices.clear();
    for (IMoniker *&moniker : m_monikers)
        SafeRelease(moniker);
    m_monikers.clear();
    m_nameIndex.clear();
    m_idIndex.clear();
    m_typeIndex.clear();
}

void DShowDeviceManagerImpl::asyncUpdateDevices()
{
    const DeviceLockGuard<std::mutex> lock(m_lock);
    clearLocked();
    try {
        Held<ICreateDevEnum> deviceEnum;
        const HRESULT hr =
            CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum, deviceEnum.out());
        LV_CHECK_RESULT(hr);
        enumerateLocked(CLSID_AudioInputDeviceCategory, Device::Audio, deviceEnum.p);
        enumerateLocked(CLSID_VideoInputDeviceCategory, Device::Video, deviceEnum.p);
    } catch (const Error &error) {
        qCritical() << "DeviceManager: Couldn't query available devices";
        qDebug() << error;
        // A partial result is dropped: if the audio category succeeds and the video one fails, the
        // list ends up empty.
        clearLocked();
        return;
    }
    emit devicesChanged();
}

void DShowDeviceManagerImpl::enumerateLocked(const GUID &category, Device::Type type, ICreateDevEnum *deviceEnum)
{
    Held<IEnumMoniker> monikers;
    const HRESULT hr = deviceEnum->CreateClassEnumerator(category, &monikers.p, 0);
    LV_CHECK_RESULT(hr);
    // S_FALSE is a success code and passes the check above, so it needs this test of its own.
    if (hr == S_FALSE || !monikers.p)
        return; // an empty category

    for (;;) {
        IMoniker *moniker = nullptr;
        ULONG fetched = 0;
        if (monikers.p->Next(1, &moniker, &fetched) != S_OK || !moniker)
            break;

        // Owns the reference until the list takes it over, so the early continues below release
        // the moniker.
        Held<IMoniker> heldMoniker;
        heldMoniker.p = moniker;
        Held<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.out())) || !bag.p)
            continue;
        VARIANT value;
        VariantInit(&value);
        if (FAILED(bag.p->Read(L"FriendlyName", &value, nullptr))) {
            VariantClear(&value);
            continue;
        }
        DeviceInfo info;
        info.setName(value.bstrVal);
        VariantClear(&value);
        if (SUCCEEDED(bag.p->Read(L"Description", &value, nullptr)))
            info.setDescription(value.bstrVal);
        VariantClear(&value);
        info.setType(type);
        info.setId(m_idCounter++);

        m_devices.append(info);
        m_monikers.push_back(moniker);
        heldMoniker.p = nullptr; // the list holds the reference now
        // Position shared by the containers. With two audio devices and one camera, audio takes 0
        // and 1 and the camera 2, since audio is enumerated first.
        const int index = m_devices.size() - 1;
        m_nameIndex.insert(nameKey(info.name()), index);
        m_idIndex.insert(info.id().toInt(), index);
        m_typeIndex[type].append(index);
    }
}

int DShowDeviceManagerImpl::deviceCount(Device::Type type) const
{
    const DeviceLockGuard<std::mutex> lock(m_lock);
    if (type == Device::Any)
        return m_devices.size();
    return m_typeIndex.value(type).size();
}

QList<DeviceInfo> DShowDeviceManagerImpl::devices(Device::Type type) const
{
    const DeviceLockGuard<std::mutex> lock(m_lock);
    if (type == Device::Any)
        return m_devices;
    QList<DeviceInfo> result;
    for (int index : m_typeIndex.value(type))
        result.append(m_devices.at(index));
    return result;
}

DeviceInfo DShowDeviceManagerImpl::findDevice(const QString &name, Device::Type type) const
{
    const DeviceLockGuard<std::mutex> lock(m_lock);
    // Equal keys are listed newest first: the device enumerated last wins.
    const QList<int> indices = m_nameIndex.values(nameKey(name));
    for (int index : indices) {
        if (type == Device::Any || m_devices.at(index).type() == type)
            return m_devices.at(index);
    }
    return DeviceInfo();
}

Device *DShowDeviceManagerImpl::createDevice(const DeviceInfo &info, QObject *parent)
{
    // The lookup and the device handle are taken together under the lock; the
    // device thread then works on that handle with the lock released, so a
    // re-enumeration queued before this request (which takes the lock on the
    // device thread) cannot leave the two threads waiting on each other.
    IMoniker *moniker = nullptr;
    DeviceInfo record;
    {
        const DeviceLockGuard<std::mutex> lock(m_lock);
        int index = -1;
        bool isInt = false;
        // An id that is missing or not a number leaves index at -1, and the check below rejects it
        // like an outdated one.
        const int id = info.id().isValid() ? info.id().toInt(&isInt) : -1;
        if (isInt)
            index = m_idIndex.value(id, -1);
        if (index < 0 || index >= m_devices.size()) {
            qWarning() << "DeviceManager: Invalid or obsolete device info";
            return nullptr;
        }
        record = m_devices.at(index);
        moniker = m_monikers.at(std::size_t(index));
        // Once the lock is released, a re-enumeration may drop the list's reference, so the call
        // keeps one of its own.
        moniker->AddRef();
    }

    DShowVideoDeviceImpl *worker = nullptr;
    if (record.type() == Device::Video)
        DeviceContext::instance()->invoke([&] { worker = createVideoWorker(moniker, record); });
    moniker->Release();

    // Tests the caller's type against what the record produced: asking for video with an audio
    // record finds no worker, asking for audio with a video record finds one, and both end in
    // null.
    switch (info.type()) {
    case Device::Video:
        if (worker)
            return new DShowVideoDevice(worker, record, parent);
        break;
    case Device::Audio:
        if (!worker)
            return new DShowAudioDevice(record, parent);
        break;
    default: break;
    }
    // The record passed in names another type than the device it identifies.
    if (worker)
        DeviceContext::instance()->post([worker] { delete worker; });
    return nullptr;
}

DShowVideoDeviceImpl *DShowDeviceManagerImpl::createVideoWorker(IMoniker *moniker, const DeviceInfo &info)
{
    LV_ASSERT(QThread::currentThread() == thread());
    return new DShowVideoDeviceImpl(moniker, info);
}
