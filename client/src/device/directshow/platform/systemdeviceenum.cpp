// Device enumeration: the system device enumerator, the moniker list it
// hands out, each moniker and the property bag a moniker binds to.

#include "device/directshow/platform/capturefilter.h"
#include "device/directshow/platform/comobject.h"
#include "device/directshow/platform/driver.h"
#include "device/directshow/platform/faults.h"
#include "device/directshow/platform/objects.h"

#include <cwchar>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Holds its own copies of both texts, so a bag that was handed out still answers after the device
// has gone.
class PropertyBag final : public ComObject<IPropertyBag>
{
public:
    PropertyBag(const QString &name, const QString &description) : m_name(name), m_description(description) {}

    HRESULT Read(const wchar_t *propertyName, VARIANT *value, IUnknown *) override
    {
        if (!propertyName || !value)
            return E_POINTER;
        if (const HRESULT hr = faults::take(Operation::PropertyRead))
            return hr;
        QString text;
        if (std::wcscmp(propertyName, L"FriendlyName") == 0)
            text = m_name;
        else if (std::wcscmp(propertyName, L"Description") == 0)
            text = m_description;
        // An unknown property name and a known one with an empty text both end here, so a caller
        // cannot tell them apart.
        if (text.isEmpty())
            return E_PROPERTY_NOT_FOUND;
        value->vt = VARIANT::String;
        value->bstrVal = text;
        return S_OK;
    }

private:
    const QString m_name;
    const QString m_description;
};

// Names one capture source and makes a fresh object on each binding. The source is shared with the
// objects bound from it.
class Moniker final : public ComObject<IMoniker>
{
public:
    explicit Moniker(CaptureSourcePtr source) : m_source(std::move(source)) {}

    HRESULT BindToStorage(IUnknown *, IMoniker *, REFIID riid, void **object) override;
    HRESULT BindToObject(IUnknown *, IMoniker *, REFIID riid, void **object) override;

private:
    /// The checks both bindings make, then `create()`'s new object (one
    /// reference, the creator's) handed out as `riid`.
    template <typename Create> HRESULT bind(Operation operation, REFIID riid, void **object, Create create) const;

    const CaptureSourcePtr m_source;
};

template <typename Create> HRESULT Moniker::bind(Operation operation, REFIID riid, void **object, Create create) const
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (const HRESULT hr = faults::take(operation))
        return hr;
    // Checked at each binding, because a moniker can be kept longer than its device stays plugged
    // in.
    if (!m_source->isPresent())
        return E_DEVICE_GONE;
    IUnknown *created = create();
    const HRESULT hr = created->QueryInterface(riid, object);
    // Drops the creator's reference. After a successful QueryInterface the count has gone 1, 2, 1
    // and the caller owns the object; after a failed one it falls to 0 and the object is
    // destroyed.
    created->Release();
    return hr;
}

HRESULT Moniker::BindToStorage(IUnknown *, IMoniker *, REFIID riid, void **object)
{
    return bind(Operation::BindToStorage, riid, object, [this]() -> IUnknown * {
        return static_cast<IPropertyBag *>(new PropertyBag(m_source->friendlyName(), m_source->description()));
    });
}

HRESULT Moniker::BindToObject(IUnknown *, IMoniker *, REFIID riid, void **object)
{
    return bind(Operation::BindToObject, riid, object,
                [this]() -> IUnknown * { return static_cast<IBaseFilter *>(new CaptureFilter(m_source)); });
}

// Walks the list of sources it was given at creation. A device plugged in later shows up only in a
// new enumerator.
class MonikerEnum final : public ComObject<IEnumMoniker>
{
public:
    explicit MonikerEnum(std::vector<CaptureSourcePtr> sources) : m_sources(std::move(sources)) {}

    HRESULT Next(ULONG count, IMoniker **monikers, ULONG *fetched) override
    {
        if (!monikers)
            return E_POINTER;
        // Without `fetched`, a caller asking for several monikers could not learn how many slots
        // were filled.
        if (count > 1 && !fetched)
            return E_INVALIDARG;
        if (fetched)
            *fetched = 0;
        if (const HRESULT hr = faults::take(Operation::EnumNext))
            return hr;
        std::lock_guard<std::mutex> guard(m_lock);
        ULONG taken = 0;
        // Slots past `taken` are not written. With 3 sources and a count of 2, the first call
        // fills two and returns S_OK, the second fills one and returns S_FALSE.
        while (taken < count && m_next < m_sources.size())
            monikers[taken++] = new Moniker(m_sources[m_next++]);
        if (fetched)
            *fetched = taken;
        return taken == count ? S_OK : S_FALSE;
    }

private:
    // The source list is const, so the position is the only state that calls on different threads
    // could disturb.
    std::mutex m_lock; // guards m_next
    const std::vector<CaptureSourcePtr> m_sources;
    std::size_t m_next = 0;
};

class SystemDeviceEnum final : public ComObject<ICreateDevEnum>
{
public:
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker **enumerator, DWORD) override
    {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr;
        if (const HRESULT hr = faults::take(Operation::CreateClassEnumerator))
            return hr;
        std::vector<CaptureSourcePtr> sources;
        if (category == CLSID_VideoInputDeviceCategory)
            sources = enumerateSources(DeviceKind::Video);
        else if (category == CLSID_AudioInputDeviceCategory)
            sources = enumerateSources(DeviceKind::Audio);
        // An unknown category and a category without devices give the same answer: S_FALSE with a
        // null enumerator. SUCCEEDED accepts S_FALSE, so callers must test for S_OK or for the
        // pointer.
        if (sources.empty())
            return S_FALSE;
        *enumerator = new MonikerEnum(std::move(sources));
        return S_OK;
    }
};

} // namespace

IUnknown *createSystemDeviceEnum()
{
    return static_cast<ICreateDevEnum *>(new SystemDeviceEnum);
}

} // namespace platform
