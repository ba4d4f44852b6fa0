// A V4L2 node's description: what it is, the formats, sizes and frame
// intervals it offers, its inputs, standards and picture controls, and the
// choice of a mode, an input and a standard. Streaming is in v4l2streaming.cpp.

#include "capture/v4l2/v4l2device.h"

#include "capture/frameconversion.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

/// The request's name, for the log.
const char *requestName(unsigned long request)
{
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
constexpr std::uint32_t MaxDimension = 16384;

constexpr v4l2_fract PalInterval = {1, 25};
constexpr v4l2_fract NtscInterval = {1001, 30000};

// The sizes offered for each line count: full frame, its broadcast cut, half
// and quarter frames (and VGA sizes on the 525-line side).
const std::vector<std::pair<std::uint32_t, std::uint32_t>> Sizes625 = {{720, 576}, {704, 576}, {352, 288}, {176, 144}};
const std::vector<std::pair<std::uint32_t, std::uint32_t>> Sizes525 = {{720, 480}, {704, 480}, {640, 480},
                                                                       {352, 240}, {320, 240}, {160, 120}};

/// The picture controls and their V4L2 ids, in the order they are described.
struct ControlId
{
    CaptureControl control;
    std::uint32_t id;
};
const ControlId ControlIds[] = {
    {CaptureControl::Brightness, V4L2_CID_BRIGHTNESS}, {CaptureControl::Contrast, V4L2_CID_CONTRAST},
    {CaptureControl::Saturation, V4L2_CID_SATURATION}, {CaptureControl::Hue, V4L2_CID_HUE},
    {CaptureControl::Sharpness, V4L2_CID_SHARPNESS},
};

std::uint32_t controlId(CaptureControl control)
{
    for (const ControlId &entry : ControlIds) {
        if (entry.control == control)
            return entry.id;
    }
    return 0;
}

bool isErrno(const std::error_code &error, int value)
{
    return error == std::error_code(value, std::generic_category());
}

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
int linesOfRows(std::uint32_t rows)
{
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
    if (id != 0 && !(id & ~V4L2_STD_525_60))
        return 525;
    if (id != 0 && !(id & ~V4L2_STD_625_50))
        return 625;
    return 0;
}

std::uint32_t fullHeight(int lines)
{
    return lines == 525 ? 480 : 576;
}

v4l2_fract intervalOfLines(int lines)
{
    return lines == 525 ? NtscInterval : PalInterval;
}

/// `rows` of a picture under `to` lines expressed under `from` lines (a half
/// frame stays a half frame); 0 when it does not come out whole.
std::uint32_t mapRows(std::uint32_t rows, int to, int from)
{
    const std::uint64_t scaled = std::uint64_t(rows) * fullHeight(from);
    return scaled % fullHeight(to) ? 0 : std::uint32_t(scaled / fullHeight(to));
}

bool isInterval(const v4l2_fract &fraction)
{
    return fraction.numerator != 0 && fraction.denominator != 0;
}

CaptureInterval toInterval(const v4l2_fract &fraction)
{
    return {fraction.numerator, fraction.denominator};
}

/// Whether `a` is no longer than `b`.
bool notLonger(const v4l2_fract &a, const v4l2_fract &b)
{
    return std::uint64_t(a.numerator) * b.denominator <= std::uint64_t(b.numerator) * a.denominator;
}

bool fits(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum, std::uint32_t step)
{
    if (value < minimum || value > maximum)
        return false;
    return step > 0 ? (value - minimum) % step == 0 : value == minimum;
}

} // namespace

V4l2Device::V4l2Device(V4l2IoPtr io, const V4l2NodeInfo &node) : m_io(std::move(io)), m_node(node)
{}

V4l2Device::~V4l2Device()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_streaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (m_present)
            ioctlLocked(VIDIOC_STREAMOFF, &type);
        m_streaming = false;
    }
    releaseBuffersLocked();
    if (m_fd >= 0)
        m_io->close(m_fd);
}

void V4l2Device::markGone()
{
    std::lock_guard<std::mutex> guard(m_lock);
    loseLocked();
}

QString V4l2Device::name() const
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

bool V4l2Device::isPresent() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_present;
}

std::error_code V4l2Device::openLocked() const
{
    if (!m_present)
        return CaptureError::DeviceGone;
    if (m_fd >= 0)
        return {};
    const int fd = m_io->open(m_node.path);
    if (fd < 0) {
        qWarning().noquote() << "V4l2Device: Couldn't open" << m_node.path << ":" << std::strerror(-fd);
        if (fd == -ENODEV || fd == -ENOENT || fd == -ENXIO) {
            m_present = false;
            return CaptureError::DeviceGone;
        }
        return errorFromErrno(-fd);
    }
    m_fd = fd;
    return {};
}

std::error_code V4l2Device::ioctlLocked(unsigned long request, void *argument, int quiet) const
{
    const char *name = requestName(request);
    if (const std::error_code opened = openLocked())
        return opened;
    const int result = m_io->ioctl(m_fd, request, argument);
    if (result == 0)
        return {};
    const int error = -result;
    if (error == ENODEV) {
        if (m_present)
            qWarning().noquote() << "V4l2Device:" << m_node.path << "is gone:" << name << "failed with ENODEV";
        loseLocked();
        return CaptureError::DeviceGone;
    }
    if (quiet != AnyRefusal && error != quiet)
        qWarning().noquote() << "V4l2Device:" << name << "on" << m_node.path << "failed:" << std::strerror(error);
    return errorFromErrno(error);
}

bool V4l2Device::probeLocked(unsigned long request, void *argument) const
{
    return !ioctlLocked(request, argument, AnyRefusal);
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
        m_fd = -1;
    }
}

CaptureInputKind V4l2Device::inputKind(std::uint32_t type, const QString &name)
{
    if (type == V4L2_INPUT_TYPE_TUNER)
        return CaptureInputKind::Tuner;
    QString key = name.toLower();
    key.remove(QLatin1Char(' ')).remove(QLatin1Char('-')).remove(QLatin1Char('_'));
    if (key.contains(QLatin1String("svideo")) || key.contains(QLatin1String("svhs")))
        return CaptureInputKind::SVideo;
    if (key.contains(QLatin1String("composite")) || key.contains(QLatin1String("cvbs")))
        return CaptureInputKind::Composite;
    // A camera-type input without an analogue connector name: a camera.
    return CaptureInputKind::Other;
}

void V4l2Device::loadDescriptionLocked() const
{
    if (m_descriptionLoaded || openLocked())
        return;
    m_inputs.clear();
    for (std::uint32_t index = 0; index < MaxInputs; ++index) {
        v4l2_input input{};
        input.index = index;
        if (ioctlLocked(VIDIOC_ENUMINPUT, &input, EINVAL))
            break;
        const QString name = v4l2FieldString(input.name);
        m_inputs.push_back({name, inputKind(input.type, name)});
    }
    m_standards.clear();
    for (std::uint32_t index = 0; index < MaxStandards; ++index) {
        v4l2_standard standard{};
        standard.index = index;
        // Devices without standards answer ENODATA (or ENOTTY, or EINVAL at once).
        if (!probeLocked(VIDIOC_ENUMSTD, &standard))
            break;
        int lines = linesOfStandard(standard.id);
        if (!lines && (standard.framelines == 525 || standard.framelines == 625))
            lines = int(standard.framelines);
        m_standards.push_back({standard.id, v4l2FieldString(standard.name), lines});
    }
    m_descriptionLoaded = m_present;
}

std::vector<v4l2_fract> V4l2Device::intervalsLocked(std::uint32_t fourcc, std::uint32_t width,
                                                    std::uint32_t height) const
{
    std::vector<v4l2_fract> intervals;
    for (std::uint32_t index = 0; index < MaxIntervals; ++index) {
        v4l2_frmivalenum entry{};
        entry.index = index;
        entry.pixel_format = fourcc;
        entry.width = width;
        entry.height = height;
        if (!probeLocked(VIDIOC_ENUM_FRAMEINTERVALS, &entry))
            break;
        if (entry.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (isInterval(entry.discrete))
                intervals.push_back(entry.discrete);
            continue;
        }
        // A range is the only entry: its two ends are offered.
        const v4l2_fract fastest = entry.stepwise.min;
        const v4l2_fract slowest = entry.stepwise.max;
        if (isInterval(fastest) && isInterval(slowest) && notLonger(fastest, slowest)) {
            intervals.push_back(fastest);
            intervals.push_back(slowest);
        }
        break;
    }
    return intervals;
}

v4l2_fract V4l2Device::defaultIntervalLocked(std::uint32_t rows) const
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
    if (probeLocked(VIDIOC_G_PARM, &parm) && isInterval(parm.parm.capture.timeperframe))
        return parm.parm.capture.timeperframe;
    return PalInterval;
}

int V4l2Device::currentLinesLocked() const
{
    v4l2_std_id current = 0;
    if (m_fd < 0 || !probeLocked(VIDIOC_G_STD, &current))
        return 0;
    return linesOfStandard(current);
}

std::uint64_t V4l2Device::standardForLinesLocked(int lines) const
{
    // The generic PAL or NTSC when the device lists it (or a member of it),
    // else any standard of that line count.
    const v4l2_std_id generic = lines == 525 ? V4L2_STD_NTSC : V4L2_STD_PAL;
    const auto within = std::find_if(m_standards.begin(), m_standards.end(),
                                     [generic](const CaptureStandard &s) { return s.id && !(s.id & ~generic); });
    if (within != m_standards.end())
        return within->id;
    const auto same = std::find_if(m_standards.begin(), m_standards.end(),
                                   [lines](const CaptureStandard &s) { return linesOfStandard(s.id) == lines; });
    return same != m_standards.end() ? same->id : 0;
}

bool V4l2Device::takesLocked(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const
{
    v4l2_format trial = captureFormat(fourcc, width, height);
    if (!probeLocked(VIDIOC_TRY_FMT, &trial))
        return true; // cannot be asked; setting the format checks the result
    return trial.fmt.pix.width == width && trial.fmt.pix.height == height && trial.fmt.pix.pixelformat == fourcc;
}

void V4l2Device::addModesLocked(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height,
                                std::vector<v4l2_fract> intervals) const
{
    if (intervals.empty())
        intervals.push_back(defaultIntervalLocked(height));
    std::vector<CaptureInterval> added;
    for (const v4l2_fract &fraction : intervals) {
        const CaptureInterval interval = toInterval(fraction);
        if (std::find(added.begin(), added.end(), interval) != added.end())
            continue; // 1/25 listed again as 2/50
        added.push_back(interval);
        m_modes.push_back({fourcc, int(width), int(height), interval});
    }
}

void V4l2Device::addRangeModesLocked(std::uint32_t fourcc, const v4l2_frmsize_stepwise *range) const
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
        return fits(width, range->min_width, range->max_width, std::max(1u, range->step_width))
            && fits(height, range->min_height, range->max_height, std::max(1u, range->step_height));
    };
    if (m_standards.empty()) {
        if (!range)
            return;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = Sizes625;
        sizes.insert(sizes.end(), Sizes525.begin(), Sizes525.end());
        sizes.emplace_back(range->max_width, range->max_height);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> offered;
        for (const auto &size : sizes) {
            if (std::find(offered.begin(), offered.end(), size) != offered.end() || !fitsRange(size.first, size.second)
                || !takesLocked(fourcc, size.first, size.second))
                continue;
            offered.push_back(size);
            addModesLocked(fourcc, size.first, size.second, intervalsLocked(fourcc, size.first, size.second));
        }
        return;
    }

    int current = currentLinesLocked();
    if (!current)
        current = range && range->max_height < 576 ? 525 : 625;
    for (const int lines : {625, 525}) {
        const bool supported = std::any_of(m_standards.begin(), m_standards.end(), [lines](const CaptureStandard &s) {
            return linesOfStandard(s.id) == lines;
        });
        if (!supported)
            continue;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = lines == 625 ? Sizes625 : Sizes525;
        if (range) {
            if (const std::uint32_t maxRows = mapRows(range->max_height, current, lines))
                sizes.emplace_back(range->max_width, maxRows);
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> offered;
        for (const auto &size : sizes) {
            const std::uint32_t rowsNow = mapRows(size.second, lines, current);
            if (!rowsNow || std::find(offered.begin(), offered.end(), size) != offered.end()
                || !fitsRange(size.first, rowsNow) || !takesLocked(fourcc, size.first, rowsNow))
                continue;
            offered.push_back(size);
            addModesLocked(fourcc, size.first, size.second, {intervalOfLines(lines)});
        }
    }
}

void V4l2Device::loadModesLocked() const
{
    if (m_modesLoaded)
        return;
    loadDescriptionLocked();
    if (openLocked())
        return;
    m_modes.clear();
    for (std::uint32_t index = 0; index < MaxFormats; ++index) {
        v4l2_fmtdesc format{};
        format.index = index;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctlLocked(VIDIOC_ENUM_FMT, &format, EINVAL))
            break;
        const std::uint32_t fourcc = format.pixelformat;
        if (!capture::isConvertible(fourcc)) {
            qDebug().noquote() << "V4l2Device: Skipping pixel format" << v4l2FieldString(format.description) << "of"
                               << m_node.path;
            continue;
        }
        bool enumerated = false;
        for (std::uint32_t sizeIndex = 0; sizeIndex < MaxSizes; ++sizeIndex) {
            v4l2_frmsizeenum size{};
            size.index = sizeIndex;
            size.pixel_format = fourcc;
            if (!probeLocked(VIDIOC_ENUM_FRAMESIZES, &size))
                break;
            enumerated = true;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                const std::uint32_t w = size.discrete.width, h = size.discrete.height;
                if (w == 0 || h == 0 || w > MaxDimension || h > MaxDimension)
                    continue;
                addModesLocked(fourcc, w, h, intervalsLocked(fourcc, w, h));
                continue;
            }
            v4l2_frmsize_stepwise range = size.stepwise;
            if (size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS)
                range.step_width = range.step_height = 1;
            if (range.min_width == 0 || range.min_height == 0 || range.min_width > range.max_width
                || range.min_height > range.max_height || range.max_width > MaxDimension
                || range.max_height > MaxDimension)
                break;
            addRangeModesLocked(fourcc, &range);
            break; // a range is the only entry
        }
        if (enumerated)
            continue;
        if (!m_standards.empty()) {
            // An analogue grabber that lists no sizes: its standards' sizes.
            addRangeModesLocked(fourcc, nullptr);
            continue;
        }
        // No sizes listed: offer the current size when it is of this format.
        v4l2_format current{};
        current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (probeLocked(VIDIOC_G_FMT, &current) && current.fmt.pix.pixelformat == fourcc && current.fmt.pix.width > 0
            && current.fmt.pix.height > 0 && current.fmt.pix.width <= MaxDimension
            && current.fmt.pix.height <= MaxDimension)
            addModesLocked(fourcc, current.fmt.pix.width, current.fmt.pix.height, {});
    }
    m_modesLoaded = m_present;
}

void V4l2Device::loadControlsLocked() const
{
    if (m_controlsLoaded || openLocked())
        return;
    m_controls.clear();
    for (const ControlId &entry : ControlIds) {
        v4l2_queryctrl query{};
        query.id = entry.id;
        if (!probeLocked(VIDIOC_QUERYCTRL, &query))
            continue;
        if ((query.flags & V4L2_CTRL_FLAG_DISABLED) || query.type != V4L2_CTRL_TYPE_INTEGER
            || query.minimum > query.maximum)
            continue;
        CaptureControlRange range;
        range.control = entry.control;
        range.minimum = query.minimum;
        range.maximum = query.maximum;
        range.step = query.step > 0 ? query.step : 1;
        range.defaultValue = std::clamp(query.default_value, query.minimum, query.maximum);
        m_controls.push_back(range);
    }
    m_controlsLoaded = m_present;
}

std::error_code V4l2Device::describe(CaptureDescription *description) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadModesLocked();
    loadControlsLocked();
    // A node that cannot be opened (gone, or refused) describes nothing.
    if (const std::error_code error = openLocked())
        return error;
    description->inputs = m_inputs;
    description->standards = m_standards;
    description->modes = m_modes;
    description->controls = m_controls;
    return {};
}

std::error_code V4l2Device::currentMode(CaptureMode *mode) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    if (!m_signalFollowed && !m_standards.empty() && m_present && !m_streaming)
        followSignalLocked();
    v4l2_pix_format pix{};
    return readFormatLocked(mode, &pix);
}

std::error_code V4l2Device::readFormatLocked(CaptureMode *mode, v4l2_pix_format *pix) const
{
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const std::error_code error = ioctlLocked(VIDIOC_G_FMT, &current))
        return error;
    *pix = current.fmt.pix;
    if (!capture::isConvertible(pix->pixelformat) || pix->width == 0 || pix->height == 0 || pix->width > MaxDimension
        || pix->height > MaxDimension)
        return CaptureError::NotSupported;
    mode->pixelFormat = pix->pixelformat;
    mode->width = int(pix->width);
    mode->height = int(pix->height);
    v4l2_fract interval = defaultIntervalLocked(pix->height);
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (probeLocked(VIDIOC_G_PARM, &parm) && isInterval(parm.parm.capture.timeperframe))
        interval = parm.parm.capture.timeperframe;
    mode->interval = toInterval(interval);
    return {};
}

void V4l2Device::followSignalLocked() const
{
    m_signalFollowed = true;
    v4l2_std_id detected = 0;
    // Decoders that cannot tell answer ENOTTY or ENODATA; no lock is 0.
    if (!probeLocked(VIDIOC_QUERYSTD, &detected))
        return;
    const int lines = linesOfStandard(detected);
    const int current = currentLinesLocked();
    if (!lines || lines == current)
        return;
    // The first listed standard that covers the signal (PAL-M, SECAM, ...
    // when the decoder names the colour system), else the generic one.
    const auto covering = std::find_if(m_standards.begin(), m_standards.end(),
                                       [detected](const CaptureStandard &s) { return !(detected & ~s.id); });
    v4l2_std_id wanted = covering != m_standards.end() ? covering->id : standardForLinesLocked(lines);
    if (!wanted)
        return;
    qDebug().noquote() << "V4l2Device:" << m_node.path << "receives a" << lines
                       << "line signal, switching the standard";
    ioctlLocked(VIDIOC_S_STD, &wanted);
}

std::error_code V4l2Device::setMode(const CaptureMode &mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadModesLocked();
    if (!m_present)
        return CaptureError::DeviceGone;
    // An interval of 0/0 matches every rate of the size: the device keeps its own.
    if (std::find(m_modes.begin(), m_modes.end(), mode) == m_modes.end() || mode.width <= 0 || mode.height <= 0)
        return CaptureError::NotSupported;
    if (m_streaming)
        return std::make_error_code(std::errc::device_or_resource_busy);
    m_signalFollowed = true; // a chosen mode sets the standard from here on
    const std::uint32_t fourcc = mode.pixelFormat;
    const std::uint32_t width = std::uint32_t(mode.width);
    const std::uint32_t rows = std::uint32_t(mode.height);

    // The standard follows the mode's line count; a standard of that line
    // count stays (SECAM stays SECAM), another line count takes the generic one.
    const int lines = m_standards.empty() ? 0 : linesOfRows(rows);
    v4l2_std_id previous = 0;
    v4l2_std_id standard = 0;
    if (lines) {
        const std::error_code error = ioctlLocked(VIDIOC_G_STD, &previous, ENODATA);
        if (error == CaptureError::DeviceGone)
            return error;
        if (linesOfStandard(previous) != lines) {
            standard = standardForLinesLocked(lines);
            if (!standard)
                return CaptureError::NotSupported;
        }
    }

    // Tried before anything changes: analogue drivers limit the size to the
    // current standard, so a size of the other line count is tried as the
    // same part of this standard's frame.
    const int previousLines = linesOfStandard(previous);
    const std::uint32_t rowsNow = standard && previousLines ? mapRows(rows, lines, previousLines) : rows;
    v4l2_format trial = captureFormat(fourcc, width, rowsNow);
    std::error_code error = rowsNow ? ioctlLocked(VIDIOC_TRY_FMT, &trial, ENOTTY) : std::error_code();
    if (error == CaptureError::DeviceGone)
        return error;
    if (rowsNow && !error
        && (trial.fmt.pix.width != width || trial.fmt.pix.height != rowsNow || trial.fmt.pix.pixelformat != fourcc)) {
        qWarning().noquote() << "V4l2Device:" << m_node.path << "would take" << trial.fmt.pix.width << "x"
                             << trial.fmt.pix.height << "instead of" << width << "x" << rowsNow;
        return CaptureError::NotSupported;
    }

    v4l2_format before{};
    before.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if ((error = ioctlLocked(VIDIOC_G_FMT, &before)))
        return error;
    // The standard first: changing it resets the size.
    if (standard) {
        if ((error = ioctlLocked(VIDIOC_S_STD, &standard)))
            return error;
    }
    v4l2_format wanted = captureFormat(fourcc, width, rows);
    error = ioctlLocked(VIDIOC_S_FMT, &wanted);
    if (!error
        && (wanted.fmt.pix.width != width || wanted.fmt.pix.height != rows || wanted.fmt.pix.pixelformat != fourcc)) {
        qWarning().noquote() << "V4l2Device:" << m_node.path << "took" << wanted.fmt.pix.width << "x"
                             << wanted.fmt.pix.height << "instead of" << width << "x" << rows;
        error = CaptureError::NotSupported;
    }
    if (error) {
        // Back to what the device had, so the program's idea of it stays true.
        if (error != CaptureError::DeviceGone) {
            if (standard && previous)
                ioctlLocked(VIDIOC_S_STD, &previous);
            ioctlLocked(VIDIOC_S_FMT, &before);
        }
        return error;
    }

    // Analogue grabbers take their rate from the standard; others are asked
    // for it where they can set it.
    const v4l2_fract interval = {mode.interval.numerator, mode.interval.denominator};
    if (isInterval(interval) && m_standards.empty() && m_rateSettable) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        error = ioctlLocked(VIDIOC_G_PARM, &parm, ENOTTY);
        if (error == CaptureError::DeviceGone)
            return error;
        if (!error && (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)
            && toInterval(parm.parm.capture.timeperframe) != mode.interval) {
            parm.parm.capture.timeperframe = interval;
            error = ioctlLocked(VIDIOC_S_PARM, &parm, ENOTTY);
            if (error == CaptureError::DeviceGone)
                return error;
            if (isErrno(error, ENOTTY))
                m_rateSettable = false;
        } else if (error) {
            m_rateSettable = false;
        }
    }
    return {};
}

std::error_code V4l2Device::currentInput(int *index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    int current = 0;
    if (const std::error_code error = ioctlLocked(VIDIOC_G_INPUT, &current))
        return error;
    if (current < 0 || std::size_t(current) >= m_inputs.size())
        return CaptureError::NotSupported;
    *index = current;
    return {};
}

std::error_code V4l2Device::setInput(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    if (!m_present)
        return CaptureError::DeviceGone;
    if (index < 0 || std::size_t(index) >= m_inputs.size())
        return CaptureError::NotSupported;
    return ioctlLocked(VIDIOC_S_INPUT, &index);
}

std::error_code V4l2Device::currentStandard(std::uint64_t *id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    if (!m_present)
        return CaptureError::DeviceGone;
    if (m_standards.empty())
        return CaptureError::NotSupported;
    v4l2_std_id current = 0;
    if (const std::error_code error = ioctlLocked(VIDIOC_G_STD, &current, ENODATA))
        return error;
    // Drivers may answer with a set of standards (all of 525 lines): the
    // listed one that is exactly it, else the smallest listed one that holds
    // it, else the first listed one within it.
    const auto exact = std::find_if(m_standards.begin(), m_standards.end(),
                                    [current](const CaptureStandard &s) { return s.id == current; });
    if (exact != m_standards.end()) {
        *id = exact->id;
        return {};
    }
    const CaptureStandard *holding = nullptr;
    for (const CaptureStandard &standard : m_standards) {
        if (current && !(current & ~standard.id)
            && (!holding || __builtin_popcountll(standard.id) < __builtin_popcountll(holding->id)))
            holding = &standard;
    }
    if (holding) {
        *id = holding->id;
        return {};
    }
    const auto within = std::find_if(m_standards.begin(), m_standards.end(),
                                     [current](const CaptureStandard &s) { return s.id && !(s.id & ~current); });
    if (within == m_standards.end())
        return CaptureError::NotSupported;
    *id = within->id;
    return {};
}

std::error_code V4l2Device::querySignal(std::uint64_t *standards) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    if (!m_present)
        return CaptureError::DeviceGone;
    if (m_standards.empty())
        return CaptureError::NotSupported;
    // The drivers start from every standard they support and let the decoder
    // narrow it: saa711x to the line count of a locked signal, tvp5150 to the
    // colour system; without a lock it is V4L2_STD_UNKNOWN (0). A driver
    // without the call (usbtv) answers ENOTTY, one whose decoder cannot tell ENODATA.
    v4l2_std_id detected = 0;
    const std::error_code error = ioctlLocked(VIDIOC_QUERYSTD, &detected, AnyRefusal);
    if (error == CaptureError::DeviceGone)
        return error;
    if (error)
        return CaptureError::NotSupported;
    *standards = detected;
    return {};
}

std::error_code V4l2Device::setStandard(std::uint64_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    if (!m_present)
        return CaptureError::DeviceGone;
    const bool listed =
        std::any_of(m_standards.begin(), m_standards.end(), [id](const CaptureStandard &s) { return s.id == id; });
    if (!listed)
        return CaptureError::NotSupported;
    // A new standard changes the frame size, and the mapped buffers are of the old one.
    if (m_streaming)
        return std::make_error_code(std::errc::device_or_resource_busy);
    m_signalFollowed = true; // chosen: the signal is not followed any more
    v4l2_std_id standard = id;
    return ioctlLocked(VIDIOC_S_STD, &standard);
}

const CaptureControlRange *V4l2Device::controlRangeLocked(CaptureControl control) const
{
    const auto found = std::find_if(m_controls.begin(), m_controls.end(),
                                    [control](const CaptureControlRange &range) { return range.control == control; });
    return found != m_controls.end() ? &*found : nullptr;
}

std::error_code V4l2Device::control(CaptureControl control, int *value) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadControlsLocked();
    if (!m_present)
        return CaptureError::DeviceGone;
    if (!controlRangeLocked(control))
        return CaptureError::NotSupported;
    v4l2_control request{};
    request.id = controlId(control);
    if (const std::error_code error = ioctlLocked(VIDIOC_G_CTRL, &request))
        return error;
    *value = request.value;
    return {};
}

std::error_code V4l2Device::setControl(CaptureControl control, int value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadControlsLocked();
    if (!m_present)
        return CaptureError::DeviceGone;
    const CaptureControlRange *range = controlRangeLocked(control);
    if (!range)
        return CaptureError::NotSupported;
    if (value < range->minimum || value > range->maximum)
        return std::make_error_code(std::errc::invalid_argument);
    v4l2_control request{};
    request.id = controlId(control);
    request.value = value;
    return ioctlLocked(VIDIOC_S_CTRL, &request);
}
