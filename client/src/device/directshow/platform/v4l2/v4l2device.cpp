// A V4L2 node's description: what it is, the formats, sizes and frame
// intervals it offers, its inputs and standards, its picture controls, and
// the choice of a mode. Streaming is in v4l2streaming.cpp.

#include "device/directshow/platform/v4l2/v4l2device.h"

#include "device/directshow/platform/converter.h"

#include <QDebug>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

namespace platform {
namespace v4l2 {

namespace {

/// The request's name, for the log.
const char *requestName(unsigned long request)
{
    // A request without a case here is still logged, only under the plain word ioctl.
    switch (request) {
    case VIDIOC_DQBUF: return "VIDIOC_DQBUF";
    case VIDIOC_ENUMINPUT: return "VIDIOC_ENUMINPUT";
    case VIDIOC_ENUMSTD: return "VIDIOC_ENUMSTD";
    case VIDIOC_ENUM_FMT: return "VIDIOC_ENUM_FMT";
    case VIDIOC_ENUM_FRAMEINTERVALS: return "VIDIOC_ENUM_FRAMEINTERVALS";
    case VIDIOC_ENUM_FRAMESIZES: return "VIDIOC_ENUM_FRAMESIZES";
    case VIDIOC_G_CTRL: return "VIDIOC_G_CTRL";
    case VIDIOC_G_FMT: return "VIDIOC_G_FMT";
    case VIDIOC_G_INPUT: return "VIDIOC_G_INPUT";
    case VIDIOC_G_PARM: return "VIDIOC_G_PARM";
    case VIDIOC_G_STD: return "VIDIOC_G_STD";
    case VIDIOC_QBUF: return "VIDIOC_QBUF";
    case VIDIOC_QUERYBUF: return "VIDIOC_QUERYBUF";
    case VIDIOC_QUERYCAP: return "VIDIOC_QUERYCAP";
    case VIDIOC_QUERYCTRL: return "VIDIOC_QUERYCTRL";
    case VIDIOC_QUERYSTD: return "VIDIOC_QUERYSTD";
    case VIDIOC_REQBUFS: return "VIDIOC_REQBUFS";
    case VIDIOC_STREAMOFF: return "VIDIOC_STREAMOFF";
    case VIDIOC_STREAMON: return "VIDIOC_STREAMON";
    case VIDIOC_S_CTRL: return "VIDIOC_S_CTRL";
    case VIDIOC_S_FMT: return "VIDIOC_S_FMT";
    case VIDIOC_S_INPUT: return "VIDIOC_S_INPUT";
    case VIDIOC_S_PARM: return "VIDIOC_S_PARM";
    case VIDIOC_S_STD: return "VIDIOC_S_STD";
    case VIDIOC_TRY_FMT: return "VIDIOC_TRY_FMT";
    default: return "ioctl";
    }
}

// Bounds on what a device may list, so a driver that never ends a list cannot
// keep us enumerating.
constexpr std::uint32_t MaxFormats = 64;
constexpr std::uint32_t MaxSizes = 256;
constexpr std::uint32_t MaxIntervals = 64;
constexpr std::uint32_t MaxInputs = 32;
constexpr std::uint32_t MaxStandards = 64;
// Sizes above this are dropped before they reach a record, which also keeps the casts to LONG in
// range.
constexpr std::uint32_t MaxDimension = 16384;

constexpr REFERENCE_TIME PalInterval = 400000;  // 25 frames per second
// 10000000 * 1001 / 30000 is 333666.67, rounded to the nearest unit as intervalFromFraction does,
// so both give the same number.
constexpr REFERENCE_TIME NtscInterval = 333667; // 30000/1001 frames per second

// The sizes offered for each line count: full frame, its broadcast cut, half
// and quarter frames (and VGA sizes on the 525-line side).
const std::vector<std::pair<std::uint32_t, std::uint32_t>> Sizes625 = {{720, 576}, {704, 576}, {352, 288}, {176, 144}};
const std::vector<std::pair<std::uint32_t, std::uint32_t>> Sizes525 = {{720, 480}, {704, 480}, {640, 480},
                                                                       {352, 240}, {320, 240}, {160, 120}};

/// A capture format request for the size, in any field order.
v4l2_format captureFormat(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    return format;
}

/// The line count (625 or 525) a picture of `rows` lines belongs to; 0 for others.
int linesOfRows(LONG rows)
{
    // These are the full, half and quarter heights of Sizes625 and Sizes525. 640x480 counts as 525
    // lines, while 1080 rows give 0 and so leave the standard alone in setFormat.
    switch (rows) {
    case 576:
    case 288:
    case 144: return 625;
    case 480:
    case 240:
    case 120: return 525;
    default: return 0;
    }
}

/// The line count of a standard, 0 when it mixes both or is empty.
int linesOfStandard(v4l2_std_id id)
{
    // The id must have no bit outside the 525-line set. One PAL bit fails here and passes the next
    // test; an id with both NTSC and PAL bits fails both and gives 0.
    if (id != 0 && !(id & ~V4L2_STD_525_60))
        return 525;
    if (id != 0 && !(id & ~V4L2_STD_625_50))
        return 625;
    return 0;
}

// Any count other than 525 is taken as 625, here and in intervalOfLines, so callers must deal with
// a count of 0 first.
std::uint32_t fullHeight(int lines)
{
    return lines == 525 ? 480 : 576;
}
REFERENCE_TIME intervalOfLines(int lines)
{
    return lines == 525 ? NtscInterval : PalInterval;
}

/// `rows` of a picture under `to` lines expressed under `from` lines (a half
/// frame stays a half frame); 0 when it does not come out whole.
std::uint32_t mapRows(std::uint32_t rows, int to, int from)
{
    // `rows` belongs to the `to` line count and the result to `from`. mapRows(288, 625, 525) is
    // 288 * 480 / 576 = 240, while 100 rows would come to 83.3 and give 0.
    const std::uint64_t scaled = std::uint64_t(rows) * fullHeight(from);
    return scaled % fullHeight(to) ? 0 : std::uint32_t(scaled / fullHeight(to));
}

REFERENCE_TIME intervalFromFraction(const v4l2_fract &fraction)
{
    // Zero stands for no usable interval, and callers test for it before using the result.
    if (fraction.numerator == 0 || fraction.denominator == 0)
        return 0;
    // Half the denominator is added to round to the nearest unit: 1/25 gives 400000 and 1001/30000
    // gives 333667.
    return REFERENCE_TIME((std::uint64_t(fraction.numerator) * 10000000u + fraction.denominator / 2)
                          / fraction.denominator);
}

v4l2_fract fractionFromInterval(REFERENCE_TIME interval)
{
    // The interval must be positive. 400000 over 10000000 has the divisor 400000 and becomes 1/25;
    // 333667 shares no divisor with 10000000 and stays as it is.
    std::uint64_t numerator = std::uint64_t(interval);
    std::uint64_t denominator = 10000000u;
    const std::uint64_t divisor = std::gcd(numerator, denominator);
    v4l2_fract fraction;
    fraction.numerator = std::uint32_t(numerator / divisor);
    fraction.denominator = std::uint32_t(denominator / divisor);
    return fraction;
}

std::uint32_t controlId(LONG property)
{
    // Each property below VideoProcAmpPropertyCount needs a case here, since loadControlsLocked
    // queries the device with whatever id comes back.
    switch (property) {
    case VideoProcAmp_Brightness: return V4L2_CID_BRIGHTNESS;
    case VideoProcAmp_Contrast: return V4L2_CID_CONTRAST;
    case VideoProcAmp_Hue: return V4L2_CID_HUE;
    case VideoProcAmp_Saturation: return V4L2_CID_SATURATION;
    case VideoProcAmp_Sharpness: return V4L2_CID_SHARPNESS;
    default: return 0;
    }
}

// Builds one capability record whose format is the largest size at the fastest rate. `intervals`
// must not be empty, because its smallest and largest entries are dereferenced; callers add a
// default when the device lists none. A fixed size is passed as equal minimum and maximum.
FormatCapability makeRecord(const V4l2PixelFormat &pixelFormat, std::uint32_t minWidth, std::uint32_t maxWidth,
                            std::uint32_t stepWidth, std::uint32_t minHeight, std::uint32_t maxHeight,
                            std::uint32_t stepHeight, const std::vector<REFERENCE_TIME> &intervals)
{
    FormatCapability entry;
    const REFERENCE_TIME fastest = *std::min_element(intervals.begin(), intervals.end());
    const REFERENCE_TIME slowest = *std::max_element(intervals.begin(), intervals.end());
    entry.format.subtype = pixelFormat.subtype;
    entry.format.width = LONG(maxWidth);
    entry.format.height = pixelFormat.layerHeight(LONG(maxHeight));
    entry.format.bitCount = pixelFormat.bitCount;
    entry.format.frameInterval = fastest;
    entry.format.sizeImage = DWORD(nativeFrameLength(pixelFormat.subtype, LONG(maxWidth), LONG(maxHeight)));
    std::memset(&entry.caps, 0, sizeof(entry.caps));
    entry.caps.guid = FORMAT_VideoInfo;
    // The heights in the caps are plain row counts. setFormat therefore drops the sign of a
    // requested height before it compares.
    entry.caps.InputSize = {LONG(maxWidth), LONG(maxHeight)};
    entry.caps.MinOutputSize = {LONG(minWidth), LONG(minHeight)};
    entry.caps.MaxOutputSize = {LONG(maxWidth), LONG(maxHeight)};
    // At least 1, because fits() reads a granularity of 0 as the minimum size only.
    entry.caps.OutputGranularityX = LONG(std::max<std::uint32_t>(1, stepWidth));
    entry.caps.OutputGranularityY = LONG(std::max<std::uint32_t>(1, stepHeight));
    entry.caps.MinFrameInterval = fastest;
    entry.caps.MaxFrameInterval = slowest;
    const auto bitsPerSecond = [&](std::uint32_t width, std::uint32_t height, REFERENCE_TIME interval) {
        const std::int64_t bytes = std::int64_t(nativeFrameLength(pixelFormat.subtype, LONG(width), LONG(height)));
        // A frame of 829440 bytes every 400000 units is 829440 * 8 * 25 = 165888000 bits per
        // second. The product is formed in 64 bits and capped, as the record's field is a 32-bit
        // signed number.
        return LONG(std::min<std::int64_t>(bytes * 8 * 10000000 / std::max<REFERENCE_TIME>(1, interval), 0x7fffffff));
    };
    entry.caps.MinBitsPerSecond = bitsPerSecond(minWidth, minHeight, slowest);
    entry.caps.MaxBitsPerSecond = bitsPerSecond(maxWidth, maxHeight, fastest);
    return entry;
}

bool fits(LONG value, LONG minimum, LONG maximum, LONG granularity)
{
    if (value < minimum || value > maximum)
        return false;
    // Steps count from the minimum and not from zero: with a minimum of 48 and a granularity of
    // 32, 80 fits and 64 does not.
    return granularity > 0 ? (value - minimum) % granularity == 0 : value == minimum;
}

} // namespace

// The node is not opened here; the first request that needs it does so through openLocked().
V4l2Device::V4l2Device(V4l2IoPtr io, const V4l2NodeInfo &node) : m_io(std::move(io)), m_node(node)
{}

V4l2Device::~V4l2Device()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_streaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming stops before the buffers are released, as the driver may still be filling
        // them.
        if (m_present)
            ioctlLocked(VIDIOC_STREAMOFF, &type);
        m_streaming = false;
    }
    releaseBuffersLocked();
    // Tested after the stop request, because a STREAMOFF that meets ENODEV can already have closed
    // the node.
    if (m_fd >= 0)
        m_io->close(m_fd);
}

// Makes later requests answer E_DEVICE_GONE without touching the node. The descriptor is closed at
// once unless a frame wait is using it.
void V4l2Device::markGone()
{
    std::lock_guard<std::mutex> guard(m_lock);
    loseLocked();
}

QString V4l2Device::friendlyName() const
{
    // Grabbers of the 2861 family all run on em28xx; their card names vary
    // with the board, so they are known under one name. em28xx webcams and
    // boards the driver did not recognise keep their card name.
    if (m_node.driver == QLatin1String("em28xx") && m_node.analogue)
        return QStringLiteral("USB 2861 Device");
    return m_node.card;
}

QString V4l2Device::description() const
{
    if (m_node.busInfo.isEmpty())
        return m_node.card;
    return QStringLiteral("%1 (%2)").arg(m_node.card, m_node.busInfo);
}

DeviceKind V4l2Device::kind() const
{
    return DeviceKind::Video;
}

bool V4l2Device::isPresent() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_present;
}

bool V4l2Device::hasPin(const GUID &category) const
{
    // One stream serves both: the node has a single capture queue.
    return category == PIN_CATEGORY_CAPTURE || category == PIN_CATEGORY_PREVIEW;
}

// Opens the node on first use and keeps the descriptor in m_fd for later calls. Like the other
// methods whose names end in Locked, it expects the caller to hold m_lock. m_io reports a failure
// as a negative errno value.
HRESULT V4l2Device::openLocked() const
{
    if (!m_present)
        return E_DEVICE_GONE;
    if (m_fd >= 0)
        return S_OK;
    const int fd = m_io->open(m_node.path);
    if (fd < 0) {
        qWarning().noquote() << "V4l2Device: Couldn't open" << m_node.path << ":" << std::strerror(-fd);
        // A missing node marks the device as gone, and later calls then stop at the first check.
        // Other errors, such as EBUSY, fail this call only and the next one tries again.
        if (fd == -ENODEV || fd == -ENOENT || fd == -ENXIO) {
            m_present = false;
            return E_DEVICE_GONE;
        }
        return resultFromErrno(-fd);
    }
    m_fd = fd;
    return S_OK;
}

// Runs one request, opening the node if needed, and turns a negative errno into a result code.
// `quiet` is the errno the caller expects as a normal answer, which is then not logged; AnyRefusal
// silences them all. ENODEV is handled apart from these: it marks the device as gone whatever
// `quiet` says.
HRESULT V4l2Device::ioctlLocked(unsigned long request, void *argument, int quiet) const
{
    const char *name = requestName(request);
    const HRESULT opened = openLocked();
    if (FAILED(opened))
        return opened;
    const int result = m_io->ioctl(m_fd, request, argument);
    if (result == 0)
        return S_OK;
    const int error = -result;
    if (error == ENODEV) {
        // Only the request that discovers the loss logs it, not those that follow.
        if (m_present)
            qWarning().noquote() << "V4l2Device:" << m_node.path << "is gone:" << name << "failed with ENODEV";
        loseLocked();
        return E_DEVICE_GONE;
    }
    if (quiet != AnyRefusal && error != quiet)
        qWarning().noquote() << "V4l2Device:" << name << "on" << m_node.path << "failed:" << std::strerror(error);
    return resultFromErrno(error);
}

// For requests a driver may refuse. The errno is lost in the bool, so code that must tell a
// refusal from a lost device uses ioctlLocked or looks at m_present afterwards.
bool V4l2Device::probeLocked(unsigned long request, void *argument) const
{
    return SUCCEEDED(ioctlLocked(request, argument, AnyRefusal));
}

void V4l2Device::loseLocked() const
{
    m_present = false;
    // A node that went away is closed at once, so the kernel can let go of
    // the device; a frame wait still polling closes it when it leaves.
    if (!m_waiting)
        closeLocked();
}

void V4l2Device::closeLocked() const
{
    if (m_fd >= 0) {
        m_io->close(m_fd);
        // Marks the node as closed, so a second call does nothing.
        m_fd = -1;
    }
}

// Reads the inputs and standards once and keeps them. Other methods take an empty m_standards to
// mean a device that is not an analogue grabber, so this must run before they look at it.
void V4l2Device::loadDescriptionLocked() const
{
    if (m_describedLoaded || FAILED(openLocked()))
        return;
    m_inputTypes.clear();
    for (std::uint32_t index = 0; index < MaxInputs; ++index) {
        v4l2_input input{};
        input.index = index;
        // EINVAL is how V4L2 ends this list, so it is not logged.
        if (FAILED(ioctlLocked(VIDIOC_ENUMINPUT, &input, EINVAL)))
            break;
        // The position in m_inputTypes is the V4L2 input index, which route() passes straight back
        // to the driver.
        m_inputTypes.push_back(connectorType(input.type, fieldString(input.name)));
    }
    m_standards.clear();
    for (std::uint32_t index = 0; index < MaxStandards; ++index) {
        v4l2_standard standard{};
        standard.index = index;
        // Devices without standards answer ENODATA (or ENOTTY, or EINVAL at once).
        if (!probeLocked(VIDIOC_ENUMSTD, &standard))
            break;
        m_standards.push_back(standard.id);
    }
    // Not marked as loaded when the device vanished on the way, so a list cut short is not taken
    // for a full one.
    m_describedLoaded = m_present;
}

LONG V4l2Device::connectorType(std::uint32_t type, const QString &name)
{
    if (type == V4L2_INPUT_TYPE_TUNER)
        return PhysConn_Video_Tuner;
    QString key = name.toLower();
    // With the separators gone, "S-Video", "s_video" and "S Video" all read "svideo".
    key.remove(QLatin1Char(' ')).remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    // Tested before composite, so a name that holds both words counts as S-Video.
    if (key.contains(QLatin1String("svideo")) || key.contains(QLatin1String("svhs")))
        return PhysConn_Video_SVideo;
    if (key.contains(QLatin1String("composite")) || key.contains(QLatin1String("cvbs")))
        return PhysConn_Video_Composite;
    // A camera-type input without an analogue connector name: a camera.
    return PhysConn_Video_USB;
}

// Lists the frame intervals of one size. The result is empty when the driver lists none or only
// unusable ones, and the callers then fall back to defaultIntervalLocked().
std::vector<REFERENCE_TIME> V4l2Device::intervalsLocked(std::uint32_t fourcc, std::uint32_t width,
                                                        std::uint32_t height) const
{
    std::vector<REFERENCE_TIME> intervals;
    for (std::uint32_t index = 0; index < MaxIntervals; ++index) {
        v4l2_frmivalenum entry{};
        entry.index = index;
        entry.pixel_format = fourcc;
        entry.width = width;
        entry.height = height;
        if (!probeLocked(VIDIOC_ENUM_FRAMEINTERVALS, &entry))
            break;
        if (entry.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // A fraction with a zero part is left out, but the entries after it are still read.
            if (const REFERENCE_TIME interval = intervalFromFraction(entry.discrete))
                intervals.push_back(interval);
            continue;
        }
        const REFERENCE_TIME fastest = intervalFromFraction(entry.stepwise.min);
        const REFERENCE_TIME slowest = intervalFromFraction(entry.stepwise.max);
        // The shortest interval is the fastest rate. The two ends are enough, since makeRecord
        // uses only the smallest and largest interval.
        if (fastest > 0 && slowest >= fastest) {
            intervals.push_back(fastest);
            intervals.push_back(slowest);
        }
        break; // a range is the only entry
    }
    return intervals;
}

// Finds a rate when none is listed for a size. A device with standards takes it from the current
// standard, then from the row count; after that comes the driver's own setting, and at last 25
// frames per second.
REFERENCE_TIME V4l2Device::defaultIntervalLocked(LONG rows) const
{
    if (!m_standards.empty()) {
        // An analogue grabber delivers its standard's frame rate.
        if (const int lines = currentLinesLocked())
            return intervalOfLines(lines);
        if (const int lines = linesOfRows(rows))
            return intervalOfLines(lines);
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (probeLocked(VIDIOC_G_PARM, &parm)) {
        if (const REFERENCE_TIME interval = intervalFromFraction(parm.parm.capture.timeperframe))
            return interval;
    }
    return PalInterval;
}

int V4l2Device::currentLinesLocked() const
{
    v4l2_std_id current = 0;
    // A node that is not open gives 0 here, where the request alone would open it. A refusal and a
    // standard that mixes both line counts also give 0.
    if (m_fd < 0 || !probeLocked(VIDIOC_G_STD, &current))
        return 0;
    return linesOfStandard(current);
}

std::uint64_t V4l2Device::standardForLinesLocked(int lines) const
{
    // The generic PAL or NTSC when the device lists it (or a member of it),
    // else any standard of that line count.
    const v4l2_std_id generic = lines == 525 ? V4L2_STD_NTSC : V4L2_STD_PAL;
    // An entry matches when it has no bits outside the generic standard. A PAL entry with fewer
    // variants matches PAL, while SECAM does not and is left to the second search.
    const auto within = std::find_if(m_standards.begin(), m_standards.end(),
                                     [generic](std::uint64_t id) { return id && !(id & ~generic); });
    if (within != m_standards.end())
        return *within;
    const auto same = std::find_if(m_standards.begin(), m_standards.end(),
                                   [lines](std::uint64_t id) { return linesOfStandard(id) == lines; });
    return same != m_standards.end() ? *same : 0;
}

bool V4l2Device::takesLocked(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const
{
    v4l2_format trial = captureFormat(fourcc, width, height);
    if (!probeLocked(VIDIOC_TRY_FMT, &trial))
        return true; // cannot be asked; setting the format checks the result
    // A driver may accept the request and adjust it: asked for 720x576 it can answer 720x480.
    // Success alone therefore proves nothing, and the answer is compared with the question.
    return trial.fmt.pix.width == width && trial.fmt.pix.height == height && trial.fmt.pix.pixelformat == fourcc;
}

void V4l2Device::addRangeRecordsLocked(const V4l2PixelFormat &pixelFormat, const v4l2_frmsize_stepwise *range) const
{
    // A range (or a driver that lists no sizes) is never expanded into every
    // size: the common sizes of each line count that the device delivers as
    // asked are offered, plus the range's maximum. Analogue grabbers limit the
    // range to the current standard's frame, so sizes of the other line count
    // are checked as the same part of this standard's frame; the list then
    // does not depend on the standard the device was left in.
    const auto fitsRange = [range](std::uint32_t width, std::uint32_t height) {
        if (!range)
            return true;
        return fits(LONG(width), LONG(range->min_width), LONG(range->max_width), LONG(std::max(1u, range->step_width)))
            && fits(LONG(height), LONG(range->min_height), LONG(range->max_height),
                    LONG(std::max(1u, range->step_height)));
    };
    const std::uint32_t fourcc = pixelFormat.fourcc;
    if (m_standards.empty()) {
        if (!range)
            return;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = Sizes625;
        sizes.insert(sizes.end(), Sizes525.begin(), Sizes525.end());
        // The maximum may repeat one of the common sizes; the search in `offered` drops the second
        // one.
        sizes.emplace_back(range->max_width, range->max_height);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> offered;
        for (const auto &size : sizes) {
            // The range test comes before the driver is asked, so sizes outside the range cost no
            // request.
            if (std::find(offered.begin(), offered.end(), size) != offered.end() || !fitsRange(size.first, size.second)
                || !takesLocked(fourcc, size.first, size.second))
                continue;
            offered.push_back(size);
            std::vector<REFERENCE_TIME> intervals = intervalsLocked(fourcc, size.first, size.second);
            if (intervals.empty())
                intervals.push_back(defaultIntervalLocked(LONG(size.second)));
            m_records.push_back(
                {makeRecord(pixelFormat, size.first, size.first, 1, size.second, size.second, 1, intervals),
                 pixelFormat});
        }
        return;
    }

    int current = currentLinesLocked();
    // With no clear current standard the range decides: a maximum height below 576 is read as a
    // 525-line frame, and anything else, including no range, as 625.
    if (!current)
        current = range && range->max_height < 576 ? 525 : 625;
    for (const int lines : {625, 525}) {
        const bool supported = std::any_of(m_standards.begin(), m_standards.end(),
                                           [lines](std::uint64_t id) { return linesOfStandard(id) == lines; });
        if (!supported)
            continue;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = lines == 625 ? Sizes625 : Sizes525;
        if (range) {
            // The range's maximum is in rows of the current standard. With 625 lines current and a
            // maximum of 576, the 525-line pass adds 480 rows.
            if (const std::uint32_t maxRows = mapRows(range->max_height, current, lines))
                sizes.emplace_back(range->max_width, maxRows);
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> offered;
        for (const auto &size : sizes) {
            // The rows this size would have under the current standard. 240 rows of the 525-line
            // list are checked as 240 * 576 / 480 = 288 while the device is at 625 lines, but the
            // record below keeps 240.
            const std::uint32_t rowsNow = mapRows(size.second, lines, current);
            if (!rowsNow || std::find(offered.begin(), offered.end(), size) != offered.end()
                || !fitsRange(size.first, rowsNow) || !takesLocked(fourcc, size.first, rowsNow))
                continue;
            offered.push_back(size);
            // Taken from the line count being listed, which need not be the one the device is set
            // to now.
            const REFERENCE_TIME interval = intervalOfLines(lines);
            m_records.push_back(
                {makeRecord(pixelFormat, size.first, size.first, 1, size.second, size.second, 1, {interval}),
                 pixelFormat});
        }
    }
}

// Fills m_records once, in the order the device lists its formats and sizes. The order matters:
// capabilities() returns it as it is, so stream indexes follow it, and setFormat takes the first
// record that matches.
void V4l2Device::loadFormatsLocked() const
{
    if (m_formatsLoaded)
        return;
    // Comes first, because the size lists and default intervals below depend on m_standards.
    loadDescriptionLocked();
    if (FAILED(openLocked()))
        return;
    m_records.clear();
    for (std::uint32_t index = 0; index < MaxFormats; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (FAILED(ioctlLocked(VIDIOC_ENUM_FMT, &description, EINVAL)))
            break;
        V4l2PixelFormat pixelFormat;
        // A format that V4l2PixelFormat does not know is skipped, since a record needs its subtype
        // and bit count.
        if (!V4l2PixelFormat::find(description.pixelformat, &pixelFormat)) {
            qDebug().noquote() << "V4l2Device: Skipping pixel format" << fieldString(description.description) << "of"
                               << m_node.path;
            continue;
        }
        bool enumerated = false;
        for (std::uint32_t sizeIndex = 0; sizeIndex < MaxSizes; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = description.pixelformat;
            if (!probeLocked(VIDIOC_ENUM_FRAMESIZES, &size))
                break;
            // Set as soon as the driver answers, even if the size is then rejected. The fallbacks
            // below are for drivers that list no sizes at all.
            enumerated = true;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                const std::uint32_t w = size.discrete.width, h = size.discrete.height;
                // Skips this size only; the following entries are still read.
                if (w == 0 || h == 0 || w > MaxDimension || h > MaxDimension)
                    continue;
                std::vector<REFERENCE_TIME> intervals = intervalsLocked(description.pixelformat, w, h);
                if (intervals.empty())
                    intervals.push_back(defaultIntervalLocked(LONG(h)));
                m_records.push_back({makeRecord(pixelFormat, w, w, 1, h, h, 1, intervals), pixelFormat});
                continue;
            }
            v4l2_frmsize_stepwise range = size.stepwise;
            // A continuous range takes every size between its ends, which is a step of 1.
            if (size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS)
                range.step_width = range.step_height = 1;
            // An empty, reversed or oversized range gives this format no records, and the search
            // goes on with the next format.
            if (range.min_width == 0 || range.min_height == 0 || range.min_width > range.max_width
                || range.min_height > range.max_height || range.max_width > MaxDimension
                || range.max_height > MaxDimension)
                break;
            addRangeRecordsLocked(pixelFormat, &range);
            break; // a range is the only entry
        }
        if (enumerated)
            continue;
        if (!m_standards.empty()) {
            // An analogue grabber that lists no sizes: its standards' sizes.
            addRangeRecordsLocked(pixelFormat, nullptr);
            continue;
        }
        // No sizes listed: offer the current size when it is of this format.
        v4l2_format current{};
        current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The current size says something about one format only, so the other formats of such a
        // device get no record.
        if (probeLocked(VIDIOC_G_FMT, &current) && current.fmt.pix.pixelformat == description.pixelformat
            && current.fmt.pix.width > 0 && current.fmt.pix.height > 0 && current.fmt.pix.width <= MaxDimension
            && current.fmt.pix.height <= MaxDimension) {
            const std::uint32_t w = current.fmt.pix.width, h = current.fmt.pix.height;
            m_records.push_back(
                {makeRecord(pixelFormat, w, w, 1, h, h, 1, {defaultIntervalLocked(LONG(h))}), pixelFormat});
        }
    }
    // As with the description, a list cut short by a lost device is not kept as complete.
    m_formatsLoaded = m_present;
}

// Returns copies of the records, so the caller can use them after the lock is released.
std::vector<FormatCapability> V4l2Device::capabilities() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadFormatsLocked();
    std::vector<FormatCapability> result;
    for (const Record &record : m_records)
        result.push_back(record.capability);
    return result;
}

HRESULT V4l2Device::currentFormat(VideoFormat *format) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    // Done before the format is read, because a change of standard also changes the frame size. It
    // is left out while streaming, when the standard must stay as it is.
    if (!m_signalFollowed && !m_standards.empty() && m_present && !m_streaming)
        followSignalLocked();
    V4l2PixelFormat pixelFormat;
    v4l2_pix_format pix{};
    return readFormatLocked(format, &pixelFormat, &pix);
}

// Reads the device's present mode. `pix` receives the driver's raw answer even when the mode is
// then refused, while `format` is filled only for a known pixel format of a usable size.
HRESULT V4l2Device::readFormatLocked(VideoFormat *format, V4l2PixelFormat *pixelFormat, v4l2_pix_format *pix) const
{
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const HRESULT hr = ioctlLocked(VIDIOC_G_FMT, &current);
    if (FAILED(hr))
        return hr;
    *pix = current.fmt.pix;
    if (!V4l2PixelFormat::find(pix->pixelformat, pixelFormat) || pix->width == 0 || pix->height == 0
        || pix->width > MaxDimension || pix->height > MaxDimension)
        return VFW_E_INVALID_MEDIA_TYPE;
    format->subtype = pixelFormat->subtype;
    format->width = LONG(pix->width);
    format->height = pixelFormat->layerHeight(LONG(pix->height));
    format->bitCount = pixelFormat->bitCount;
    format->sizeImage = DWORD(nativeFrameLength(pixelFormat->subtype, LONG(pix->width), LONG(pix->height)));
    // The default goes in first and stays if the driver reports no usable rate below.
    format->frameInterval = defaultIntervalLocked(LONG(pix->height));
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (probeLocked(VIDIOC_G_PARM, &parm)) {
        if (const REFERENCE_TIME interval = intervalFromFraction(parm.parm.capture.timeperframe))
            format->frameInterval = interval;
    }
    return S_OK;
}

// Sets the standard to the line count of the incoming signal, so that the first format reported
// suits the picture. A signal with the same line count changes nothing.
void V4l2Device::followSignalLocked() const
{
    // Set before the outcome is known, so a decoder that cannot detect a signal is asked only
    // once.
    m_signalFollowed = true;
    v4l2_std_id detected = 0;
    // Decoders that cannot tell answer ENOTTY or ENODATA; no lock is 0.
    if (!probeLocked(VIDIOC_QUERYSTD, &detected))
        return;
    const int lines = linesOfStandard(detected);
    const int current = currentLinesLocked();
    // The first test covers no signal and an answer that mixes both line counts, neither of which
    // tells what to switch to.
    if (!lines || lines == current)
        return;
    // The first listed standard that covers the signal (PAL-M, SECAM, ...
    // when the decoder names the colour system), else the generic one.
    const auto covering = std::find_if(m_standards.begin(), m_standards.end(),
                                       [detected](std::uint64_t id) { return !(detected & ~id); });
    // A listed standard covers the signal when it has every detected bit. A decoder that reports
    // all the 525-line standards at once is covered only by an entry just as wide, so NTSC is the
    // usual result there.
    v4l2_std_id wanted = covering != m_standards.end() ? *covering : standardForLinesLocked(lines);
    if (!wanted)
        return;
    qDebug().noquote() << "V4l2Device:" << m_node.path << "receives a" << lines
                       << "line signal, switching the standard";
    // The result is not passed on: a failure is logged by ioctlLocked, and the format read
    // afterwards shows what the device really has.
    ioctlLocked(VIDIOC_S_STD, &wanted);
}

// Switches the device to one of the listed modes. It finds the matching record, picks a standard,
// tries the size, and only then sets the standard and the format, going back to the old mode if
// the format is not taken as asked. The frame rate comes last, and a refusal of it does not fail
// the call.
HRESULT V4l2Device::setFormat(const VideoFormat &format)
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadFormatsLocked();
    if (!m_present)
        return E_DEVICE_GONE;
    // A negative height means top-down rows, and the driver and the records count rows without a
    // sign.
    const LONG rows = format.height < 0 ? -format.height : format.height;
    const Record *match = nullptr;
    for (const Record &record : m_records) {
        const VIDEO_STREAM_CONFIG_CAPS &caps = record.capability.caps;
        if (record.capability.format.subtype == format.subtype && record.capability.format.bitCount == format.bitCount
            && fits(format.width, caps.MinOutputSize.cx, caps.MaxOutputSize.cx, caps.OutputGranularityX)
            && fits(rows, caps.MinOutputSize.cy, caps.MaxOutputSize.cy, caps.OutputGranularityY)) {
            match = &record;
            break;
        }
    }
    if (!match)
        return VFW_E_INVALID_MEDIA_TYPE;
    // Tested after the search, so an unknown format is reported as such even while streaming.
    if (m_streaming)
        return VFW_E_WRONG_STATE;
    m_signalFollowed = true; // a chosen mode sets the standard from here on
    const std::uint32_t fourcc = match->pixelFormat.fourcc;
    const std::uint32_t width = std::uint32_t(format.width);

    // The standard follows the mode's line count; a standard of that line
    // count stays (SECAM stays SECAM), another line count takes the generic one.
    const int lines = m_standards.empty() ? 0 : linesOfRows(rows);
    v4l2_std_id previous = 0;
    v4l2_std_id standard = 0;
    if (lines) {
        // If the standard cannot be read, `previous` stays 0, which belongs to neither line count,
        // so a standard is chosen below.
        HRESULT hr = ioctlLocked(VIDIOC_G_STD, &previous, ENODATA);
        if (hr == E_DEVICE_GONE)
            return hr;
        if (linesOfStandard(previous) != lines) {
            standard = standardForLinesLocked(lines);
            if (!standard)
                return VFW_E_INVALID_MEDIA_TYPE;
        }
    }

    // Tried before anything changes: analogue drivers limit the size to the
    // current standard, so a size of the other line count is tried as the
    // same part of this standard's frame.
    const int previousLines = linesOfStandard(previous);
    // 720x576 asked for while the device is at 525 lines is tried as 576 * 480 / 576 = 480 rows. A
    // result of 0 means there is no whole equivalent; the trial is then skipped and the check
    // after VIDIOC_S_FMT decides.
    const std::uint32_t rowsNow =
        standard && previousLines ? mapRows(std::uint32_t(rows), lines, previousLines) : std::uint32_t(rows);
    v4l2_format trial = captureFormat(fourcc, width, rowsNow);
    HRESULT hr = rowsNow ? ioctlLocked(VIDIOC_TRY_FMT, &trial, ENOTTY) : S_OK;
    if (hr == E_DEVICE_GONE)
        return hr;
    // Only an answer with another size or format rejects the mode. A driver that refuses the trial
    // itself is still asked to set the format.
    if (rowsNow && SUCCEEDED(hr)
        && (trial.fmt.pix.width != width || trial.fmt.pix.height != rowsNow || trial.fmt.pix.pixelformat != fourcc)) {
        qWarning().noquote() << "V4l2Device:" << m_node.path << "would take" << trial.fmt.pix.width << "x"
                             << trial.fmt.pix.height << "instead of" << width << "x" << rowsNow;
        return VFW_E_INVALID_MEDIA_TYPE;
    }

    // Saved before the standard changes, because afterwards the old size could no longer be read.
    v4l2_format before{};
    before.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    hr = ioctlLocked(VIDIOC_G_FMT, &before);
    if (FAILED(hr))
        return hr;
    // The standard first: changing it resets the size.
    if (standard) {
        hr = ioctlLocked(VIDIOC_S_STD, &standard);
        if (FAILED(hr))
            return hr;
    }
    v4l2_format wanted = captureFormat(fourcc, width, std::uint32_t(rows));
    hr = ioctlLocked(VIDIOC_S_FMT, &wanted);
    // The driver may succeed with a nearby size, so its answer is compared with the request.
    if (SUCCEEDED(hr)
        && (wanted.fmt.pix.width != width || wanted.fmt.pix.height != std::uint32_t(rows)
            || wanted.fmt.pix.pixelformat != fourcc)) {
        qWarning().noquote() << "V4l2Device:" << m_node.path << "took" << wanted.fmt.pix.width << "x"
                             << wanted.fmt.pix.height << "instead of" << format.width << "x" << rows;
        hr = VFW_E_INVALID_MEDIA_TYPE;
    }
    if (FAILED(hr)) {
        // Back to what the device had, so the layer's idea of it stays true.
        if (hr != E_DEVICE_GONE) {
            // The standard goes back before the format, for the same reason it was set first.
            // `previous` is 0 when it could not be read, and there is then nothing to restore.
            if (standard && previous)
                ioctlLocked(VIDIOC_S_STD, &previous);
            ioctlLocked(VIDIOC_S_FMT, &before);
        }
        return hr;
    }

    // Analogue grabbers take their rate from the standard; others are asked
    // for it where they can set it.
    if (format.frameInterval > 0 && m_standards.empty() && m_rateSettable) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        hr = ioctlLocked(VIDIOC_G_PARM, &parm, ENOTTY);
        if (hr == E_DEVICE_GONE)
            return hr;
        // The rate is written only when the driver says it can be set and it differs from the
        // present one.
        if (SUCCEEDED(hr) && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)
            && intervalFromFraction(parm.parm.capture.timeperframe) != format.frameInterval) {
            // Changed in the record just read, so its other fields go back as the driver gave
            // them.
            parm.parm.capture.timeperframe = fractionFromInterval(format.frameInterval);
            hr = ioctlLocked(VIDIOC_S_PARM, &parm, ENOTTY);
            if (hr == E_DEVICE_GONE)
                return hr;
            // ENOTTY means the driver does not have the request, so later calls do not try again.
            // Other refusals leave the flag, as another rate may be accepted.
            if (hr == resultFromErrno(ENOTTY))
                m_rateSettable = false;
        } else if (FAILED(hr)) {
            m_rateSettable = false;
        }
    }
    return S_OK;
}

// A null `type` asks for any kind of stream. The device counts as having a crossbar as soon as it
// lists one input.
bool V4l2Device::hasCrossbar(const GUID *type) const
{
    if (type && *type != MEDIATYPE_Video)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    return !m_inputTypes.empty();
}

// Presents the inputs as a crossbar with one output, the video decoder at pin 0, and one input pin
// for each V4L2 input in the same order.
HRESULT V4l2Device::crossbarPins(std::vector<LONG> *outputTypes, std::vector<LONG> *inputTypes) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    if (!m_present)
        return E_DEVICE_GONE;
    *outputTypes = {PhysConn_Video_VideoDecoder};
    *inputTypes = m_inputTypes;
    return S_OK;
}

HRESULT V4l2Device::routedInput(LONG outputPin, LONG *inputPin) const
{
    // Pin 0 is the only output that crossbarPins reports.
    if (outputPin != 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    int index = 0;
    const HRESULT hr = ioctlLocked(VIDIOC_G_INPUT, &index);
    if (FAILED(hr))
        return hr;
    *inputPin = index;
    return S_OK;
}

HRESULT V4l2Device::route(LONG outputPin, LONG inputPin)
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    if (!m_present)
        return E_DEVICE_GONE;
    // With two inputs listed, pins 0 and 1 pass. The sign is tested first, because the cast would
    // turn a negative pin into a huge index.
    if (outputPin != 0 || inputPin < 0 || std::size_t(inputPin) >= m_inputTypes.size())
        return E_INVALIDARG;
    int index = inputPin;
    return ioctlLocked(VIDIOC_S_INPUT, &index);
}

// Reads the range of each picture control once and keeps it. The other property methods rely on
// these ranges and do not query the device for them again.
void V4l2Device::loadControlsLocked() const
{
    if (m_controlsLoaded || FAILED(openLocked()))
        return;
    for (LONG property = 0; property < VideoProcAmpPropertyCount; ++property) {
        PropertyRange &range = m_ranges[std::size_t(property)];
        // Cleared first, so a control skipped below is left as unsupported.
        range = PropertyRange();
        v4l2_queryctrl query{};
        query.id = controlId(property);
        if (!probeLocked(VIDIOC_QUERYCTRL, &query))
            continue;
        // The range test also protects the clamp below, which needs a minimum no greater than the
        // maximum.
        if ((query.flags & V4L2_CTRL_FLAG_DISABLED) || query.type != V4L2_CTRL_TYPE_INTEGER
            || query.minimum > query.maximum)
            continue;
        range.supported = true;
        range.minimum = query.minimum;
        range.maximum = query.maximum;
        // A step of 0 would be no use to a caller that walks the range, so it becomes 1.
        range.step = query.step > 0 ? query.step : 1;
        range.defaultValue = std::clamp(query.default_value, query.minimum, query.maximum);
        range.flags = VideoProcAmp_Flags_Manual;
    }
    // Set even if the device was lost during the loop; the methods that use a single range test
    // m_present after loading.
    m_controlsLoaded = true;
}

bool V4l2Device::hasPictureControl() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadControlsLocked();
    return std::any_of(m_ranges.begin(), m_ranges.end(), [](const PropertyRange &r) { return r.supported; });
}

HRESULT V4l2Device::propertyRange(LONG property, PropertyRange *range) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadControlsLocked();
    if (!m_present)
        return E_DEVICE_GONE;
    // The bounds come first, since they guard the index into m_ranges.
    if (property < 0 || property >= VideoProcAmpPropertyCount || !m_ranges[std::size_t(property)].supported)
        return VFW_E_PROP_ID_UNSUPPORTED;
    *range = m_ranges[std::size_t(property)];
    return S_OK;
}

HRESULT V4l2Device::property(LONG property, LONG *value, LONG *flags) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadControlsLocked();
    if (!m_present)
        return E_DEVICE_GONE;
    if (property < 0 || property >= VideoProcAmpPropertyCount || !m_ranges[std::size_t(property)].supported)
        return VFW_E_PROP_ID_UNSUPPORTED;
    v4l2_control control{};
    control.id = controlId(property);
    const HRESULT hr = ioctlLocked(VIDIOC_G_CTRL, &control);
    if (FAILED(hr))
        return hr;
    *value = control.value;
    *flags = VideoProcAmp_Flags_Manual;
    return S_OK;
}

HRESULT V4l2Device::setProperty(LONG property, LONG value, LONG flags)
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadControlsLocked();
    if (!m_present)
        return E_DEVICE_GONE;
    if (property < 0 || property >= VideoProcAmpPropertyCount || !m_ranges[std::size_t(property)].supported)
        return VFW_E_PROP_ID_UNSUPPORTED;
    const PropertyRange &range = m_ranges[std::size_t(property)];
    // Only manual control is offered, so the automatic flag is refused, alone or combined. Both
    // ends of the range are allowed, and the step is left to the driver.
    if (flags != VideoProcAmp_Flags_Manual || value < range.minimum || value > range.maximum)
        return E_INVALIDARG;
    v4l2_control control{};
    control.id = controlId(property);
    control.value = value;
    return ioctlLocked(VIDIOC_S_CTRL, &control);
}

} // namespace v4l2
} // namespace platform
