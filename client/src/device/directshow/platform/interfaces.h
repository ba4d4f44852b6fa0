#pragma once

// Interfaces of the platform layer. Each one carries only the members
// the capture code calls. Objects are reference counted: every interface pointer
// handed out holds one reference that its receiver releases.

#include "device/directshow/platform/types.h"

#include <QString>

namespace platform {

struct IUnknown
{
    static constexpr IID iid = {0x24237f46, 0xa0d0, 0x48f6, {0x97, 0x6c, 0xc5, 0x8d, 0xdd, 0xb2, 0x51, 0x69}};

    /// Stores an added reference to the interface `riid` in `*object`;
    /// E_POINTER for a null `object`, E_NOINTERFACE (and null) when not offered.
    virtual HRESULT QueryInterface(REFIID riid, void **object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

/// A value read from a property bag.
struct VARIANT
{
    enum Type { Empty, String };
    Type vt = Empty;
    QString bstrVal;
};

void VariantInit(VARIANT *value);
void VariantClear(VARIANT *value);

struct IPropertyBag : IUnknown
{
    static constexpr IID iid = {0x2aa7e221, 0x3460, 0x4f3e, {0xb7, 0x19, 0x8b, 0xdc, 0xad, 0x4f, 0x71, 0xb1}};

    /// Reads a string property ("FriendlyName", "Description"); the error log is unused.
    virtual HRESULT Read(const wchar_t *propertyName, VARIANT *value, IUnknown *errorLog) = 0;
};

struct IBaseFilter : IUnknown
{
    static constexpr IID iid = {0x0241a645, 0xb5fc, 0x480f, {0xb6, 0xb1, 0x73, 0xe6, 0x11, 0x50, 0x6d, 0x18}};
};

struct IMoniker : IUnknown
{
    static constexpr IID iid = {0xd50f5231, 0xbafd, 0x47a0, {0x8a, 0x9e, 0x18, 0x5f, 0x56, 0x8d, 0x7f, 0x1e}};

    /// IPropertyBag of the device. Bind context and left moniker must be null.
    virtual HRESULT BindToStorage(IUnknown *bindContext, IMoniker *left, REFIID riid, void **object) = 0;
    /// A new capture filter (IBaseFilter) for the device; each call makes a new one.
    virtual HRESULT BindToObject(IUnknown *bindContext, IMoniker *left, REFIID riid, void **object) = 0;
};

struct IEnumMoniker : IUnknown
{
    static constexpr IID iid = {0x7cb8854d, 0xa734, 0x4f6a, {0x8e, 0x44, 0x65, 0x7b, 0x70, 0x27, 0x7d, 0x9e}};

    /// S_OK when `count` monikers were fetched, S_FALSE when fewer (the end).
    virtual HRESULT Next(ULONG count, IMoniker **monikers, ULONG *fetched) = 0;
};

struct ICreateDevEnum : IUnknown
{
    static constexpr IID iid = {0xdda72a28, 0x2714, 0x41cc, {0xbf, 0xf3, 0x31, 0x75, 0xb2, 0x9a, 0x02, 0x0c}};

    /// S_OK with an enumerator; S_FALSE with a null enumerator when the category is empty.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker **enumerator, DWORD flags) = 0;
};

struct IMediaFilter : IUnknown
{
    static constexpr IID iid = {0x8511a119, 0x97a7, 0x461f, {0xb8, 0x77, 0x47, 0xd8, 0x8b, 0xf4, 0x9b, 0x38}};

    /// Only a null clock (run without a reference clock) is supported.
    virtual HRESULT SetSyncSource(IUnknown *clock) = 0;
};

struct IMediaControl : IUnknown
{
    static constexpr IID iid = {0x08c6e0ad, 0xbcb4, 0x44ed, {0x8d, 0xe8, 0x8c, 0xa8, 0xda, 0x12, 0x52, 0xab}};

    virtual HRESULT Run() = 0;
    /// Returns once streaming has ended and any sample callback in progress has returned.
    virtual HRESULT Stop() = 0;
};

struct IGraphBuilder : IUnknown
{
    static constexpr IID iid = {0x60f8276e, 0xdb3e, 0x4797, {0x83, 0xaf, 0x81, 0x97, 0x9c, 0xf7, 0x38, 0xa5}};

    virtual HRESULT AddFilter(IBaseFilter *filter, const wchar_t *name) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown
{
    static constexpr IID iid = {0xb48f8716, 0x49a2, 0x4c7b, {0xbc, 0x4f, 0x98, 0x1f, 0xe7, 0xf4, 0x38, 0xda}};

    virtual HRESULT SetFiltergraph(IGraphBuilder *graph) = 0;
    /// Looks for `riid` on the filter's pin of `category` (and media type `type`)
    /// or upstream of it; only S_OK means found.
    virtual HRESULT FindInterface(const GUID *category, const GUID *type, IBaseFilter *filter, REFIID riid,
                                  void **object) = 0;
    /// Connects the source's pin of `category` through `intermediate` into `sink`,
    /// inserting the converter from the device's format to the intermediate's type.
    virtual HRESULT RenderStream(const GUID *category, const GUID *type, IUnknown *source, IBaseFilter *intermediate,
                                 IBaseFilter *sink) = 0;
};

struct IAMStreamConfig : IUnknown
{
    static constexpr IID iid = {0x2726dde8, 0xc6ee, 0x4363, {0xa8, 0x07, 0xb3, 0x39, 0x15, 0x56, 0xc7, 0xae}};

    /// The current format; the caller frees it with DeleteMediaType.
    virtual HRESULT GetFormat(AM_MEDIA_TYPE **mediaType) = 0;
    virtual HRESULT GetNumberOfCapabilities(int *count, int *size) = 0;
    /// Media type (freed by the caller) and 128-byte capability record of entry `index`.
    virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE **mediaType, BYTE *caps) = 0;
    virtual HRESULT SetFormat(AM_MEDIA_TYPE *mediaType) = 0;
};

struct IAMCrossbar : IUnknown
{
    static constexpr IID iid = {0x23a4afa7, 0xd00e, 0x4e99, {0xaf, 0x17, 0x73, 0x16, 0xa0, 0xb7, 0x38, 0x79}};

    virtual HRESULT get_PinCounts(LONG *outputPinCount, LONG *inputPinCount) = 0;
    virtual HRESULT get_CrossbarPinInfo(BOOL isInputPin, LONG pinIndex, LONG *relatedPinIndex, LONG *physicalType) = 0;
    /// The input pin routed to an output pin; -1 when none.
    virtual HRESULT get_IsRoutedTo(LONG outputPinIndex, LONG *inputPinIndex) = 0;
    virtual HRESULT Route(LONG outputPinIndex, LONG inputPinIndex) = 0;
};

struct IAMVideoProcAmp : IUnknown
{
    static constexpr IID iid = {0x308e83bd, 0x6235, 0x40a1, {0x89, 0x33, 0x8f, 0xd5, 0xe0, 0xaf, 0x57, 0x80}};

    virtual HRESULT GetRange(LONG property, LONG *minimum, LONG *maximum, LONG *step, LONG *defaultValue,
                             LONG *flags) = 0;
    virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
    virtual HRESULT Get(LONG property, LONG *value, LONG *flags) = 0;
};

struct IMediaSample : IUnknown
{
    static constexpr IID iid = {0xe3000f27, 0xd612, 0x4092, {0x83, 0xa7, 0x1c, 0x8a, 0xdc, 0x48, 0xf3, 0x74}};

    virtual HRESULT GetPointer(BYTE **buffer) = 0;
    virtual LONG GetActualDataLength() = 0;
    /// S_OK with a new media type (freed by the caller) when the format changed
    /// since the previous sample; S_FALSE with null otherwise.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE **mediaType) = 0;
};

struct ISampleGrabberCB : IUnknown
{
    static constexpr IID iid = {0x01490cac, 0xb8df, 0x42d9, {0x82, 0xde, 0x8a, 0x56, 0xc9, 0xfc, 0xb2, 0xbb}};

    virtual HRESULT SampleCB(double sampleTime, IMediaSample *sample) = 0;
    virtual HRESULT BufferCB(double sampleTime, BYTE *buffer, LONG length) = 0;
};

struct ISampleGrabber : IUnknown
{
    static constexpr IID iid = {0x8e1b9ad5, 0x5539, 0x4747, {0x81, 0x76, 0xb1, 0x9a, 0x27, 0x19, 0xf3, 0x8d}};

    /// Only continuous operation (FALSE) is supported.
    virtual HRESULT SetOneShot(BOOL oneShot) = 0;
    /// Only unbuffered operation (FALSE) is supported.
    virtual HRESULT SetBufferSamples(BOOL bufferSamples) = 0;
    /// The type required on the grabber's input: video, 32-bit RGB.
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE *mediaType) = 0;
    /// `which` 0 selects SampleCB (the only method supported); null removes the callback.
    virtual HRESULT SetCallback(ISampleGrabberCB *callback, LONG which) = 0;
};

// Interface ids under the names the capture code uses.
constexpr IID IID_IUnknown = IUnknown::iid;
constexpr IID IID_IPropertyBag = IPropertyBag::iid;
constexpr IID IID_IBaseFilter = IBaseFilter::iid;
constexpr IID IID_IMoniker = IMoniker::iid;
constexpr IID IID_IEnumMoniker = IEnumMoniker::iid;
constexpr IID IID_ICreateDevEnum = ICreateDevEnum::iid;
constexpr IID IID_IMediaFilter = IMediaFilter::iid;
constexpr IID IID_IMediaControl = IMediaControl::iid;
constexpr IID IID_IGraphBuilder = IGraphBuilder::iid;
constexpr IID IID_ICaptureGraphBuilder2 = ICaptureGraphBuilder2::iid;
constexpr IID IID_IAMStreamConfig = IAMStreamConfig::iid;
constexpr IID IID_IAMCrossbar = IAMCrossbar::iid;
constexpr IID IID_IAMVideoProcAmp = IAMVideoProcAmp::iid;
constexpr IID IID_IMediaSample = IMediaSample::iid;
constexpr IID IID_ISampleGrabberCB = ISampleGrabberCB::iid;
constexpr IID IID_ISampleGrabber = ISampleGrabber::iid;

/// Releases a held interface pointer and sets it to null.
template <typename T> inline void SafeRelease(T *&pointer)
{
    if (pointer) {
        pointer->Release();
        pointer = nullptr;
    }
}

} // namespace platform
