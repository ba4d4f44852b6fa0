#include "fakev4l2io.h"

#include "capture/colourstandards.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <time.h>

namespace {

constexpr long BufferOffsetStep = 0x100000;

template <std::size_t N> void copyField(__u8 (&field)[N], const std::string &text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

bool isPlanar(std::uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_YUV420 || fourcc == V4L2_PIX_FMT_YVU420
        || fourcc == V4L2_PIX_FMT_YUV411P;
}

std::uint32_t bytesPerPixel(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return 3;
    case V4L2_PIX_FMT_RGB32:
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XRGB32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ARGB32:
    case V4L2_PIX_FMT_ABGR32: return 4;
    case V4L2_PIX_FMT_SBGGR8:
    case V4L2_PIX_FMT_SGBRG8:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB8: return 1;
    default: return 2;
    }
}

std::uint32_t bytesPerLine(std::uint32_t fourcc, std::uint32_t width, std::uint32_t padding)
{
    if (isPlanar(fourcc))
        return width + padding;
    if (fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_UYVY)
        return (width + 1) / 2 * 4 + padding;
    return width * bytesPerPixel(fourcc) + padding;
}

std::uint32_t sizeImage(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height, std::uint32_t padding)
{
    const std::uint32_t line = bytesPerLine(fourcc, width, padding);
    if (fourcc == V4L2_PIX_FMT_YUV411P)
        return line * height * 3 / 2;
    if (isPlanar(fourcc))
        return line * height + line * ((height + 1) / 2);
    return line * height;
}

bool is525(v4l2_std_id standard)
{
    return (standard & V4L2_STD_525_60) != 0;
}

std::chrono::nanoseconds monotonic(std::chrono::steady_clock::time_point time)
{
    // libstdc++'s steady_clock reads CLOCK_MONOTONIC, the clock of the buffers' stamps.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
}

using capture::decodedSystem;

/// What tvp5150_read_std() makes of a locked source: the standards of its
/// status register's codes. It has none for PAL-60.
v4l2_std_id tvp5150Reading(v4l2_std_id source)
{
    switch (capture::colourSystemOf(source)) {
    case capture::ColourSystem::NtscM: return V4L2_STD_NTSC;
    case capture::ColourSystem::Pal: return V4L2_STD_PAL;
    case capture::ColourSystem::PalM: return V4L2_STD_PAL_M;
    case capture::ColourSystem::PalN: return V4L2_STD_PAL_N | V4L2_STD_PAL_Nc;
    case capture::ColourSystem::Ntsc443: return V4L2_STD_NTSC_443;
    case capture::ColourSystem::Secam: return V4L2_STD_SECAM;
    case capture::ColourSystem::Pal60:
    case capture::ColourSystem::Unknown: break;
    }
    return V4L2_STD_UNKNOWN;
}

/// Rounds to an even value within [minimum, maximum] as the kernel's
/// v4l_bound_align_image() does with an alignment of 2.
std::uint32_t clampEven(std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum)
{
    value = std::clamp(value, (minimum + 1) & ~1u, maximum & ~1u);
    return (value + 1) & ~1u;
}

/// em28xx's scaler: a size becomes a scale factor and back.
std::uint32_t throughScaler(std::uint32_t size, std::uint32_t full)
{
    long scale = long((std::uint64_t(full) << 12) / size) - 4096;
    scale = std::min(scale, 0x3fffl);
    return std::uint32_t((std::uint64_t(full) << 12) / std::uint64_t(scale + 4096));
}

std::uint32_t divRound(std::uint32_t x, std::uint32_t y)
{
    return (x + y / 2) / y;
}

/// stk1160's decimation: keeps n of n+1 units, or one of n+1.
std::uint32_t decimated(std::uint32_t wanted, std::uint32_t base)
{
    wanted = std::clamp(wanted, base / 20, base);
    if (wanted < base && wanted > base / 2) {
        const std::uint32_t n = divRound(wanted, base - wanted);
        if (n > 0 && n <= 255)
            return base * n / (n + 1);
    } else if (wanted <= base / 2) {
        const std::uint32_t n = divRound(base, wanted) - 1;
        if (n > 0 && n <= 255)
            return base / (n + 1);
    }
    return base;
}

} // namespace

std::uint32_t FakeNode::fullHeight(v4l2_std_id standard)
{
    return is525(standard) ? 480 : 576;
}

std::chrono::nanoseconds FakeNode::framePeriod() const
{
    const v4l2_fract period = tvnorms == 0 ? timePerFrameValue
        : is525(standard)                  ? v4l2_fract{1001, 30000}
                                           : v4l2_fract{1, 25};
    if (period.numerator == 0 || period.denominator == 0)
        return std::chrono::milliseconds(40);
    return std::chrono::nanoseconds(std::int64_t(period.numerator) * 1000000000 / period.denominator);
}

v4l2_std_id FakeNode::signalAt(int index) const
{
    const auto found = inputSignals.find(index);
    return found != inputSignals.end() ? found->second : signal;
}

std::chrono::nanoseconds FakeNode::signalPeriod() const
{
    const v4l2_std_id source = signalAt(input);
    if (!source)
        return framePeriod();
    return is525(source) ? std::chrono::nanoseconds(std::int64_t(1001) * 1000000000 / 30000)
                         : std::chrono::nanoseconds(40000000);
}

std::vector<std::pair<v4l2_std_id, std::string>> FakeNode::enumerateStandards(v4l2_std_id tvnorms)
{
    // The video core's table: groups before their members; a group is listed
    // when all of its members are supported, a member only once.
    static const std::pair<v4l2_std_id, const char *> table[] = {
        {V4L2_STD_NTSC, "NTSC"},           {V4L2_STD_NTSC_M, "NTSC-M"},     {V4L2_STD_NTSC_M_JP, "NTSC-M-JP"},
        {V4L2_STD_NTSC_M_KR, "NTSC-M-KR"}, {V4L2_STD_NTSC_443, "NTSC-443"}, {V4L2_STD_PAL, "PAL"},
        {V4L2_STD_PAL_BG, "PAL-BG"},       {V4L2_STD_PAL_B, "PAL-B"},       {V4L2_STD_PAL_B1, "PAL-B1"},
        {V4L2_STD_PAL_G, "PAL-G"},         {V4L2_STD_PAL_H, "PAL-H"},       {V4L2_STD_PAL_I, "PAL-I"},
        {V4L2_STD_PAL_DK, "PAL-DK"},       {V4L2_STD_PAL_D, "PAL-D"},       {V4L2_STD_PAL_D1, "PAL-D1"},
        {V4L2_STD_PAL_K, "PAL-K"},         {V4L2_STD_PAL_M, "PAL-M"},       {V4L2_STD_PAL_N, "PAL-N"},
        {V4L2_STD_PAL_Nc, "PAL-Nc"},       {V4L2_STD_PAL_60, "PAL-60"},     {V4L2_STD_SECAM, "SECAM"},
        {V4L2_STD_SECAM_B, "SECAM-B"},     {V4L2_STD_SECAM_G, "SECAM-G"},   {V4L2_STD_SECAM_H, "SECAM-H"},
        {V4L2_STD_SECAM_DK, "SECAM-DK"},   {V4L2_STD_SECAM_D, "SECAM-D"},   {V4L2_STD_SECAM_K, "SECAM-K"},
        {V4L2_STD_SECAM_K1, "SECAM-K1"},   {V4L2_STD_SECAM_L, "SECAM-L"},   {V4L2_STD_SECAM_LC, "SECAM-Lc"},
    };
    std::vector<std::pair<v4l2_std_id, std::string>> list;
    v4l2_std_id left = tvnorms;
    for (const auto &entry : table) {
        if ((left & entry.first) != entry.first)
            continue;
        list.emplace_back(entry.first, entry.second);
        if (entry.first != V4L2_STD_NTSC && entry.first != V4L2_STD_PAL && entry.first != V4L2_STD_SECAM)
            left &= ~entry.first;
    }
    return list;
}

std::vector<std::uint32_t> FakeNode::em28xxFormats()
{
    return {V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_SRGGB8, V4L2_PIX_FMT_SBGGR8,
            V4L2_PIX_FMT_SGRBG8, V4L2_PIX_FMT_SGBRG8, V4L2_PIX_FMT_YUV411P};
}

v4l2_queryctrl FakeNode::control(std::uint32_t id, std::int32_t minimum, std::int32_t maximum, std::int32_t step,
                                 std::int32_t defaultValue, std::uint32_t flags)
{
    v4l2_queryctrl query{};
    query.id = id;
    query.type = V4L2_CTRL_TYPE_INTEGER;
    query.minimum = minimum;
    query.maximum = maximum;
    query.step = step;
    query.default_value = defaultValue;
    query.flags = flags;
    return query;
}

std::vector<v4l2_queryctrl> FakeNode::saa7113Controls()
{
    // The saa711x decoder's controls and em28xx's own sharpness.
    return {control(V4L2_CID_BRIGHTNESS, 0, 255, 1, 128), control(V4L2_CID_CONTRAST, 0, 127, 1, 64),
            control(V4L2_CID_SATURATION, 0, 127, 1, 64), control(V4L2_CID_HUE, -128, 127, 1, 0),
            control(V4L2_CID_SHARPNESS, 0, 15, 1, 0)};
}

FakeNode FakeNode::em28xxSaa7113(v4l2_std_id standard)
{
    FakeNode node;
    node.standard = standard;
    node.height = fullHeight(standard);
    return node;
}

FakeNode FakeNode::em28xxTvp5150(v4l2_std_id standard)
{
    FakeNode node = em28xxSaa7113(standard);
    node.card = "EM2860/TVP5150 Reference Design";
    node.sysfsName = node.card + " video";
    node.decoder = FakeDecoder::ColourToo;
    node.controls = {control(V4L2_CID_BRIGHTNESS, 0, 255, 1, 128), control(V4L2_CID_CONTRAST, 0, 255, 1, 128),
                     control(V4L2_CID_SATURATION, 0, 255, 1, 128), control(V4L2_CID_HUE, -128, 127, 1, 0),
                     control(V4L2_CID_SHARPNESS, 0, 15, 1, 0)};
    return node;
}

FakeNode FakeNode::stk1160(v4l2_std_id standard)
{
    FakeNode node;
    node.driver = "stk1160";
    node.card = "stk1160";
    node.sysfsName = "stk1160";
    node.pixelFormats = {V4L2_PIX_FMT_UYVY};
    node.pixelFormat = V4L2_PIX_FMT_UYVY;
    node.scaler = FakeScaler::Stk1160;
    node.parm = FakeParm::Missing;
    node.inputs = {{"Composite0", V4L2_INPUT_TYPE_CAMERA},
                   {"Composite1", V4L2_INPUT_TYPE_CAMERA},
                   {"Composite2", V4L2_INPUT_TYPE_CAMERA},
                   {"Composite3", V4L2_INPUT_TYPE_CAMERA},
                   {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
    node.controls.pop_back(); // no bridge sharpness
    node.standard = standard;
    node.height = fullHeight(standard);
    return node;
}

FakeNode FakeNode::usbtv(v4l2_std_id standard)
{
    FakeNode node;
    node.driver = "usbtv";
    node.card = "usbtv";
    node.sysfsName = "usbtv";
    node.pixelFormats = {V4L2_PIX_FMT_YUYV};
    node.scaler = FakeScaler::FullFrame;
    node.parm = FakeParm::Missing;
    node.tvnorms = V4L2_STD_525_60 | V4L2_STD_PAL | V4L2_STD_SECAM;
    node.decoder = FakeDecoder::None;
    node.inputs = {{"Composite", V4L2_INPUT_TYPE_CAMERA}, {"S-Video", V4L2_INPUT_TYPE_CAMERA}};
    node.controls = {control(V4L2_CID_BRIGHTNESS, 0, 0x3ff, 1, 0x1c0), control(V4L2_CID_CONTRAST, 0, 0x3ff, 1, 0x1d0),
                     control(V4L2_CID_SATURATION, 0, 0x3ff, 1, 0x200), control(V4L2_CID_HUE, -0xdff, 0xdff, 1, 0),
                     control(V4L2_CID_SHARPNESS, 0, 0xff, 1, 0x60)};
    node.standard = standard;
    node.height = fullHeight(standard);
    return node;
}

FakeNode FakeNode::webcam()
{
    FakeNode node;
    node.path = QStringLiteral("/dev/video2");
    node.driver = "uvcvideo";
    node.card = "HD Webcam C270";
    node.sysfsName = node.card;
    node.bus = "usb-0000:00:14.0-3";
    node.pixelFormats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV};
    node.scaler = FakeScaler::Listed;
    node.discreteSizes = {{640, 480}, {320, 240}};
    node.intervals = {{1, 30}, {1, 15}};
    node.parm = FakeParm::Settable;
    node.timePerFrameValue = {1, 30};
    node.tvnorms = 0;
    node.decoder = FakeDecoder::None;
    node.inputs = {{"Camera 1", V4L2_INPUT_TYPE_CAMERA}};
    node.pixelFormat = V4L2_PIX_FMT_YUYV;
    node.width = 640;
    node.height = 480;
    node.field = V4L2_FIELD_NONE;
    node.controls = {control(V4L2_CID_BRIGHTNESS, 0, 255, 1, 128), control(V4L2_CID_SHARPNESS, 0, 7, 1, 3)};
    return node;
}

void FakeV4l2Io::addNode(const FakeNode &node)
{
    std::lock_guard<std::mutex> guard(m_lock);
    State state;
    state.node = node;
    for (const v4l2_queryctrl &control : node.controls)
        state.node.values.emplace(control.id, control.default_value);
    m_nodes.push_back(std::move(state));
}

void FakeV4l2Io::unplug(const QString &path)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (State &state : m_nodes) {
            if (state.node.path == path)
                state.present = false;
        }
    }
    m_changed.notify_all();
}

FakeV4l2Io::State *FakeV4l2Io::findLocked(const QString &path)
{
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
        if (it->node.path == path)
            return &*it;
    }
    return nullptr;
}

const FakeV4l2Io::State *FakeV4l2Io::findLocked(const QString &path) const
{
    return const_cast<FakeV4l2Io *>(this)->findLocked(path);
}

FakeNode FakeV4l2Io::node(const QString &path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const State *state = findLocked(path);
    return state ? state->node : FakeNode();
}

void FakeV4l2Io::failIoctl(unsigned long request, int error, int times)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failures[request] = {error, times};
}

void FakeV4l2Io::setSignal(const QString &path, v4l2_std_id signal)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (State *state = findLocked(path)) {
        state->node.signal = signal;
        state->node.inputSignals.clear();
    }
}

void FakeV4l2Io::setSignal(const QString &path, v4l2_std_id signal, int input)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (State *state = findLocked(path))
        state->node.inputSignals[input] = signal;
}

void FakeV4l2Io::stall(const QString &path, int restarts)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (State *state = findLocked(path)) {
            const bool stalled = state->stall != 0;
            state->stall = restarts < 0 ? -1 : restarts;
            if (stalled && state->stall == 0)
                restartPaceLocked(*state); // the frames begin again from now
        }
    }
    m_changed.notify_all();
}

void FakeV4l2Io::restartPaceLocked(State &state)
{
    state.nextDue = std::chrono::steady_clock::now() + state.node.signalPeriod();
}

std::array<std::uint8_t, 4> FakeV4l2Io::autoColourLocked(const State &state) const
{
    const FakeNode &n = state.node;
    const bool uyvy = n.pixelFormat == V4L2_PIX_FMT_UYVY;
    const auto group = [uyvy](std::uint8_t y, std::uint8_t u, std::uint8_t v) {
        return uyvy ? std::array<std::uint8_t, 4>{u, y, v, y} : std::array<std::uint8_t, 4>{y, u, y, v};
    };
    const auto input = std::size_t(std::max(0, n.input));
    std::array<std::uint8_t, 4> colour =
        input < state.inputColours.size() ? state.inputColours[input] : group(16, 128, 128);
    if (n.tvnorms == 0)
        return colour; // a camera: no analogue signal to lose
    const v4l2_std_id source = n.signalAt(n.input);
    if (!source)
        return n.decoder == FakeDecoder::None ? group(41, 240, 110) : group(16, 128, 128);
    if (n.monochromeSources || decodedSystem(n.standard) != capture::colourSystemOf(source)) {
        // No carrier of the system the decoder looks for: the luma alone.
        colour[uyvy ? 0 : 1] = 128;
        colour[uyvy ? 2 : 3] = 128;
    }
    return colour;
}

int FakeV4l2Io::calls(unsigned long request) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_calls.find(request);
    return it == m_calls.end() ? 0 : it->second;
}

int FakeV4l2Io::opens() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_opens;
}

void FakeV4l2Io::adjustLocked(const State &state, v4l2_pix_format *pix) const
{
    const FakeNode &n = state.node;
    if (std::find(n.pixelFormats.begin(), n.pixelFormats.end(), pix->pixelformat) == n.pixelFormats.end())
        pix->pixelformat = n.pixelFormats.empty() ? n.pixelFormat : n.pixelFormats.front();
    const std::uint32_t full = FakeNode::fullHeight(n.standard);
    switch (n.scaler) {
    case FakeScaler::Listed:
        if (n.stepwise) {
            const v4l2_frmsize_stepwise &range = *n.stepwise;
            const auto snap = [](std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum,
                                 std::uint32_t step) {
                value = std::clamp(value, minimum, maximum);
                return step > 1 ? minimum + (value - minimum) / step * step : value;
            };
            pix->width = snap(pix->width, range.min_width, range.max_width, n.continuousSizes ? 1 : range.step_width);
            pix->height =
                snap(pix->height, range.min_height, range.max_height, n.continuousSizes ? 1 : range.step_height);
        } else if (!n.discreteSizes.empty()) {
            const auto wanted = std::make_pair(pix->width, pix->height);
            const bool listed =
                std::find(n.discreteSizes.begin(), n.discreteSizes.end(), wanted) != n.discreteSizes.end();
            const bool refused =
                std::find(n.refusedSizes.begin(), n.refusedSizes.end(), wanted) != n.refusedSizes.end();
            if (!listed || refused) {
                pix->width = n.discreteSizes.front().first;
                pix->height = n.discreteSizes.front().second;
            }
        } else {
            pix->width = n.width;
            pix->height = n.height;
        }
        break;
    case FakeScaler::Em28xx:
        pix->width = throughScaler(clampEven(pix->width, 48, 720), 720);
        pix->height = throughScaler(clampEven(pix->height, 32, full), full);
        break;
    case FakeScaler::Stk1160:
        pix->width = decimated(pix->width, 720);
        pix->height = decimated(pix->height, full);
        break;
    case FakeScaler::FullFrame:
        pix->width = 720;
        pix->height = full;
        break;
    }
}

void FakeV4l2Io::describeLocked(const State &state, v4l2_pix_format *pix) const
{
    const v4l2_pix_format chosen = *pix;
    std::memset(pix, 0, sizeof(*pix));
    pix->width = chosen.width;
    pix->height = chosen.height;
    pix->pixelformat = chosen.pixelformat;
    pix->field = state.node.field;
    pix->bytesperline = bytesPerLine(chosen.pixelformat, chosen.width, state.node.rowPadding);
    pix->sizeimage = sizeImage(chosen.pixelformat, chosen.width, chosen.height, state.node.rowPadding);
}

bool FakeV4l2Io::fillLocked(State &state, const std::vector<std::uint8_t> *data, std::uint32_t flags,
                            std::optional<std::uint32_t> bytesUsed, std::optional<std::chrono::nanoseconds> time)
{
    if (!state.streaming || state.stall != 0)
        return false;
    // The signal goes on whether or not a buffer is free: each frame is a
    // frame period after the one before it.
    if (state.frames == 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        state.firstTime = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
    const std::chrono::nanoseconds stamp = time.value_or(state.firstTime + state.node.framePeriod() * state.frames);
    ++state.frames;
    // em28xx, stk1160 and usbtv drop a frame that finds no buffer queued, and
    // do not count it.
    if (state.queued.empty())
        return false;
    const int index = state.queued.front();
    state.queued.pop_front();
    std::vector<std::uint8_t> &buffer = state.buffers[std::size_t(index)];
    std::uint32_t used = std::uint32_t(buffer.size());
    if (data) {
        std::copy_n(data->begin(), std::min(data->size(), buffer.size()), buffer.begin());
        used = std::uint32_t(std::min(data->size(), buffer.size()));
    } else {
        const std::array<std::uint8_t, 4> colour = autoColourLocked(state);
        for (std::size_t i = 0; i + 4 <= buffer.size(); i += 4)
            std::copy(colour.begin(), colour.end(), buffer.begin() + std::ptrdiff_t(i));
        const FakeNode &n = state.node;
        if (n.sourceNoise && (n.tvnorms == 0 || n.signalAt(n.input))) {
            // A few levels up and down, the same for every frame: enough to
            // tell a picture from the flat output of a decoder without a signal.
            const std::size_t luma = n.pixelFormat == V4L2_PIX_FMT_UYVY ? 1 : 0;
            for (std::size_t i = luma; i < buffer.size(); i += 2)
                buffer[i] = std::uint8_t(std::clamp(int(buffer[i]) + int(std::uint32_t(i * 2654435761u) >> 29) - 4, 16, 235));
        }
    }
    // The kernel hands out the stamp in whole microseconds.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stamp);
    const timeval stamped{seconds.count(),
                          std::chrono::duration_cast<std::chrono::microseconds>(stamp - seconds).count()};
    state.done.push_back({index, bytesUsed ? *bytesUsed : used, flags, stamped, state.sequence++});
    return true;
}

bool FakeV4l2Io::deliver(const QString &path, const std::vector<std::uint8_t> &data, std::uint32_t flags,
                         std::optional<std::uint32_t> bytesUsed)
{
    bool delivered = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        State *state = findLocked(path);
        delivered = state && state->present && fillLocked(*state, &data, flags, bytesUsed);
    }
    m_changed.notify_all();
    return delivered;
}

void FakeV4l2Io::setAutoFrames(const QString &path, bool on, std::vector<std::array<std::uint8_t, 4>> inputColours,
                               int frameMs)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (State *state = findLocked(path)) {
            state->autoFrames = on;
            state->inputColours = inputColours;
            state->frameMs = frameMs;
            state->pace = FakePace::Fast;
        }
    }
    m_changed.notify_all();
}

void FakeV4l2Io::setAutoFrames(const QString &path, bool on, std::vector<std::array<std::uint8_t, 4>> inputColours,
                               FakePace pace)
{
    if (pace == FakePace::Fast) {
        setAutoFrames(path, on, std::move(inputColours));
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (State *state = findLocked(path)) {
            state->autoFrames = on;
            state->inputColours = inputColours;
            state->pace = pace;
            restartPaceLocked(*state);
        }
    }
    m_changed.notify_all();
}

int FakeV4l2Io::openDescriptors() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_descriptors.size());
}

int FakeV4l2Io::mappedBuffers() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mapped;
}

bool FakeV4l2Io::isStreaming(const QString &path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const State *state = findLocked(path);
    return state && state->streaming;
}

int FakeV4l2Io::queuedBuffers(const QString &path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const State *state = findLocked(path);
    return state ? int(state->queued.size()) : 0;
}

std::vector<QString> FakeV4l2Io::listDevices()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<QString> paths;
    for (const State &state : m_nodes) {
        if (state.present)
            paths.push_back(state.node.path);
    }
    return paths;
}

bool FakeV4l2Io::identify(const QString &path, V4l2NodeIdentity *identity)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const State *state = findLocked(path);
    if (!state || !state->present || state->node.sysfsName.empty())
        return false;
    identity->driver = QString::fromStdString(state->node.driver);
    identity->name = QString::fromStdString(state->node.sysfsName);
    return true;
}

int FakeV4l2Io::open(const QString &path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const State *state = findLocked(path);
    if (!state || !state->present)
        return -ENOENT;
    if (state->node.openError)
        return -state->node.openError;
    ++m_opens;
    const int fd = m_nextDescriptor++;
    m_descriptors[fd] = std::size_t(state - m_nodes.data());
    return fd;
}

void FakeV4l2Io::close(int fd)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_descriptors.erase(fd);
}

FakeV4l2Io::State *FakeV4l2Io::stateOfLocked(int fd)
{
    const auto it = m_descriptors.find(fd);
    return it == m_descriptors.end() ? nullptr : &m_nodes[it->second];
}

int FakeV4l2Io::ioctl(int fd, unsigned long request, void *argument)
{
    std::lock_guard<std::mutex> guard(m_lock);
    State *state = stateOfLocked(fd);
    if (!state)
        return -EBADF;
    if (!state->present)
        return -ENODEV;
    ++m_calls[request];
    const auto failure = m_failures.find(request);
    if (failure != m_failures.end() && failure->second.second != 0) {
        const int error = failure->second.first;
        if (--failure->second.second == 0)
            m_failures.erase(failure);
        return -error;
    }
    if (!state->node.v4l2)
        return -ENOTTY;
    return ioctlLocked(*state, request, argument);
}

int FakeV4l2Io::ioctlLocked(State &state, unsigned long request, void *argument)
{
    FakeNode &n = state.node;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(argument);
        std::memset(cap, 0, sizeof(*cap));
        copyField(cap->driver, n.driver);
        copyField(cap->card, n.card);
        copyField(cap->bus_info, n.bus);
        cap->device_caps = n.deviceCaps;
        cap->capabilities = n.deviceCaps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto *desc = static_cast<v4l2_fmtdesc *>(argument);
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= n.pixelFormats.size())
            return -EINVAL;
        desc->pixelformat = n.pixelFormats[desc->index];
        copyField(desc->description, "format");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *size = static_cast<v4l2_frmsizeenum *>(argument);
        if (n.scaler == FakeScaler::Stk1160 || n.scaler == FakeScaler::FullFrame)
            return -ENOTTY;
        if (std::find(n.pixelFormats.begin(), n.pixelFormats.end(), size->pixel_format) == n.pixelFormats.end())
            return -EINVAL;
        if (n.scaler == FakeScaler::Em28xx) {
            // One range up to the current standard's full frame, down to the
            // scaler's smallest factor.
            if (size->index > 0)
                return -EINVAL;
            const std::uint32_t full = FakeNode::fullHeight(n.standard);
            size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
            size->stepwise.min_width = std::max<std::uint32_t>(48, (720u << 12) / (0x3fff + 4096));
            size->stepwise.min_height = std::max<std::uint32_t>(38, (full << 12) / (0x3fff + 4096));
            size->stepwise.max_width = 720;
            size->stepwise.max_height = full;
            size->stepwise.step_width = 1;
            size->stepwise.step_height = 1;
            return 0;
        }
        if (!n.discreteSizes.empty()) {
            if (size->index >= n.discreteSizes.size())
                return -EINVAL;
            size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            size->discrete.width = n.discreteSizes[size->index].first;
            size->discrete.height = n.discreteSizes[size->index].second;
            return 0;
        }
        if (!n.stepwise)
            return -ENOTTY;
        if (size->index > 0)
            return -EINVAL;
        size->type = n.continuousSizes ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
        size->stepwise = *n.stepwise;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto *interval = static_cast<v4l2_frmivalenum *>(argument);
        if (!n.intervals.empty()) {
            if (interval->index >= n.intervals.size())
                return -EINVAL;
            interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            interval->discrete = n.intervals[interval->index];
            return 0;
        }
        if (!n.intervalRange)
            return -ENOTTY;
        if (interval->index > 0)
            return -EINVAL;
        interval->type = V4L2_FRMIVAL_TYPE_STEPWISE;
        interval->stepwise = *n.intervalRange;
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto *format = static_cast<v4l2_format *>(argument);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (request == VIDIOC_G_FMT) {
            format->fmt.pix.width = n.width;
            format->fmt.pix.height = n.height;
            format->fmt.pix.pixelformat = n.pixelFormat;
        } else {
            if (request == VIDIOC_S_FMT && !state.buffers.empty())
                return -EBUSY;
            adjustLocked(state, &format->fmt.pix);
            if (request == VIDIOC_S_FMT) {
                n.width = format->fmt.pix.width;
                n.height = format->fmt.pix.height;
                n.pixelFormat = format->fmt.pix.pixelformat;
            }
        }
        describeLocked(state, &format->fmt.pix);
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto *parm = static_cast<v4l2_streamparm *>(argument);
        if (n.parm == FakeParm::Missing || (request == VIDIOC_S_PARM && n.parm == FakeParm::FromStandard))
            return -ENOTTY;
        if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (request == VIDIOC_S_PARM)
            n.timePerFrameValue = parm->parm.capture.timeperframe;
        std::memset(&parm->parm, 0, sizeof(parm->parm));
        parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm->parm.capture.timeperframe = n.parm == FakeParm::Settable ? n.timePerFrameValue
            : is525(n.standard)                                        ? v4l2_fract{1001, 30000}
                                                                       : v4l2_fract{1, 25};
        return 0;
    }
    case VIDIOC_ENUMSTD: {
        auto *standard = static_cast<v4l2_standard *>(argument);
        if (n.tvnorms == 0)
            return -ENODATA;
        const auto list = FakeNode::enumerateStandards(n.tvnorms);
        if (standard->index >= list.size())
            return -EINVAL;
        standard->id = list[standard->index].first;
        copyField(standard->name, list[standard->index].second);
        return 0;
    }
    case VIDIOC_G_STD:
        if (n.tvnorms == 0)
            return -ENODATA;
        *static_cast<v4l2_std_id *>(argument) = n.standard;
        return 0;
    case VIDIOC_QUERYSTD: {
        // As Linux 6.1 answers. v4l_querystd() (v4l2-ioctl.c) starts from the
        // node's tvnorms and calls the driver; em28xx's and stk1160's
        // vidioc_querystd() hand it to the decoder and return 0, streaming or
        // not (they refuse S_STD and S_FMT while streaming, not this).
        // saa711x_querystd(): V4L2_STD_UNKNOWN (0) without horizontal and
        // vertical lock (status byte 2), else those tvnorms of the line count;
        // only a saa7115 narrows them to the colour system. tvp5150_querystd():
        // V4L2_STD_UNKNOWN without its three locks, else tvp5150_read_std()'s
        // standards of the system found, not narrowed to tvnorms. usbtv has no
        // vidioc_querystd and em28xx disables it on its webcams: the video
        // core answers ENOTTY. The decoder sees the current input.
        if (n.tvnorms == 0 || n.decoder == FakeDecoder::None)
            return -ENOTTY;
        auto *detected = static_cast<v4l2_std_id *>(argument);
        const v4l2_std_id source = n.signalAt(n.input);
        if (source == 0)
            *detected = V4L2_STD_UNKNOWN;
        else if (n.decoder == FakeDecoder::LinesOnly)
            *detected = n.tvnorms & (is525(source) ? V4L2_STD_525_60 : V4L2_STD_625_50);
        else
            *detected = n.monochromeSources ? V4L2_STD_UNKNOWN : tvp5150Reading(source);
        return 0;
    }
    case VIDIOC_S_STD: {
        if (n.tvnorms == 0)
            return -ENODATA;
        const v4l2_std_id norm = *static_cast<v4l2_std_id *>(argument) & n.tvnorms;
        if (norm == 0)
            return -EINVAL;
        if (norm == n.standard)
            return 0;
        if (!state.buffers.empty())
            return -EBUSY;
        n.standard = norm;
        ++n.standardChanges;
        // The picture goes back to the standard's full frame.
        n.width = 720;
        n.height = FakeNode::fullHeight(norm);
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto *input = static_cast<v4l2_input *>(argument);
        if (input->index >= n.inputs.size())
            return -EINVAL;
        copyField(input->name, n.inputs[input->index].name);
        input->type = n.inputs[input->index].type;
        return 0;
    }
    case VIDIOC_G_INPUT: *static_cast<int *>(argument) = n.input; return 0;
    case VIDIOC_S_INPUT: {
        const int index = *static_cast<int *>(argument);
        if (index < 0 || std::size_t(index) >= n.inputs.size())
            return -EINVAL;
        n.input = index;
        return 0;
    }
    case VIDIOC_QUERYCTRL: {
        auto *query = static_cast<v4l2_queryctrl *>(argument);
        for (const v4l2_queryctrl &control : n.controls) {
            if (control.id == query->id) {
                *query = control;
                return 0;
            }
        }
        return -EINVAL;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
        auto *control = static_cast<v4l2_control *>(argument);
        const auto it = n.values.find(control->id);
        if (it == n.values.end())
            return -EINVAL;
        if (request == VIDIOC_S_CTRL)
            it->second = control->value;
        else
            control->value = it->second;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto *request = static_cast<v4l2_requestbuffers *>(argument);
        if (request->memory != V4L2_MEMORY_MMAP)
            return -EINVAL;
        if (state.streaming)
            return -EBUSY;
        state.buffers.clear();
        state.queued.clear();
        state.done.clear();
        request->count = std::min<std::uint32_t>(request->count, 8);
        for (std::uint32_t i = 0; i < request->count; ++i)
            state.buffers.emplace_back(sizeImage(n.pixelFormat, n.width, n.height, n.rowPadding), std::uint8_t(0));
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(argument);
        if (buffer->index >= state.buffers.size())
            return -EINVAL;
        const int index = int(buffer->index);
        if (request == VIDIOC_QBUF) {
            const bool busy = std::find(state.queued.begin(), state.queued.end(), index) != state.queued.end()
                || std::any_of(state.done.begin(), state.done.end(),
                               [index](const Done &d) { return d.index == index; });
            if (busy)
                return -EINVAL;
            state.queued.push_back(index);
            m_changed.notify_all();
        }
        buffer->length = std::uint32_t(state.buffers[buffer->index].size());
        buffer->m.offset = std::uint32_t(BufferOffsetStep * index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(argument);
        if (!state.streaming)
            return -EINVAL;
        if (state.done.empty())
            return -EAGAIN;
        const Done done = state.done.front();
        state.done.pop_front();
        buffer->index = std::uint32_t(done.index);
        buffer->bytesused = done.bytesUsed;
        buffer->flags = done.flags | n.timestampClock;
        buffer->length = std::uint32_t(state.buffers[std::size_t(done.index)].size());
        buffer->sequence = done.sequence;
        buffer->timestamp = done.timestamp;
        buffer->field = n.field;
        return 0;
    }
    case VIDIOC_STREAMON:
        if (state.buffers.empty())
            return -EINVAL;
        if (!state.streaming) {
            if (state.stall > 0)
                --state.stall; // the STREAMON that brings it to 0 streams
            // Each driver starts counting again when streaming starts.
            state.sequence = 0;
            state.frames = 0;
            restartPaceLocked(state);
        }
        state.streaming = true;
        return 0;
    case VIDIOC_STREAMOFF:
        state.streaming = false;
        state.queued.clear();
        state.done.clear();
        return 0;
    default: return -ENOTTY;
    }
}

void *FakeV4l2Io::mmap(int fd, std::size_t length, long offset, int *error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    State *state = stateOfLocked(fd);
    if (!state || !state->present) {
        *error = state ? ENODEV : EBADF;
        return nullptr;
    }
    const long index = offset / BufferOffsetStep;
    if (offset % BufferOffsetStep || index < 0 || std::size_t(index) >= state->buffers.size()
        || length > state->buffers[std::size_t(index)].size()) {
        *error = EINVAL;
        return nullptr;
    }
    ++m_mapped;
    return state->buffers[std::size_t(index)].data();
}

void FakeV4l2Io::munmap(void *address, std::size_t)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (address)
        --m_mapped;
}

int FakeV4l2Io::pollCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_polls;
}

bool FakeV4l2Io::waitForPolls(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_polled.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, count] { return m_polls >= count; });
}

int FakeV4l2Io::poll(int fd, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_polls;
    m_polled.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        State *state = stateOfLocked(fd);
        if (!state)
            return -EBADF;
        if (!state->present || !state->done.empty())
            return 1; // ready: a frame, or the error of a gone device
        const bool autoFrames = state->autoFrames && state->streaming && state->stall == 0;
        if (autoFrames && state->pace == FakePace::Signal) {
            // The signal's frames that are whole by now, in turn; each takes
            // a queued buffer or is lost.
            const auto now = std::chrono::steady_clock::now();
            if (state->nextDue <= now) {
                bool filled = false;
                while (state->nextDue <= now) {
                    filled = fillLocked(*state, nullptr, 0, std::nullopt, monotonic(state->nextDue)) || filled;
                    state->nextDue += state->node.signalPeriod();
                }
                if (filled)
                    return 1;
            } else {
                m_changed.wait_until(lock, std::min(deadline, state->nextDue));
            }
        } else if (autoFrames && !state->queued.empty()) {
            // The next frame comes one frame time after the last.
            const auto frameTime =
                std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(state->frameMs));
            if (m_changed.wait_until(lock, frameTime) == std::cv_status::timeout) {
                state = stateOfLocked(fd);
                if (state && state->present && state->autoFrames && fillLocked(*state, nullptr, 0, std::nullopt))
                    return 1;
            }
        } else if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return 0;
    }
}
