/*
 * Implements the platform layer's thread preparation, object creation, media type memory and
 * result texts. Thread state is a count and a model kept per thread, so those calls need no lock.
 * Objects are made by the layer's own factories and handed out through QueryInterface. Media type
 * blocks all go through one allocator pair, so anything copied here can be freed by FreeMediaType
 * or DeleteMediaType.
 */
#include "device/directshow/platform/com.h"

#include "device/directshow/platform/faults.h"
#include "device/directshow/platform/objects.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

bool operator==(const GUID &a, const GUID &b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3
        && std::memcmp(a.data4, b.data4, sizeof(a.data4)) == 0;
}

// Subtypes built from a FOURCC differ only in `data1`, so building one from 0 gives the fixed
// remainder to compare with. A YUY2 subtype whose `data1` is 0x32595559 returns that number; a
// GUID with another remainder returns 0.
std::uint32_t fourccFromSubtype(const GUID &subtype)
{
    const GUID base = subtypeFromFourcc(0);
    return subtype.data2 == base.data2 && subtype.data3 == base.data3
            && std::memcmp(subtype.data4, base.data4, sizeof(base.data4)) == 0
        ? subtype.data1
        : 0;
}

// ---------------------------------------------------------------------------
// Thread preparation

namespace {

struct ThreadState
{
    int count = 0; // successful CoInitializeEx calls not yet undone
    DWORD model = 0;
};

// Each thread has its own copy, so preparing or undoing on one thread has no effect on another.
thread_local ThreadState t_threadState;

} // namespace

HRESULT CoInitializeEx(void *, DWORD model)
{
    if (const HRESULT hr = faults::take(Operation::CoInitializeEx))
        return hr;
    // Calls with models A, A, B on a fresh thread give S_OK, S_FALSE and E_CHANGED_MODE. The count
    // is then 2, so two CoUninitialize calls are due; the refused call must not be undone.
    if (t_threadState.count > 0) {
        if (t_threadState.model != model)
            return E_CHANGED_MODE;
        ++t_threadState.count;
        return S_FALSE;
    }
    // The model is stored only when the count rises from 0, so a thread may choose another model
    // once every earlier call has been undone.
    t_threadState.count = 1;
    t_threadState.model = model;
    return S_OK;
}

void CoUninitialize()
{
    // Surplus calls are ignored; a negative count would make a later preparation look missing.
    if (t_threadState.count > 0)
        --t_threadState.count;
}

bool isThreadInitialized()
{
    return t_threadState.count > 0;
}

// ---------------------------------------------------------------------------
// Objects

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return E_INVALIDARG;
    if (const HRESULT hr = faults::take(Operation::CoCreateInstance))
        return hr;

    // The factory's result carries the creation reference, which is dropped below after
    // QueryInterface has added the caller's.
    IUnknown *created = nullptr;
    if (clsid == CLSID_SystemDeviceEnum)
        created = createSystemDeviceEnum();
    else if (clsid == CLSID_FilterGraph)
        created = createFilterGraph();
    else if (clsid == CLSID_CaptureGraphBuilder2)
        created = createCaptureGraphBuilder();
    else if (clsid == CLSID_SampleGrabber)
        created = createSampleGrabber();
    else if (clsid == CLSID_NullRenderer)
        created = createNullRenderer();
    else
        return E_CLASSNOTREG;

    const HRESULT hr = created->QueryInterface(riid, object);
    // On success the count goes from 1 to 2 and back to 1. If `riid` is not supported it goes from
    // 1 to 0, which destroys the object, and the error is returned.
    created->Release();
    return hr;
}

HRESULT OleRun(IUnknown *object)
{
    return object ? S_OK : E_INVALIDARG;
}

void *CoTaskMemAlloc(std::size_t size)
{
    // malloc(0) may return null, which callers would take for lack of memory, so at least one byte
    // is requested.
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void *memory)
{
    std::free(memory);
}

// ---------------------------------------------------------------------------
// Media types

void FreeMediaType(AM_MEDIA_TYPE &mediaType)
{
    // The fields are cleared as they are freed, so a second call on the same record does nothing.
    CoTaskMemFree(mediaType.pbFormat);
    mediaType.pbFormat = nullptr;
    mediaType.cbFormat = 0;
    SafeRelease(mediaType.pUnk);
}

void DeleteMediaType(AM_MEDIA_TYPE *mediaType)
{
    if (!mediaType)
        return;
    // The format block goes first, because its address is stored in the record freed next.
    FreeMediaType(*mediaType);
    CoTaskMemFree(mediaType);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source)
{
    if (!target || !source)
        return E_POINTER;
    *target = *source;
    // After the plain assignment both records point to the same block. The target gets its own
    // here, or freeing both would free that block twice.
    if (source->cbFormat && source->pbFormat) {
        target->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(source->cbFormat));
        if (!target->pbFormat) {
            target->cbFormat = 0;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    } else {
        target->pbFormat = nullptr;
    }
    // The attached object is shared, not copied, so the target needs a reference of its own for
    // FreeMediaType to release.
    if (target->pUnk)
        target->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE *CreateMediaType(const AM_MEDIA_TYPE *source)
{
    auto *copy = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy)
        return nullptr;
    // Only the bare record is freed: a failed copy has neither a format block nor a reference of
    // its own, so DeleteMediaType would release one it never took. A null `source` also ends here.
    if (FAILED(CopyMediaType(copy, source))) {
        CoTaskMemFree(copy);
        return nullptr;
    }
    return copy;
}

// ---------------------------------------------------------------------------
// Property values

void VariantInit(VARIANT *value)
{
    if (value) {
        value->vt = VARIANT::Empty;
        value->bstrVal.clear();
    }
}

void VariantClear(VARIANT *value)
{
    VariantInit(value);
}

// ---------------------------------------------------------------------------
// Result codes

QString resultName(HRESULT hr)
{
    struct Entry
    {
        HRESULT code;
        const char *name;
    };
    static const Entry names[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_POINTER, "E_POINTER"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_FAIL, "E_FAIL"},
        {E_CLASSNOTREG, "E_CLASSNOTREG"},
        {E_CHANGED_MODE, "E_CHANGED_MODE"},
        {E_PROPERTY_NOT_FOUND, "E_PROPERTY_NOT_FOUND"},
        {VFW_E_NOT_IN_GRAPH, "VFW_E_NOT_IN_GRAPH"},
        {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
        {VFW_E_CANNOT_CONNECT, "VFW_E_CANNOT_CONNECT"},
        {VFW_E_INVALID_MEDIA_TYPE, "VFW_E_INVALID_MEDIA_TYPE"},
        {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE"},
        {VFW_E_NO_CAPTURE_HARDWARE, "VFW_E_NO_CAPTURE_HARDWARE"},
        {VFW_E_DEVICE_IN_USE, "VFW_E_DEVICE_IN_USE"},
        {VFW_E_PROP_ID_UNSUPPORTED, "VFW_E_PROP_ID_UNSUPPORTED"},
        {VFW_E_NOT_FOUND, "VFW_E_NOT_FOUND"},
        {VFW_E_NO_TYPES, "VFW_E_NO_TYPES"},
        {VFW_E_ALREADY_IN_GRAPH, "VFW_E_ALREADY_IN_GRAPH"},
        {VFW_S_NO_MORE_ITEMS, "VFW_S_NO_MORE_ITEMS"},
    };
    for (const Entry &entry : names) {
        if (entry.code == hr)
            return QString::fromLatin1(entry.name);
    }
    // Codes outside the table are named only if they are failures made from an errno value; the
    // errno is then read back from the code part.
    if (resultFacility(hr) == FacilityErrno && FAILED(hr)) {
        // The errno names a user is likely to meet with capture devices.
        switch (static_cast<int>(resultCode(hr))) {
        case ENODEV: return QStringLiteral("ENODEV");
        case ENOENT: return QStringLiteral("ENOENT");
        case EBUSY: return QStringLiteral("EBUSY");
        case EINVAL: return QStringLiteral("EINVAL");
        case EIO: return QStringLiteral("EIO");
        case ENOMEM: return QStringLiteral("ENOMEM");
        case EACCES: return QStringLiteral("EACCES");
        case EAGAIN: return QStringLiteral("EAGAIN");
        case ENOTTY: return QStringLiteral("ENOTTY");
        case ENXIO: return QStringLiteral("ENXIO");
        default: break;
        }
    }
    return QString();
}

QString systemMessage(HRESULT hr)
{
    if (!FAILED(hr) || resultFacility(hr) != FacilityErrno)
        return QString();
    const int error = static_cast<int>(resultCode(hr));
    // strerror has a text for 0 as well, which would read as success beside a failure code.
    if (error == 0)
        return QString();
    char buffer[256];
    // The GNU variant returns a pointer that may or may not be the buffer.
    const char *text = strerror_r(error, buffer, sizeof(buffer));
    return text ? QString::fromLocal8Bit(text) : QString();
}

} // namespace platform
