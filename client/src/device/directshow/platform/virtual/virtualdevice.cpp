#include "device/directshow/platform/virtual/virtualdevice.h"

#include "device/directshow/platform/com.h"
#include "device/directshow/platform/converter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace platform {
namespace virt {

namespace {

constexpr REFERENCE_TIME intervalFor(double fps)
{
    return static_cast<REFERENCE_TIME>(10000000.0 / fps + 0.5);
}

// 3×5 glyphs of the caption font, rows top to bottom.
const char *glyph(char c)
{
    switch (c) {
    case '0': return "111101101101111";
    case '1': return "010110010010111";
    case '2': return "111001111100111";
    case '3': return "111001111001111";
    case '4': return "101101111001001";
    case '5': return "111100111001111";
    case '6': return "111100111101111";
    case '7': return "111001001001001";
    case '8': return "111101111101111";
    case '9': return "111101111001111";
    case 'B': return "110101110101110";
    case 'C': return "111100100100111";
    case 'D': return "110101101101110";
    case 'E': return "111100111100111";
    case 'I': return "111010010010111";
    case 'M': return "101111111101101";
    case 'N': return "111101101101101";
    case 'O': return "111101101101111";
    case 'P': return "111101111100100";
    case 'R': return "111101110101101";
    case 'S': return "111100111001111";
    case 'T': return "111010010010010";
    case 'U': return "101101101101111";
    case 'V': return "101101101101010";
    case '-': return "000000111000000";
    default: return "000000000000000";
    }
}

const char *inputLabel(LONG type)
{
    switch (type) {
    case PhysConn_Video_Composite: return "COMPOSITE";
    case PhysConn_Video_SVideo: return "S-VIDEO";
    case PhysConn_Video_Tuner: return "TUNER";
    case PhysConn_Video_USB: return "USB";
    case PhysConn_Video_1394: return "1394";
    default: return "INPUT";
    }
}

constexpr std::uint32_t rgb(int r, int g, int b)
{
    return 0xff000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

void fillRect(std::vector<std::uint32_t> &image, int width, int height, int x, int y, int w, int h,
              std::uint32_t colour)
{
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width, x + w), y1 = std::min(height, y + h);
    for (int row = y0; row < y1; ++row)
        std::fill(image.begin() + std::ptrdiff_t(row) * width + x0, image.begin() + std::ptrdiff_t(row) * width + x1,
                  colour);
}

void drawText(std::vector<std::uint32_t> &image, int width, int height, int x, int y, int scale, const char *text,
              std::uint32_t colour)
{
    for (; *text; ++text, x += 4 * scale) {
        const char *bits = glyph(*text);
        for (int i = 0; i < 15; ++i) {
            if (bits[i] == '1')
                fillRect(image, width, height, x + (i % 3) * scale, y + (i / 3) * scale, scale, scale, colour);
        }
    }
}

int clampByte(double v)
{
    return v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5);
}

double normalised(const PropertyRange &range, LONG value)
{
    if (range.maximum == range.minimum)
        return 0.0;
    return double(value - range.minimum) / double(range.maximum - range.minimum);
}

} // namespace

std::array<PropertyRange, VideoProcAmpPropertyCount> VirtualDeviceConfig::defaultRanges()
{
    std::array<PropertyRange, VideoProcAmpPropertyCount> ranges;
    //                          supported min   max  step default flags
    ranges[VideoProcAmp_Brightness] = {true, -128, 127, 1, 0, VideoProcAmp_Flags_Manual};
    ranges[VideoProcAmp_Contrast] = {true, 0, 200, 1, 100, VideoProcAmp_Flags_Manual};
    ranges[VideoProcAmp_Hue] = {true, -180, 180, 1, 0, VideoProcAmp_Flags_Manual};
    ranges[VideoProcAmp_Saturation] = {true, 0, 200, 1, 100, VideoProcAmp_Flags_Manual};
    ranges[VideoProcAmp_Sharpness] = {true, 0, 15, 1, 0, VideoProcAmp_Flags_Manual};
    return ranges;
}

std::vector<FormatCapability> VirtualDeviceConfig::defaultFormats()
{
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
    const LONG rows = height < 0 ? -height : height;
    entry.caps.InputSize = {width, rows};
    entry.caps.MinOutputSize = {width, rows};
    entry.caps.MaxOutputSize = {width, rows};
    entry.caps.OutputGranularityX = 1;
    entry.caps.OutputGranularityY = 1;
    entry.caps.MinFrameInterval = interval;
    entry.caps.MaxFrameInterval = interval;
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
    if (config.initialFormat)
        m_format = *config.initialFormat;
    else if (!config.formats.empty())
        m_format = config.formats.front().format;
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

bool VirtualDevice::fitsCapability(const VideoFormat &format, VideoFormat *accepted) const
{
    const auto fits = [](LONG value, LONG minimum, LONG maximum, LONG granularity) {
        if (value < minimum || value > maximum)
            return false;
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
        if (accepted->frameInterval <= 0)
            accepted->frameInterval = caps.MinFrameInterval;
        accepted->frameInterval = std::clamp(accepted->frameInterval, caps.MinFrameInterval,
                                             std::max(caps.MinFrameInterval, caps.MaxFrameInterval));
        accepted->sizeImage = DWORD(nativeFrameLength(format.subtype, format.width, format.height));
        return true;
    }
    return false;
}

HRESULT VirtualDevice::setFormat(const VideoFormat &format)
{
    VideoFormat accepted;
    if (!fitsCapability(format, &accepted))
        return VFW_E_INVALID_MEDIA_TYPE;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return E_DEVICE_GONE;
    if (m_streaming)
        return VFW_E_WRONG_STATE;
    m_format = accepted;
    m_baseDirty = true;
    return S_OK;
}

bool VirtualDevice::hasCrossbar(const GUID *type) const
{
    if (m_config.kind != DeviceKind::Video || !m_config.crossbar)
        return false;
    if (type && *type == MEDIATYPE_Interleaved)
        return m_config.crossbarForInterleaved;
    return !type || *type == MEDIATYPE_Video;
}

HRESULT VirtualDevice::crossbarPins(std::vector<LONG> *outputTypes, std::vector<LONG> *inputTypes) const
{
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
    if (!isConvertible(m_format.subtype))
        return VFW_E_INVALID_MEDIA_TYPE;
    m_streaming = true;
    m_interrupted = false;
    m_pushed = 0;
    m_nextFrame = std::chrono::steady_clock::now();
    return S_OK;
}

void VirtualDevice::stopStreaming()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_streaming = false;
    m_pushed = 0;
    m_forcedType.reset();
    m_lengthLimit = -1;
}

REFERENCE_TIME VirtualDevice::intervalLocked() const
{
    return m_format.frameInterval > 0 ? m_format.frameInterval : intervalFor(25);
}

HRESULT VirtualDevice::waitFrame(NativeFrame *frame)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (!m_present)
            return E_DEVICE_GONE;
        if (m_interrupted) {
            m_interrupted = false;
            return S_FALSE;
        }
        if (m_pushed > 0) {
            --m_pushed;
            break;
        }
        if (m_timed) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= m_nextFrame) {
                const auto interval = std::chrono::microseconds(intervalLocked() / 10);
                m_nextFrame += interval;
                if (m_nextFrame < now) // fell behind: do not burst to catch up
                    m_nextFrame = now + interval;
                break;
            }
            m_wake.wait_until(lock, m_nextFrame);
        } else {
            m_wake.wait(lock);
        }
    }

    renderFrameLocked();
    frame->data = m_native.data();
    frame->length = m_native.size();
    frame->format = m_format;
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
        m_interrupted = true;
        hook = m_interruptHook;
    }
    m_wake.notify_all();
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
        m_nextFrame = std::chrono::steady_clock::now();
    }
    m_wake.notify_all();
}

void VirtualDevice::changeFormat(const VideoFormat &format)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_format = format;
    if (m_format.sizeImage == 0)
        m_format.sizeImage = DWORD(nativeFrameLength(format.subtype, format.width, format.height));
    m_baseDirty = true;
}

void VirtualDevice::forceNextSampleType(const AM_MEDIA_TYPE &mediaType)
{
    std::shared_ptr<AM_MEDIA_TYPE> copy(CreateMediaType(&mediaType), &DeleteMediaType);
    std::lock_guard<std::mutex> guard(m_lock);
    m_forcedType = std::move(copy);
}

void VirtualDevice::truncateNextSample(long length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lengthLimit = length;
}

LONG VirtualDevice::routedInputType() const
{
    std::lock_guard<std::mutex> guard(m_lock);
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
    const int pictureHeight = height - height / 8;
    if (x < 0 || y < 0 || x >= width || y >= pictureHeight)
        return 0;
    switch (inputType) {
    case PhysConn_Video_Composite: {
        // Colour bars at 75 %.
        static const std::uint32_t bars[8] = {rgb(191, 191, 191), rgb(191, 191, 0), rgb(0, 191, 191), rgb(0, 191, 0),
                                              rgb(191, 0, 191),   rgb(191, 0, 0),   rgb(0, 0, 191),   rgb(0, 0, 0)};
        return bars[std::min(7, x * 8 / width)];
    }
    case PhysConn_Video_SVideo: {
        // Four horizontal bands.
        static const std::uint32_t bands[4] = {rgb(0, 0, 191), rgb(191, 0, 0), rgb(0, 191, 0), rgb(128, 128, 128)};
        return bands[std::min(3, y * 4 / pictureHeight)];
    }
    default: {
        // A chequerboard of 8 × 6 fields for every other input.
        const bool light = ((x * 8 / width) + (y * 6 / pictureHeight)) % 2 == 0;
        return light ? rgb(191, 191, 191) : rgb(64, 64, 64);
    }
    }
}

void VirtualDevice::renderBaseLocked()
{
    const int width = m_format.width;
    const int height = std::abs(m_format.height);
    m_base.assign(std::size_t(std::max(0, width)) * std::max(0, height), rgb(0, 0, 0));
    if (width <= 0 || height <= 0)
        return;
    const LONG input =
        m_config.crossbar && m_routedInput >= 0 && std::size_t(m_routedInput) < m_config.crossbarInputs.size()
        ? m_config.crossbarInputs[std::size_t(m_routedInput)]
        : PhysConn_Video_Composite;
    const int pictureHeight = height - height / 8;
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < width; ++x)
            m_base[std::size_t(y) * width + x] = patternColour(input, x, y, width, height);
    }
    const int scale = std::max(1, height / 96);
    drawText(m_base, width, height, scale * 2, pictureHeight + (height / 8 - 5 * scale) / 2, scale, inputLabel(input),
             rgb(255, 255, 255));

    // Picture properties, applied in YUV (BT.601) so they act like a decoder's.
    const auto &ranges = m_config.ranges;
    bool atDefaults = true;
    double n[VideoProcAmpPropertyCount], d[VideoProcAmpPropertyCount];
    for (int i = 0; i < VideoProcAmpPropertyCount; ++i) {
        n[i] = normalised(ranges[std::size_t(i)], m_values[std::size_t(i)]);
        d[i] = normalised(ranges[std::size_t(i)], ranges[std::size_t(i)].defaultValue);
        if (ranges[std::size_t(i)].supported && m_values[std::size_t(i)] != ranges[std::size_t(i)].defaultValue)
            atDefaults = false;
    }
    if (atDefaults)
        return;
    const double brightness = (n[VideoProcAmp_Brightness] - d[VideoProcAmp_Brightness]) * 160.0;
    const double contrast = d[VideoProcAmp_Contrast] > 0 ? n[VideoProcAmp_Contrast] / d[VideoProcAmp_Contrast]
                                                         : 2.0 * n[VideoProcAmp_Contrast];
    const double saturation = d[VideoProcAmp_Saturation] > 0 ? n[VideoProcAmp_Saturation] / d[VideoProcAmp_Saturation]
                                                             : 2.0 * n[VideoProcAmp_Saturation];
    const double angle = (n[VideoProcAmp_Hue] - d[VideoProcAmp_Hue]) * 2.0 * M_PI;
    const double sharpen = std::max(0.0, n[VideoProcAmp_Sharpness] - d[VideoProcAmp_Sharpness]) * 4.0;
    const double cosA = std::cos(angle), sinA = std::sin(angle);

    const std::size_t columns = std::size_t(width);
    std::vector<double> luma(columns), cb(columns), cr(columns);
    for (int y = 0; y < height; ++y) {
        std::uint32_t *row = m_base.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            const int r = (row[x] >> 16) & 0xff, g = (row[x] >> 8) & 0xff, b = row[x] & 0xff;
            const double yy = 16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0;
            const double u = (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0;
            const double v = (112.439 * r - 94.154 * g - 18.285 * b) / 256.0;
            luma[std::size_t(x)] = (yy - 128.0) * contrast + 128.0 + brightness;
            cb[std::size_t(x)] = (u * cosA - v * sinA) * saturation;
            cr[std::size_t(x)] = (u * sinA + v * cosA) * saturation;
        }
        for (int x = 0; x < width; ++x) {
            double yy = luma[std::size_t(x)];
            if (sharpen > 0) {
                const double left = luma[std::size_t(std::max(0, x - 1))];
                const double right = luma[std::size_t(std::min(width - 1, x + 1))];
                yy += sharpen * (2.0 * yy - left - right) / 2.0;
            }
            const double c = 1.164 * (yy - 16.0);
            const double u = cb[std::size_t(x)], v = cr[std::size_t(x)];
            row[x] = rgb(clampByte(c + 1.596 * v), clampByte(c - 0.813 * v - 0.391 * u), clampByte(c + 2.018 * u));
        }
    }
}

void VirtualDevice::renderFrameLocked()
{
    if (m_baseDirty) {
        renderBaseLocked();
        m_baseDirty = false;
    }
    const std::uint64_t number = m_frames++;
    const int width = m_format.width;
    const int height = std::abs(m_format.height);
    if (width <= 0 || height <= 0 || !isConvertible(m_format.subtype)) {
        m_native.clear();
        return;
    }
    m_work = m_base;

    // Caption strip: a block sliding along the bottom and the frame counter.
    const int pictureHeight = height - height / 8;
    const int strip = height - pictureHeight;
    const int scale = std::max(1, height / 96);
    const int block = std::max(2, strip / 2);
    const int travel = std::max(1, width / 2 - block);
    const int offset = int((number * std::uint64_t(std::max(1, width / 90))) % std::uint64_t(travel));
    fillRect(m_work, width, height, width / 4 + offset, pictureHeight + (strip - block) / 2, block, block,
             rgb(255, 255, 0));
    const std::string counter = std::to_string(number % 1000000);
    drawText(m_work, width, height, width - int(counter.size() + 1) * 4 * scale,
             pictureHeight + (strip - 5 * scale) / 2, scale, counter.c_str(), rgb(255, 255, 255));

    m_native.resize(nativeFrameLength(m_format.subtype, width, m_format.height));
    convertFromBgraTopDown(m_format.subtype, reinterpret_cast<const BYTE *>(m_work.data()), width, m_format.height,
                           m_native.data());
}

} // namespace virt
} // namespace platform
