#pragma once

// The seam between the platform layer and its drivers. A driver lists
// its devices as CaptureSource objects; the layer's enumerator, monikers,
// capture filters, crossbar, picture control and graphs are built on them.

#include "device/directshow/platform/interfaces.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace platform {

enum class DeviceKind { Video, Audio };

/// One native video format: the fields of a media type with a video-info block.
struct VideoFormat
{
    GUID subtype = GUID_NULL;
    LONG width = 0;
    LONG height = 0; ///< sign as in the bitmap header
    int bitCount = 0;
    REFERENCE_TIME frameInterval = 0; ///< 100 ns units
    DWORD sizeImage = 0;
};

bool operator==(const VideoFormat &a, const VideoFormat &b);
inline bool operator!=(const VideoFormat &a, const VideoFormat &b)
{
    return !(a == b);
}

/// A new media type (video, FORMAT_VideoInfo, 88-byte block) describing `format`;
/// freed with DeleteMediaType.
AM_MEDIA_TYPE *createVideoMediaType(const VideoFormat &format);
/// Reads a usable media type (video, FORMAT_VideoInfo, at least 88 bytes) into
/// `format`; false for any other.
bool videoFormatFromMediaType(const AM_MEDIA_TYPE &mediaType, VideoFormat *format);

/// One capability entry: a format and its 128-byte record.
struct FormatCapability
{
    VideoFormat format;
    VIDEO_STREAM_CONFIG_CAPS caps;
};

/// Range of one picture property.
struct PropertyRange
{
    bool supported = false;
    LONG minimum = 0;
    LONG maximum = 0;
    LONG step = 1;
    LONG defaultValue = 0;
    LONG flags = VideoProcAmp_Flags_Manual;
};

/// A frame produced by a driver, valid until the next waitFrame() or stopStreaming().
struct NativeFrame
{
    const BYTE *data = nullptr;
    std::size_t length = 0;
    VideoFormat format;
    /// When set, the sample made from this frame reports this media type as
    /// changed instead of the converted one (a test hook for broken streams).
    std::shared_ptr<AM_MEDIA_TYPE> forcedSampleType;
    /// When not negative, the sample's actual length is cut to this many bytes.
    long sampleLengthLimit = -1;
};

/// A capture device as a driver offers it. Every member is thread-safe: the
/// device thread configures it while the graph's streaming thread reads frames.
/// Operations on a device that is gone fail with resultFromErrno(ENODEV).
class CaptureSource
{
public:
    virtual ~CaptureSource() = default;

    virtual QString friendlyName() const = 0;
    /// Empty when the device has none.
    virtual QString description() const = 0;
    virtual DeviceKind kind() const = 0;
    virtual bool isPresent() const = 0;

    /// Whether the device has an output pin of `category` (preview / capture).
    virtual bool hasPin(const GUID &category) const = 0;

    // Formats
    virtual std::vector<FormatCapability> capabilities() const = 0;
    virtual HRESULT currentFormat(VideoFormat *format) const = 0;
    virtual HRESULT setFormat(const VideoFormat &format) = 0;

    // Crossbar
    /// Whether a crossbar is found upstream for the media type `type` (null: any).
    virtual bool hasCrossbar(const GUID *type) const = 0;
    virtual HRESULT crossbarPins(std::vector<LONG> *outputTypes, std::vector<LONG> *inputTypes) const = 0;
    virtual HRESULT routedInput(LONG outputPin, LONG *inputPin) const = 0;
    virtual HRESULT route(LONG outputPin, LONG inputPin) = 0;

    // Picture control
    virtual bool hasPictureControl() const = 0;
    virtual HRESULT propertyRange(LONG property, PropertyRange *range) const = 0;
    virtual HRESULT property(LONG property, LONG *value, LONG *flags) const = 0;
    virtual HRESULT setProperty(LONG property, LONG value, LONG flags) = 0;

    // Streaming
    virtual HRESULT startStreaming() = 0;
    virtual void stopStreaming() = 0;
    /// Blocks until the next frame (S_OK), an interruption (S_FALSE) or the loss
    /// of the device (a failure).
    virtual HRESULT waitFrame(NativeFrame *frame) = 0;
    /// Makes a waitFrame() in progress, or the next one, return S_FALSE.
    virtual void interrupt() = 0;
};

using CaptureSourcePtr = std::shared_ptr<CaptureSource>;

class Driver
{
public:
    virtual ~Driver() = default;
    /// Devices present now, in the driver's order.
    virtual std::vector<CaptureSourcePtr> sources(DeviceKind kind) const = 0;
};

/// Drivers take part in enumeration while registered (in registration order).
void registerDriver(Driver *driver);
void unregisterDriver(Driver *driver);
std::vector<CaptureSourcePtr> enumerateSources(DeviceKind kind);

enum class DeviceChange { Arrival, Removal };
using DeviceChangeListener = std::function<void(DeviceChange)>;

/// Listeners are called on the thread that raises the change, without any
/// layer lock held. Returns an id for removeDeviceChangeListener().
int addDeviceChangeListener(DeviceChangeListener listener);
void removeDeviceChangeListener(int id);
/// Raised by drivers when a capture device arrives or is removed.
void notifyDeviceChange(DeviceChange change);

} // namespace platform
