/*
 * Translates between VideoFormat and media types, and keeps the process-wide registry of drivers
 * and device-change listeners. The registry starts with the V4L2 driver and is shared by all
 * callers under one mutex. Enumeration and notification both copy what they need under that mutex
 * and call out afterwards, so a driver or listener may call back into the registry without
 * deadlock.
 */
#include "device/directshow/platform/driver.h"

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/v4l2/v4l2driver.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

bool operator==(const VideoFormat &a, const VideoFormat &b)
{
    return a.subtype == b.subtype && a.width == b.width && a.height == b.height && a.bitCount == b.bitCount
        && a.frameInterval == b.frameInterval && a.sizeImage == b.sizeImage;
}

AM_MEDIA_TYPE *createVideoMediaType(const VideoFormat &format)
{
    auto *mediaType = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    auto *info = static_cast<VIDEOINFOHEADER *>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    // CoTaskMemFree() accepts null, so this one branch releases whichever of the two allocations
    // succeeded.
    if (!mediaType || !info) {
        CoTaskMemFree(mediaType);
        CoTaskMemFree(info);
        return nullptr;
    }
    std::memset(info, 0, sizeof(*info));
    // A negative height only marks top-down rows; the rectangles need the positive size, while
    // biHeight below keeps the sign.
    info->rcSource = {0, 0, format.width, format.height < 0 ? -format.height : format.height};
    info->rcTarget = info->rcSource;
    info->AvgTimePerFrame = format.frameInterval;
    // Bits per second is the frame size in bits times frames per second. With 614400 bytes every
    // 400000 units (25 frames a second) this gives 122880000. The product is formed in 64 bits and
    // capped to fit a DWORD; an unknown interval of 0 leaves the rate at 0 and avoids dividing by
    // it.
    if (format.frameInterval > 0)
        info->dwBitRate = static_cast<DWORD>(std::min<std::int64_t>(
            0xffffffffLL, std::int64_t(format.sizeImage) * 8 * 10000000LL / format.frameInterval));
    BITMAPINFOHEADER &bmi = info->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = format.width;
    bmi.biHeight = format.height;
    bmi.biPlanes = 1;
    bmi.biBitCount = static_cast<std::uint16_t>(format.bitCount);
    // The RGB subtypes listed below replace this code with 0, which is BI_RGB.
    bmi.biCompression = fourccFromSubtype(format.subtype);
    if (format.subtype == MEDIASUBTYPE_RGB24 || format.subtype == MEDIASUBTYPE_RGB32
        || format.subtype == MEDIASUBTYPE_ARGB32 || format.subtype == MEDIASUBTYPE_RGB555
        || format.subtype == MEDIASUBTYPE_RGB565)
        bmi.biCompression = 0;
    bmi.biSizeImage = format.sizeImage;

    std::memset(mediaType, 0, sizeof(*mediaType));
    mediaType->majortype = MEDIATYPE_Video;
    mediaType->subtype = format.subtype;
    mediaType->bFixedSizeSamples = 1;
    mediaType->lSampleSize = format.sizeImage;
    mediaType->formattype = FORMAT_VideoInfo;
    mediaType->cbFormat = sizeof(VIDEOINFOHEADER);
    mediaType->pbFormat = reinterpret_cast<BYTE *>(info);
    return mediaType;
}

bool videoFormatFromMediaType(const AM_MEDIA_TYPE &mediaType, VideoFormat *format)
{
    if (mediaType.majortype != MEDIATYPE_Video || mediaType.formattype != FORMAT_VideoInfo
        || mediaType.cbFormat < sizeof(VIDEOINFOHEADER) || !mediaType.pbFormat)
        return false;
    VIDEOINFOHEADER info;
    std::memcpy(&info, mediaType.pbFormat, sizeof(info));
    format->subtype = mediaType.subtype;
    format->width = info.bmiHeader.biWidth;
    format->height = info.bmiHeader.biHeight;
    format->bitCount = info.bmiHeader.biBitCount;
    format->frameInterval = info.AvgTimePerFrame;
    // An image size of 0 is permitted for uncompressed RGB, so the sample size stands in for it.
    format->sizeImage = info.bmiHeader.biSizeImage ? info.bmiHeader.biSizeImage : mediaType.lSampleSize;
    return true;
}

namespace {

struct Registry
{
    // The system's V4L2 devices take part in enumeration from the start.
    Registry() { drivers.push_back(&v4l2::V4l2Driver::system()); }

    std::mutex lock; // guards drivers, listeners and nextId; never held while calling out
    std::vector<Driver *> drivers;
    std::map<int, std::shared_ptr<DeviceChangeListener>> listeners;
    int nextId = 1;
};

Registry &registry()
{
    // Built on first use, so code running during static initialization can already register a
    // driver.
    static Registry instance;
    return instance;
}

} // namespace

void registerDriver(Driver *driver)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // A second registration of the same driver is ignored and keeps its first place, so its
    // devices are not listed twice and one unregisterDriver() is enough.
    if (std::find(r.drivers.begin(), r.drivers.end(), driver) == r.drivers.end())
        r.drivers.push_back(driver);
}

void unregisterDriver(Driver *driver)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.drivers.erase(std::remove(r.drivers.begin(), r.drivers.end(), driver), r.drivers.end());
}

std::vector<CaptureSourcePtr> enumerateSources(DeviceKind kind)
{
    std::vector<Driver *> drivers;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // Works on a copy: a driver unregistered after this point may still be asked for its
        // sources, so it has to outlive an enumeration in progress.
        drivers = r.drivers;
    }
    std::vector<CaptureSourcePtr> result;
    for (Driver *driver : drivers) {
        for (const CaptureSourcePtr &source : driver->sources(kind)) {
            if (source->isPresent())
                result.push_back(source);
        }
    }
    return result;
}

int addDeviceChangeListener(DeviceChangeListener listener)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Ids count up from 1 and order the map, so listeners are called in the order they were added.
    const int id = r.nextId++;
    r.listeners[id] = std::make_shared<DeviceChangeListener>(std::move(listener));
    return id;
}

void removeDeviceChangeListener(int id)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.listeners.erase(id);
}

void notifyDeviceChange(DeviceChange change)
{
    // Shared ownership keeps a listener's function alive if it is removed during this round. Such
    // a listener can still be called once after removeDeviceChangeListener() has returned, so what
    // it captures must remain valid that long.
    std::vector<std::shared_ptr<DeviceChangeListener>> listeners;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto &entry : r.listeners)
            listeners.push_back(entry.second);
    }
    for (const auto &listener : listeners)
        (*listener)(change);
}

} // namespace platform
