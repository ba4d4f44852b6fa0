/*
 * Simulates a capture device in software, answering format, crossbar and property calls from a
 * constant configuration plus the current state. After startStreaming(), a streaming thread calls
 * waitFrame(), which blocks until a frame is pushed or due, or until an interrupt or removal ends
 * the wait, and then renders through the painter and the converter. Setters that affect the
 * picture set m_baseDirty, and the next rendered frame repaints the still part. The changing state
 * is guarded by m_lock, which methods ending in Locked expect to be held already; m_config never
 * changes and is read without it.
 */
#include "device/directshow/platform/virtual/virtualdevice.h"

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/converter.h"
#include "device/directshow/platform/virtual/testpatternpainter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace platform {
namespace virt {

namespace {

// Converts a rate to 100 ns units, rounded to the nearest: 25 gives 400000, and 30000 / 1001 gives
// 333667.
constexpr REFERENCE_TIME intervalFor(double fps)
{
    return static_cast<REFERENCE_TIME>(10000000.0 / fps + 0.5);
}

} // namespace

std::array<PropertyRange, VideoProcAmpPropertyCount> VirtualDeviceConfig::defaultRanges()
{
    std::array<PropertyRange, VideoProcAmpPropertyCount> ranges;
    //                          supported min   max  step default flags
    ranges[VideoProcAmp_Brightness] = {true, -128, 127, 1, 0, VideoProcAmp_Flags_Manual};
    // With the default in the middle of the range, the painter's factor is 1 at 100 and 2 at 200;
    // saturation works the same way.
    ranges[VideoProcAmp_Contrast] = {true, 0, 200, 1, 100, VideoProcAmp_Flags_Manual};
    // The range spans 360, so one step turns the hue by one degree.
    ranges[VideoProcAmp_Hue] = {true, -180, 180, 1, 0, VideoProcAmp_Flags_Manual};
    ranges[VideoProcAmp_Saturation] = {true, 0, 200, 1, 100, VideoProcAmp_Flags_Manual};
    // The default is the minimum, so this property can only add sharpening.
    ranges[VideoProcAmp_Sharpness] = {true, 0, 15, 1, 0, VideoProcAmp_Flags_Manual};
    return ranges;
}

std::vector<FormatCapability> VirtualDeviceConfig::defaultFormats()
{
    // The order matters: the first entry becomes the current format when the configuration sets no
    // initial format.
    return {
        makeCapability(MEDIASUBTYPE_YUY2, 16, 720, 576, intervalFor(25)),
        makeCapability(MEDIASUBTYPE_YUY2, 16, 720, 480, intervalFor(30000.0 / 1001.0)),
        makeCapability(MEDIASUBTYPE_YUY2, 16, 640, 480, intervalFor(30)),
        makeCapability(MEDIASUBTYPE_YUY2, 16, 352, 288, intervalFor(25)),
        makeCapability(MEDIASUBTYPE_YUY2, 16, 320, 240, intervalFor(30)),
    };
}

FormatCapability makeCapability(const GUID &subtype, int bitCount, LONG width, LONG height, REFERENCE_TIME interval)
{
    FormatCapability entry;
    entry.format.subtype = subtype;
    entry.format.width = width;
    entry.format.height = height;
    entry.format.bitCount = bitCount;
    entry.format.frameInterval = interval;
    entry.format.sizeImage = DWORD(nativeFrameLength(subtype, width, height));
    std::memset(&entry.caps, 0, sizeof(entry.caps));
    entry.caps.guid = FORMAT_VideoInfo;
    // The format keeps the sign of the height, but the capability sizes are row counts and must be
    // positive for fitsCapability().
    const LONG rows = height < 0 ? -height : height;
    // Equal minimum and maximum make the record accept exactly one size.
    entry.caps.InputSize = {width, rows};
    entry.caps.MinOutputSize = {width, rows};
    entry.caps.MaxOutputSize = {width, rows};
    entry.caps.OutputGranularityX = 1;
    entry.caps.OutputGranularityY = 1;
    entry.caps.MinFrameInterval = interval;
    entry.caps.MaxFrameInterval = interval;
    // The rate is in whole frames per second, so an interval of 333667 counts as 29; an interval
    // of 0 or less gives rate 0. The product is formed in 64 bits and then capped to what a LONG
    // holds.
    const std::int64_t bits = std::int64_t(entry.format.sizeImage) * 8 * (interval > 0 ? 10000000 / interval : 0);
    entry.caps.MinBitsPerSecond = LONG(std::min<std::int64_t>(bits, 0x7fffffff));
    entry.caps.MaxBitsPerSecond = entry.caps.MinBitsPerSecond;
    return entry;
}

VirtualDevice::VirtualDevice(const VirtualDeviceConfig &config)
    : m_config(config)
    , m_timed(config.timed)
    , m_routedInput(config.routedInput)
{
    // An explicit initial format is taken over without being checked against the capability list.
    if (config.initialFormat)
        m_format = *config.initialFormat;
    else if (!config.formats.empty())
        m_format = config.formats.front().format;
    // Starting at the defaults lets the painter skip its pixel adjustment until a property is
    // changed.
    for (int i = 0; i < VideoProcAmpPropertyCount; ++i)
        m_values[std::size_t(i)] = config.ranges[std::size_t(i)].defaultValue;
}

VirtualDevice::~VirtualDevice() = default;

QString VirtualDevice::friendlyName() const
{
    return m_config.name;
}
QString VirtualDevice::description() const
{
    return m_config.description;
}
DeviceKind VirtualDevice::kind() const
{
    return m_config.kind;
}

bool VirtualDevice::isPresent() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_present;
}

bool VirtualDevice::hasPin(const GUID &category) const
{
    // Only video devices have pins here, whatever the pin flags in the configuration say.
    if (m_config.kind != DeviceKind::Video)
        return false;
    if (category == PIN_CATEGORY_PREVIEW)
        return m_config.previewPin;
    if (category == PIN_CATEGORY_CAPTURE)
        return m_config.capturePin;
    return false;
}

std::vector<FormatCapability> VirtualDevice::capabilities() const
{
    return m_config.kind == DeviceKind::Video ? m_config.formats : std::vector<FormatCapability>();
}

HRESULT VirtualDevice::currentFormat(VideoFormat *format) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return E_DEVICE_GONE;
    if (m_config.kind != DeviceKind::Video)
        return VFW_E_NOT_CONNECTED;
    *format = m_format;
    return S_OK;
}

// Looks for the first record with the same subtype and bit count whose size range holds the
// format. Only then is `accepted` written, as a copy with the interval and image size settled.
bool VirtualDevice::fitsCapability(const VideoFormat &format, VideoFormat *accepted) const
{
    const auto fits = [](LONG value, LONG minimum, LONG maximum, LONG granularity) {
        if (value < minimum || value > maximum)
            return false;
        // Sizes count in steps from the minimum: with minimum 160 and step 16, 176 fits and 170
        // does not. Without a step only the minimum itself fits.
        return granularity > 0 ? (value - minimum) % granularity == 0 : value == minimum;
    };
    const LONG rows = format.height < 0 ? -format.height : format.height;
    for (const FormatCapability &entry : m_config.formats) {
        const VIDEO_STREAM_CONFIG_CAPS &caps = entry.caps;
        if (entry.format.subtype != format.subtype || entry.format.bitCount != format.bitCount)
            continue;
        if (!fits(format.width, caps.MinOutputSize.cx, caps.MaxOutputSize.cx, caps.OutputGranularityX)
            || !fits(rows, caps.MinOutputSize.cy, caps.MaxOutputSize.cy, caps.OutputGranularityY))
            continue;
        *accepted = format;
        // A missing interval selects the shortest one of the record, which is its highest rate.
        if (accepted->frameInterval <= 0)
            accepted->frameInterval = caps.MinFrameInterval;
        // std::clamp needs an upper limit that is not below the lower one; the inner maximum
        // ensures this even for a record with an unset maximum interval.
        accepted->frameInterval = std::clamp(accepted->frameInterval, caps.MinFrameInterval,
                                             std::max(caps.MinFrameInterval, caps.MaxFrameInterval));
        // The caller's image size is ignored and derived again from the subtype and dimensions.
        accepted->sizeImage = DWORD(nativeFrameLength(format.subtype, format.width, format.height));
        return true;
    }
    return false;
}

HRESULT VirtualDevice::setFormat(const VideoFormat &format)
{
    VideoFormat accepted;
    // The check reads only m_config and so runs before the lock. An unsuitable format is therefore
    // reported as such even when the device is gone.
    if (!fitsCapability(format, &accepted))
        return VFW_E_INVALID_MEDIA_TYPE;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return E_DEVICE_GONE;
    // A running stream keeps its format here; changeFormat() is the way to switch in mid-stream.
    if (m_streaming)
        return VFW_E_WRONG_STATE;
    m_format = accepted;
    // The still picture depends on the size, so it has to be redrawn.
    m_baseDirty = true;
    return S_OK;
}

bool VirtualDevice::hasCrossbar(const GUID *type) const
{
    if (m_config.kind != DeviceKind::Video || !m_config.crossbar)
        return false;
    // The interleaved type has its own switch; a null type means any crossbar and is answered like
    // video.
    if (type && *type == MEDIATYPE_Interleaved)
        return m_config.crossbarForInterleaved;
    return !type || *type == MEDIATYPE_Video;
}

HRESULT VirtualDevice::crossbarPins(std::vector<LONG> *outputTypes, std::vector<LONG> *inputTypes) const
{
    // isPresent() takes m_lock itself, and std::mutex is not recursive, so this must not be called
    // with the lock held.
    if (!isPresent())
        return E_DEVICE_GONE;
    *outputTypes = m_config.crossbarOutputs;
    *inputTypes = m_config.crossbarInputs;
    return S_OK;
}

HRESULT VirtualDevice::routedInput(LONG outputPin, LONG *inputPin) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return E_DEVICE_GONE;
    // For a valid pin, only the video decoder output reports the routed input; other outputs give
    // -1. With the default pins, output 0 gives -1 and output 1 the routed input.
    if (outputPin < 0 || std::size_t(outputPin) >= m_config.crossbarOutputs.size())
        return E_INVALIDARG;
    *inputPin = m_config.crossbarOutputs[std::size_t(outputPin)] == PhysConn_Video_VideoDecoder ? m_routedInput : -1;
    return S_OK;
}

HRESULT VirtualDevice::route(LONG outputPin, LONG inputPin)
{
    if (outputPin < 0 || std::size_t(outputPin) >= m_config.crossbarOutputs.size() || inputPin < 0
        || std::size_t(inputPin) >= m_config.crossbarInputs.size())
        return E_INVALIDARG;
    // Video inputs (types below 0x1000) go only to the video decoder.
    if (m_config.crossbarOutputs[std::size_t(outputPin)] != PhysConn_Video_VideoDecoder
        || m_config.crossbarInputs[std::size_t(inputPin)] >= 0x1000)
        return VFW_E_CANNOT_CONNECT;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return E_DEVICE_GONE;
    // Routing the same input again succeeds without causing a repaint.
    if (m_routedInput != inputPin) {
        m_routedInput = inputPin;
        m_baseDirty = true;
    }
    return S_OK;
}

bool VirtualDevice::hasPictureControl() const
{
    return m_config.kind == DeviceKind::Video && m_config.pictureControl;
}

HRESULT VirtualDevice::propertyRange(LONG property, PropertyRange *range) const
{
    // A missing device is reported before an unsupported property; property() and setProperty()
    // check in the opposite order.
    if (!isPresent())
        return E_DEVICE_GONE;
    if (property < 0 || property >= VideoProcAmpPropertyCount || !m_config.ranges[std::size_t(property)].supported)
        return VFW_E_PROP_ID_UNSUPPORTED;
    *range = m_config.ranges[std::size_t(property)];
    return S_OK;
}

HRESULT VirtualDevice::property(LONG property, LONG *value, LONG *flags) const
{
    if (property < 0 || property >= VideoProcAmpPropertyCount || !m_config.ranges[std::size_t(property)].supported)
        return VFW_E_PROP_ID_UNSUPPORTED;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return E_DEVICE_GONE;
    *value = m_values[std::size_t(property)];
    *flags = VideoProcAmp_Flags_Manual;
    return S_OK;
}

HRESULT VirtualDevice::setProperty(LONG property, LONG value, LONG flags)
{
    if (property < 0 || property >= VideoProcAmpPropertyCount || !m_config.ranges[std::size_t(property)].supported)
        return VFW_E_PROP_ID_UNSUPPORTED;
    const PropertyRange &range = m_config.ranges[std::size_t(property)];
    // Values outside the range are rejected, not limited: 128 for a brightness of -128..127 fails
    // and leaves the old value.
    if (flags != VideoProcAmp_Flags_Manual || value < range.minimum || value > range.maximum)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return E_DEVICE_GONE;
    if (m_values[std::size_t(property)] != value) {
        m_values[std::size_t(property)] = value;
        m_baseDirty = true;
    }
    return S_OK;
}

HRESULT VirtualDevice::startStreaming()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return E_DEVICE_GONE;
    if (m_streaming)
        return VFW_E_DEVICE_IN_USE;
    // Fails early for a subtype that renderFrameLocked() could only turn into empty frames.
    if (!isConvertible(m_format.subtype))
        return VFW_E_INVALID_MEDIA_TYPE;
    m_streaming = true;
    // An interrupt left over from before the start would otherwise end the first wait at once.
    // m_frames is not reset, so the frame counter continues across streams.
    m_interrupted = false;
    m_pushed = 0;
    // The first timed frame is due immediately.
    m_nextFrame = std::chrono::steady_clock::now();
    return S_OK;
}

void VirtualDevice::stopStreaming()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Queued frames and the one-shot sample overrides are dropped so that they cannot reach the
    // next stream. A thread blocked in waitFrame() is not woken here; interrupt() does that.
    m_streaming = false;
    m_pushed = 0;
    m_forcedType.reset();
    m_lengthLimit = -1;
}

REFERENCE_TIME VirtualDevice::intervalLocked() const
{
    // Falls back to 25 frames per second, because changeFormat() can set a format without an
    // interval.
    return m_format.frameInterval > 0 ? m_format.frameInterval : intervalFor(25);
}

HRESULT VirtualDevice::waitFrame(NativeFrame *frame)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Every wake-up goes through all the checks again, so spurious ones do no harm and a change of
    // mode takes effect at once. The order gives removal and interrupts precedence over waiting
    // frames.
    for (;;) {
        if (!m_present)
            return E_DEVICE_GONE;
        if (m_interrupted) {
            // The flag is consumed: one interrupt ends one wait, and the next call waits normally.
            m_interrupted = false;
            return S_FALSE;
        }
        // Pushed frames are delivered in timed mode too, ahead of the clock and without shifting
        // m_nextFrame.
        if (m_pushed > 0) {
            --m_pushed;
            break;
        }
        if (m_timed) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= m_nextFrame) {
                // Converts 100 ns units to microseconds: 400000 becomes 40000, or 40 ms.
                const auto interval = std::chrono::microseconds(intervalLocked() / 10);
                m_nextFrame += interval;
                // For a frame due at 0 ms but fetched at 100 ms, the next would be due at 40 ms;
                // it is moved to 140 ms instead.
                if (m_nextFrame < now) // fell behind: do not burst to catch up
                    m_nextFrame = now + interval;
                break;
            }
            // Waiting releases the lock, so other threads can change the device meanwhile.
            m_wake.wait_until(lock, m_nextFrame);
        } else {
            m_wake.wait(lock);
        }
    }

    renderFrameLocked();
    // The frame points into m_native and is overwritten by the next rendered frame, so the caller
    // must finish with the data before waiting again.
    frame->data = m_native.data();
    frame->length = m_native.size();
    frame->format = m_format;
    // The forced type and the length limit apply to one sample only and are cleared once handed
    // over.
    frame->forcedSampleType = std::move(m_forcedType);
    m_forcedType.reset();
    frame->sampleLengthLimit = m_lengthLimit;
    m_lengthLimit = -1;
    return S_OK;
}

void VirtualDevice::interrupt()
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The flag is set under the lock, so an interrupt that arrives just before the wait begins
        // is not lost.
        m_interrupted = true;
        hook = m_interruptHook;
    }
    m_wake.notify_all();
    // The hook runs from a copy after the lock is released, so it may call back into the device
    // without a deadlock.
    if (hook)
        hook();
}

void VirtualDevice::setInterruptHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_interruptHook = std::move(hook);
}

void VirtualDevice::setPresent(bool present)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_present = present;
    }
    // A blocked waitFrame() wakes up and, if the device was removed, returns E_DEVICE_GONE. The
    // streaming flag stays as it was.
    m_wake.notify_all();
}

bool VirtualDevice::isStreaming() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_streaming;
}

bool VirtualDevice::pushFrames(int count)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_streaming || !m_present)
            return false;
        // Counts add up over several calls; waitFrame() takes one frame at a time.
        m_pushed += count;
    }
    m_wake.notify_all();
    return true;
}

void VirtualDevice::setTimed(bool timed)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_timed = timed;
        // Restarts the clock, so switching to timed mode yields a frame at once and ignores an old
        // due time.
        m_nextFrame = std::chrono::steady_clock::now();
    }
    m_wake.notify_all();
}

void VirtualDevice::changeFormat(const VideoFormat &format)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_format = format;
    // A size given by the caller is kept, even if it does not match the dimensions; only 0 is
    // filled in.
    if (m_format.sizeImage == 0)
        m_format.sizeImage = DWORD(nativeFrameLength(format.subtype, format.width, format.height));
    m_baseDirty = true;
}

void VirtualDevice::forceNextSampleType(const AM_MEDIA_TYPE &mediaType)
{
    // The copy includes the format block and is made before locking. The deleter runs when the
    // last owner lets go, which can be the receiver of the frame.
    std::shared_ptr<AM_MEDIA_TYPE> copy(CreateMediaType(&mediaType), &DeleteMediaType);
    std::lock_guard<std::mutex> guard(m_lock);
    m_forcedType = std::move(copy);
}

void VirtualDevice::truncateNextSample(long length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The value -1 stands for no limit and is restored after the next frame.
    m_lengthLimit = length;
}

LONG VirtualDevice::routedInputType() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Checks the index because the configured initial input is never validated.
    if (m_routedInput < 0 || std::size_t(m_routedInput) >= m_config.crossbarInputs.size())
        return 0;
    return m_config.crossbarInputs[std::size_t(m_routedInput)];
}

std::uint64_t VirtualDevice::framesProduced() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
}

std::uint32_t VirtualDevice::patternColour(LONG inputType, int x, int y, int width, int height)
{
    return TestPatternPainter::patternColour(inputType, x, y, width, height);
}

LONG VirtualDevice::shownInputLocked() const
{
    // Unlike routedInputType(), this always yields an input to draw: without a crossbar or a valid
    // route it is composite.
    return m_config.crossbar && m_routedInput >= 0 && std::size_t(m_routedInput) < m_config.crossbarInputs.size()
        ? m_config.crossbarInputs[std::size_t(m_routedInput)]
        : PhysConn_Video_Composite;
}

void VirtualDevice::renderFrameLocked()
{
    const int width = m_format.width;
    // The sign of the height only gives the row order; the painter works with the plain row count,
    // top to bottom.
    const int height = std::abs(m_format.height);
    if (m_baseDirty) {
        m_painter.paintBase(shownInputLocked(), width, height, m_config.ranges, m_values);
        m_baseDirty = false;
    }
    // The number advances even when the frame turns out empty, so framesProduced() counts those
    // too.
    const std::uint64_t number = m_frames++;
    // changeFormat() can set an empty size or a subtype without a converter. The frame is then
    // delivered with length 0, and paintFrame(), which needs a non-empty size, is not called.
    if (width <= 0 || height <= 0 || !isConvertible(m_format.subtype)) {
        m_native.clear();
        return;
    }
    const std::vector<std::uint32_t> &picture = m_painter.paintFrame(number);
    // The signed height is passed on here, so the converter can apply the row order of the format.
    m_native.resize(nativeFrameLength(m_format.subtype, width, m_format.height));
    convertFromBgraTopDown(m_format.subtype, reinterpret_cast<const BYTE *>(picture.data()), width, m_format.height,
                           m_native.data());
}

} // namespace virt
} // namespace platform
