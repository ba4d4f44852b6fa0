#pragma once

// Basic types of the platform layer: result codes, identifiers and the
// binary records (video-info block, capability record) that the capture code reads.
//
// The layer mirrors the shape of a COM-style capture framework so the capture
// classes above it can be written against familiar operations, but every name,
// value and layout here is our own.

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace platform {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using REFERENCE_TIME = std::int64_t; // 100 ns units

inline constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// ---------------------------------------------------------------------------
// Result codes
//
// Layout: bit 31 = failure, bits 16..27 = facility, bits 0..15 = code.
// Facility 1 holds the generic results, facility 2 the capture results and
// facility 3 carries an errno value (its text comes from strerror).

enum Facility : std::uint32_t {
    FacilityGeneric = 1,
    FacilityCapture = 2,
    FacilityErrno = 3,
};

inline constexpr HRESULT makeFailure(std::uint32_t facility, std::uint32_t code)
{
    return static_cast<HRESULT>(0x80000000u | ((facility & 0xfffu) << 16) | (code & 0xffffu));
}

inline constexpr HRESULT makeSuccess(std::uint32_t facility, std::uint32_t code)
{
    return static_cast<HRESULT>(((facility & 0xfffu) << 16) | (code & 0xffffu));
}

/// A failure code carrying an errno value.
inline constexpr HRESULT resultFromErrno(int error)
{
    return makeFailure(FacilityErrno, static_cast<std::uint32_t>(error));
}

inline constexpr std::uint32_t resultFacility(HRESULT hr)
{
    return (static_cast<std::uint32_t>(hr) >> 16) & 0xfffu;
}

inline constexpr std::uint32_t resultCode(HRESULT hr)
{
    return static_cast<std::uint32_t>(hr) & 0xffffu;
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;

constexpr HRESULT E_UNEXPECTED = makeFailure(FacilityGeneric, 1);
constexpr HRESULT E_NOTIMPL = makeFailure(FacilityGeneric, 2);
constexpr HRESULT E_NOINTERFACE = makeFailure(FacilityGeneric, 3);
constexpr HRESULT E_POINTER = makeFailure(FacilityGeneric, 4);
constexpr HRESULT E_INVALIDARG = makeFailure(FacilityGeneric, 5);
constexpr HRESULT E_OUTOFMEMORY = makeFailure(FacilityGeneric, 6);
constexpr HRESULT E_FAIL = makeFailure(FacilityGeneric, 7);
constexpr HRESULT E_CLASSNOTREG = makeFailure(FacilityGeneric, 8);
/// The thread was prepared before with another threading model.
constexpr HRESULT E_CHANGED_MODE = makeFailure(FacilityGeneric, 9);
/// Reading a property that the bag does not hold.
constexpr HRESULT E_PROPERTY_NOT_FOUND = makeFailure(FacilityGeneric, 10);

/// The device was unplugged: its node or its virtual twin is gone.
constexpr HRESULT E_DEVICE_GONE = resultFromErrno(ENODEV);

constexpr HRESULT VFW_E_NOT_IN_GRAPH = makeFailure(FacilityCapture, 1);
constexpr HRESULT VFW_E_NOT_CONNECTED = makeFailure(FacilityCapture, 2);
constexpr HRESULT VFW_E_CANNOT_CONNECT = makeFailure(FacilityCapture, 3);
constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = makeFailure(FacilityCapture, 4);
constexpr HRESULT VFW_E_WRONG_STATE = makeFailure(FacilityCapture, 5);
constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = makeFailure(FacilityCapture, 6);
constexpr HRESULT VFW_E_DEVICE_IN_USE = makeFailure(FacilityCapture, 7);
constexpr HRESULT VFW_E_PROP_ID_UNSUPPORTED = makeFailure(FacilityCapture, 8);
constexpr HRESULT VFW_E_NOT_FOUND = makeFailure(FacilityCapture, 9);
constexpr HRESULT VFW_E_NO_TYPES = makeFailure(FacilityCapture, 10);
constexpr HRESULT VFW_E_ALREADY_IN_GRAPH = makeFailure(FacilityCapture, 11);
constexpr HRESULT VFW_S_NO_MORE_ITEMS = makeSuccess(FacilityCapture, 12);

// ---------------------------------------------------------------------------
// Identifiers

struct GUID
{
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

bool operator==(const GUID &a, const GUID &b);
inline bool operator!=(const GUID &a, const GUID &b)
{
    return !(a == b);
}

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID &;
using REFCLSID = const CLSID &;
using REFGUID = const GUID &;

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Object classes for CoCreateInstance.
constexpr CLSID CLSID_SystemDeviceEnum = {0x725c7934, 0x132e, 0x4996, {0x94, 0xe6, 0xc7, 0x0c, 0x55, 0x64, 0xa2, 0x1c}};
constexpr CLSID CLSID_FilterGraph = {0xfc3e5523, 0xde83, 0x4b32, {0x83, 0xde, 0x52, 0x1f, 0x73, 0x1e, 0x28, 0x41}};
constexpr CLSID CLSID_CaptureGraphBuilder2 = {
    0x209dd364, 0x772a, 0x4ab5, {0xa9, 0x39, 0xa2, 0x66, 0xff, 0xdf, 0x38, 0x3a}};
constexpr CLSID CLSID_SampleGrabber = {0x520e2242, 0xea37, 0x4622, {0x96, 0x98, 0x4d, 0x1a, 0xd8, 0xa0, 0xa0, 0xf1}};
constexpr CLSID CLSID_NullRenderer = {0x2b4da4df, 0xfac1, 0x49b5, {0x97, 0xc5, 0x15, 0x3b, 0x51, 0x50, 0x80, 0xff}};

// Device categories for CreateClassEnumerator.
constexpr CLSID CLSID_VideoInputDeviceCategory = {
    0xed9ac303, 0x7bfd, 0x404b, {0xbf, 0x46, 0xc8, 0xe0, 0x3a, 0xc7, 0x48, 0xb0}};
constexpr CLSID CLSID_AudioInputDeviceCategory = {
    0x0e20e0b0, 0x2c5c, 0x4af0, {0x91, 0x0d, 0x12, 0x9b, 0x89, 0xbc, 0x90, 0x00}};

// Major media types.
constexpr GUID MEDIATYPE_Video = {0x33a2144d, 0xf380, 0x41d7, {0x96, 0x0f, 0x28, 0x00, 0x3f, 0xbd, 0xdd, 0x23}};
constexpr GUID MEDIATYPE_Interleaved = {0x6ce01a9d, 0xb840, 0x4193, {0xbf, 0xa8, 0x3b, 0x2b, 0x12, 0x5c, 0x67, 0x3d}};
constexpr GUID MEDIATYPE_Audio = {0x17a7d093, 0xd057, 0x434f, {0x85, 0x90, 0x2e, 0xf3, 0x3d, 0xe9, 0x0c, 0xe9}};

// Format block types.
constexpr GUID FORMAT_VideoInfo = {0x89c0755b, 0x8d93, 0x4c41, {0x9e, 0x77, 0x40, 0xeb, 0x3f, 0xd9, 0x25, 0x95}};
constexpr GUID FORMAT_None = {0x68bf3c51, 0x495c, 0x4a4c, {0xbf, 0x3d, 0x44, 0x55, 0x5e, 0xcb, 0x0f, 0x32}};

// Output pin categories of a capture filter.
constexpr GUID PIN_CATEGORY_CAPTURE = {0xb03839d7, 0xfe17, 0x4ce3, {0xbf, 0x83, 0x09, 0x83, 0x30, 0x91, 0x80, 0x2c}};
constexpr GUID PIN_CATEGORY_PREVIEW = {0x4e3f6401, 0x7e67, 0x4325, {0x90, 0xd5, 0x78, 0x68, 0xe3, 0x0b, 0x05, 0xe4}};

inline constexpr std::uint32_t makeFourcc(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a))
        | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8)
        | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16)
        | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

/// Media subtypes: a four-character tag in data1 on a base of our own.
inline constexpr GUID subtypeFromFourcc(std::uint32_t fourcc)
{
    return {fourcc, 0x5d1c, 0x4a39, {0x9b, 0x62, 0x3e, 0x71, 0x0a, 0xc4, 0x28, 0x57}};
}

/// The four-character tag of a subtype made by subtypeFromFourcc, 0 for any other GUID.
std::uint32_t fourccFromSubtype(const GUID &subtype);

// RGB subtypes. RGB rows are stored bottom-up when the bitmap height is
// positive and top-down when it is negative; YUV rows are always top-down.
constexpr GUID MEDIASUBTYPE_RGB24 = subtypeFromFourcc(makeFourcc('R', 'G', 'B', '3'));
constexpr GUID MEDIASUBTYPE_RGB32 = subtypeFromFourcc(makeFourcc('R', 'G', 'B', '4'));
constexpr GUID MEDIASUBTYPE_ARGB32 = subtypeFromFourcc(makeFourcc('R', 'G', 'B', 'A'));
constexpr GUID MEDIASUBTYPE_RGB555 = subtypeFromFourcc(makeFourcc('R', 'G', 'B', '5'));
constexpr GUID MEDIASUBTYPE_RGB565 = subtypeFromFourcc(makeFourcc('R', 'G', 'B', '6'));
// YUV subtypes.
constexpr GUID MEDIASUBTYPE_YUY2 = subtypeFromFourcc(makeFourcc('Y', 'U', 'Y', '2'));
constexpr GUID MEDIASUBTYPE_YVYU = subtypeFromFourcc(makeFourcc('Y', 'V', 'Y', 'U'));
constexpr GUID MEDIASUBTYPE_YUYV = subtypeFromFourcc(makeFourcc('Y', 'U', 'Y', 'V'));
constexpr GUID MEDIASUBTYPE_UYVY = subtypeFromFourcc(makeFourcc('U', 'Y', 'V', 'Y'));
constexpr GUID MEDIASUBTYPE_IYUV = subtypeFromFourcc(makeFourcc('I', 'Y', 'U', 'V'));
constexpr GUID MEDIASUBTYPE_I420 = subtypeFromFourcc(makeFourcc('I', '4', '2', '0'));
constexpr GUID MEDIASUBTYPE_YV12 = subtypeFromFourcc(makeFourcc('Y', 'V', '1', '2'));
constexpr GUID MEDIASUBTYPE_NV12 = subtypeFromFourcc(makeFourcc('N', 'V', '1', '2'));
constexpr GUID MEDIASUBTYPE_YVU9 = subtypeFromFourcc(makeFourcc('Y', 'V', 'U', '9'));
constexpr GUID MEDIASUBTYPE_Y411 = subtypeFromFourcc(makeFourcc('Y', '4', '1', '1'));
constexpr GUID MEDIASUBTYPE_Y41P = subtypeFromFourcc(makeFourcc('Y', '4', '1', 'P'));
constexpr GUID MEDIASUBTYPE_Y211 = subtypeFromFourcc(makeFourcc('Y', '2', '1', '1'));
constexpr GUID MEDIASUBTYPE_AYUV = subtypeFromFourcc(makeFourcc('A', 'Y', 'U', 'V'));

// ---------------------------------------------------------------------------
// Records

struct RECT
{
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct SIZE
{
    LONG cx;
    LONG cy;
};

/// Bitmap description inside the video-info block (40 bytes).
struct BITMAPINFOHEADER
{
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; ///< positive: bottom-up RGB rows; negative: top-down
    std::uint16_t biPlanes;
    std::uint16_t biBitCount;
    DWORD biCompression; ///< four-character tag of the subtype, 0 for RGB
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap header must be 40 bytes");

/// The video-info format block (FORMAT_VideoInfo), exactly 88 bytes.
struct VIDEOINFOHEADER
{
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88, "video-info block must be 88 bytes");
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "bitmap header follows the timing fields");

struct IUnknown;

/// A media type. The format block is owned by the record and freed by
/// FreeMediaType / DeleteMediaType (see com.h).
struct AM_MEDIA_TYPE
{
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown *pUnk;
    ULONG cbFormat;
    BYTE *pbFormat;
};

/// Capability record of a stream configuration, exactly 128 bytes.
/// Output sizes run from the minimum to the maximum in steps of the
/// granularity; frame intervals are in 100 ns units.
struct VIDEO_STREAM_CONFIG_CAPS
{
    GUID guid;      ///< format type of the matching media type
    SIZE InputSize; ///< size of the analogue picture the device digitises
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    LONG OutputGranularityX;
    LONG OutputGranularityY;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond; // 56 bytes so far
    REFERENCE_TIME MinFrameInterval;
    REFERENCE_TIME MaxFrameInterval;
    BYTE reserved[56];
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "capability record must be 128 bytes");

// Threading models for CoInitializeEx.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Class contexts for CoCreateInstance (only accepted, not distinguished).
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

// Crossbar physical connector types.
enum PhysicalConnectorType : LONG {
    PhysConn_Video_Tuner = 1,
    PhysConn_Video_Composite = 2,
    PhysConn_Video_SVideo = 3,
    PhysConn_Video_1394 = 10,
    PhysConn_Video_USB = 11,
    PhysConn_Video_VideoDecoder = 12,
    PhysConn_Audio_Line = 0x1002,
};

// Picture control properties and flags.
enum VideoProcAmpProperty : LONG {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast = 1,
    VideoProcAmp_Hue = 2,
    VideoProcAmp_Saturation = 3,
    VideoProcAmp_Sharpness = 4,
};
constexpr int VideoProcAmpPropertyCount = 5;

enum VideoProcAmpFlags : LONG {
    VideoProcAmp_Flags_Auto = 0x1,
    VideoProcAmp_Flags_Manual = 0x2,
};

} // namespace platform
