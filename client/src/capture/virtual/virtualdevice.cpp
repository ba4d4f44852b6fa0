#include "capture/virtual/virtualdevice.h"

#include "capture/frameconversion.h"

#include <linux/videodev2.h>

#include <algorithm>

namespace {

constexpr CaptureInterval pal{1, 25};
constexpr CaptureInterval ntsc{1001, 30000};

constexpr std::uint32_t black = 0xff000000u;
constexpr std::uint32_t blue = 0xff0000ffu;

std::error_code busy()
{
    return std::make_error_code(std::errc::device_or_resource_busy);
}

std::chrono::nanoseconds periodOf(CaptureInterval interval)
{
    return std::chrono::nanoseconds(std::uint64_t(interval.numerator) * 1000000000u / interval.denominator);
}

using capture::decodedSystem;

std::chrono::nanoseconds monotonicTime(std::chrono::steady_clock::time_point time)
{
    // libstdc++'s steady_clock reads CLOCK_MONOTONIC, the clock V4L2 stamps buffers with.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
}

} // namespace

std::vector<CaptureInput> VirtualDeviceConfig::defaultInputs()
{
    return {{QStringLiteral("Composite"), CaptureInputKind::Composite},
            {QStringLiteral("S-Video"), CaptureInputKind::SVideo}};
}

std::vector<CaptureStandard> VirtualDeviceConfig::defaultStandards()
{
    std::vector<CaptureStandard> standards;
    for (capture::ColourSystem system : capture::colourSystems())
        standards.push_back({capture::standardsOf(system), capture::nameOf(system), capture::linesOf(system)});
    return standards;
}

std::vector<CaptureMode> VirtualDeviceConfig::defaultModes()
{
    return {
        {V4L2_PIX_FMT_YUYV, 720, 576, pal},     {V4L2_PIX_FMT_YUYV, 720, 480, ntsc},
        {V4L2_PIX_FMT_YUYV, 640, 480, {1, 30}}, {V4L2_PIX_FMT_YUYV, 352, 288, pal},
        {V4L2_PIX_FMT_YUYV, 320, 240, {1, 30}},
    };
}

std::vector<CaptureControlRange> VirtualDeviceConfig::defaultControls()
{
    //       control                    min   max  step default
    return {{CaptureControl::Brightness, -128, 127, 1, 0},
            {CaptureControl::Contrast, 0, 200, 1, 100},
            {CaptureControl::Saturation, 0, 200, 1, 100},
            {CaptureControl::Hue, -180, 180, 1, 0},
            {CaptureControl::Sharpness, 0, 15, 1, 0}};
}

VirtualDevice::VirtualDevice(const VirtualDeviceConfig &config)
    : m_config(config)
    , m_timed(config.timed)
    , m_input(config.inputs.empty() ? -1 : std::clamp(config.initialInput, 0, int(config.inputs.size()) - 1))
{
    if (config.initialMode)
        m_mode = *config.initialMode;
    else if (!config.modes.empty())
        m_mode = config.modes.front();
    if (!config.standards.empty())
        m_standard = config.standards.front().id;
    for (const CaptureControlRange &range : config.controls)
        m_values.push_back(range.defaultValue);
    const capture::ColourSystem system =
        config.sourceSystem == capture::ColourSystem::Unknown ? capture::ColourSystem::Pal : config.sourceSystem;
    m_sources.assign(std::max<std::size_t>(1, config.inputs.size()), Source{system});
}

VirtualDevice::~VirtualDevice() = default;

QString VirtualDevice::name() const
{
    return m_config.name;
}

QString VirtualDevice::description() const
{
    return m_config.description;
}

bool VirtualDevice::isPresent() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_present;
}

std::error_code VirtualDevice::describe(CaptureDescription *description) const
{
    if (!isPresent())
        return CaptureError::DeviceGone;
    description->inputs = m_config.inputs;
    description->standards = m_config.standards;
    description->modes = m_config.modes;
    description->controls = m_config.controls;
    return {};
}

std::error_code VirtualDevice::currentMode(CaptureMode *mode) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    *mode = m_mode;
    return {};
}

std::error_code VirtualDevice::setMode(const CaptureMode &mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    const auto offered = std::find(m_config.modes.begin(), m_config.modes.end(), mode);
    if (offered == m_config.modes.end())
        return CaptureError::NotSupported;
    if (m_streaming)
        return busy();
    // The described record, so that 2/50 asked for reads back as the 1/25 offered.
    m_mode = *offered;
    m_baseDirty = true;
    return {};
}

std::error_code VirtualDevice::currentInput(int *index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    if (m_input < 0)
        return CaptureError::NotSupported;
    *index = m_input;
    return {};
}

std::error_code VirtualDevice::setInput(int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    if (index < 0 || std::size_t(index) >= m_config.inputs.size())
        return CaptureError::NotSupported;
    if (m_input != index) {
        m_input = index;
        m_baseDirty = true;
    }
    return {};
}

std::error_code VirtualDevice::currentStandard(std::uint64_t *id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    if (m_config.standards.empty())
        return CaptureError::NotSupported;
    *id = m_standard;
    return {};
}

std::error_code VirtualDevice::setStandard(std::uint64_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    const bool offered = std::any_of(m_config.standards.begin(), m_config.standards.end(),
                                     [id](const CaptureStandard &standard) { return standard.id == id; });
    if (!offered)
        return CaptureError::NotSupported;
    if (m_streaming && id != m_standard)
        return busy();
    m_standard = id;
    return {};
}

int VirtualDevice::controlIndex(CaptureControl control) const
{
    for (std::size_t i = 0; i < m_config.controls.size(); ++i) {
        if (m_config.controls[i].control == control)
            return int(i);
    }
    return -1;
}

std::error_code VirtualDevice::control(CaptureControl control, int *value) const
{
    const int index = controlIndex(control);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    if (index < 0)
        return CaptureError::NotSupported;
    *value = m_values[std::size_t(index)];
    return {};
}

std::error_code VirtualDevice::setControl(CaptureControl control, int value)
{
    const int index = controlIndex(control);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    if (index < 0)
        return CaptureError::NotSupported;
    const CaptureControlRange &range = m_config.controls[std::size_t(index)];
    if (value < range.minimum || value > range.maximum)
        return std::make_error_code(std::errc::invalid_argument);
    if (m_values[std::size_t(index)] != value) {
        m_values[std::size_t(index)] = value;
        m_baseDirty = true;
    }
    return {};
}

std::error_code VirtualDevice::start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    if (m_streaming)
        return busy();
    if (!capture::isConvertible(m_mode.pixelFormat))
        return CaptureError::NotSupported;
    if (m_stall > 0)
        --m_stall; // the start() that brings it to 0 streams
    m_streaming = true;
    m_interrupted = false;
    m_pushed = 0;
    m_sequence = 0;
    m_nextFrame = std::chrono::steady_clock::now();
    return {};
}

void VirtualDevice::stop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_streaming = false;
    m_pushed = 0;
    m_lengthLimit.reset();
    m_wake.notify_all();
    // The frame a waitFrame() in progress hands out must not outlive stop().
    m_idle.wait(lock, [this] { return m_waiting == 0; });
}

bool VirtualDevice::interlacedLocked() const
{
    // The standard-definition heights are two woven fields, as the grabber's decoder takes them.
    return m_mode.height == 576 || m_mode.height == 480;
}

const VirtualDevice::Source &VirtualDevice::sourceLocked() const
{
    return m_sources[std::size_t(std::max(0, m_input))];
}

VirtualDevice::Look VirtualDevice::lookLocked() const
{
    const Source &source = sourceLocked();
    if (!source.signal)
        return Look::Flat;
    // A device without standards shows its source as it is.
    if (m_config.standards.empty() || (source.colour && decodedSystem(m_standard) == source.system))
        return Look::Colour;
    return Look::Grey;
}

std::chrono::nanoseconds VirtualDevice::intervalLocked() const
{
    const Source &source = sourceLocked();
    if (source.signal && !m_config.standards.empty()) {
        // Told the wrong line count, the decoder follows the source's sync.
        const int lines = capture::linesOf(decodedSystem(m_standard));
        const int sourceLines = capture::linesOf(source.system);
        if (lines && lines != sourceLines)
            return periodOf(sourceLines == 525 ? ntsc : pal);
    }
    return periodOf(m_mode.interval.numerator && m_mode.interval.denominator ? m_mode.interval : pal);
}

std::error_code VirtualDevice::querySignal(std::uint64_t *standards) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    if (m_config.standards.empty() || m_config.decoder == VirtualDecoder::None)
        return CaptureError::NotSupported;
    const Source &source = sourceLocked();
    if (!source.signal)
        *standards = 0; // no lock
    else if (m_config.decoder == VirtualDecoder::LinesOnly || !source.colour)
        *standards = capture::linesOf(source.system) == 525 ? V4L2_STD_525_60 : V4L2_STD_625_50;
    else
        *standards = capture::standardsOf(source.system);
    return {};
}

std::error_code VirtualDevice::waitFrame(CaptureFrame *frame, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = timeout == NoTimeout ? Clock::time_point::max() : Clock::now() + timeout;
    ++m_waiting;
    std::error_code result;
    for (;;) {
        if (!m_present) {
            result = CaptureError::DeviceGone;
            break;
        }
        if (m_interrupted) {
            m_interrupted = false;
            result = CaptureError::Interrupted;
            break;
        }
        if (!m_streaming) {
            result = CaptureError::NotStreaming;
            break;
        }
        if (m_stall != 0) {
            // The stream is on, but no frame completes.
            if (Clock::now() >= deadline) {
                result = CaptureError::NoFrame;
                break;
            }
            m_wake.wait_until(lock, deadline);
            continue;
        }
        if (m_pushed > 0) {
            --m_pushed;
            break;
        }
        if (m_timed) {
            // A frame is there once its second field has been taken.
            const auto interval = intervalLocked();
            const auto now = std::chrono::steady_clock::now();
            if (now >= m_nextFrame + interval) {
                // Fell behind: the frames nobody took in time are lost, as a
                // grabber without a free buffer loses them; the newest whole
                // one comes, with no burst to catch up.
                m_nextFrame += (now - m_nextFrame) / interval * interval - interval;
                break;
            }
            if (now >= deadline) {
                result = CaptureError::NoFrame;
                break;
            }
            m_wake.wait_until(lock, std::min(m_nextFrame + interval, deadline));
        } else {
            // Pushed: a frame comes when a test pushes one, and the wait for
            // it has no time limit; a test's pace is not a lost signal.
            m_wake.wait(lock);
        }
    }

    if (!result) {
        // The frame that began at m_nextFrame; the next one begins a frame period later.
        const std::chrono::nanoseconds time = monotonicTime(m_nextFrame);
        const std::chrono::nanoseconds period = intervalLocked();
        m_nextFrame += period;
        renderFrameLocked(time);
        frame->data = m_native.data();
        frame->length = std::min(m_native.size(), m_lengthLimit.value_or(m_native.size()));
        m_lengthLimit.reset();
        frame->pixelFormat = m_mode.pixelFormat;
        frame->width = m_mode.width;
        frame->height = m_mode.height;
        frame->stride = capture::minimumStride(m_mode.pixelFormat, m_mode.width);
        // Stamped when it is whole, as the grabbers' drivers stamp a buffer
        // when it completes.
        frame->timestamp = time + period;
        frame->sequence = m_sequence++;
        // Labelled as em28xx labels its buffers: interlaced, in an order it
        // does not name (its top field is the older one, as here); the
        // layer above finds the order from the picture.
        frame->field = interlacedLocked() ? CaptureField::Interlaced : CaptureField::Progressive;
    }
    if (--m_waiting == 0)
        m_idle.notify_all();
    return result;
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
        if (!m_streaming || !m_present || m_stall != 0)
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
    }
    m_wake.notify_all();
}

void VirtualDevice::changeMode(const CaptureMode &mode)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_mode = mode;
    m_baseDirty = true;
}

void VirtualDevice::truncateNextFrame(std::size_t length)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_lengthLimit = length;
}

bool VirtualDevice::setSource(int input, capture::ColourSystem system)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (input < 0 || std::size_t(input) >= m_sources.size() || system == capture::ColourSystem::Unknown)
        return false;
    m_sources[std::size_t(input)].system = system;
    m_sources[std::size_t(input)].colour = true;
    return true;
}

bool VirtualDevice::setMonochromeSource(int input, int lines)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (input < 0 || std::size_t(input) >= m_sources.size() || (lines != 625 && lines != 525))
        return false;
    // The generic system of the line count stands for its timing.
    m_sources[std::size_t(input)].system = lines == 625 ? capture::ColourSystem::Pal : capture::ColourSystem::NtscM;
    m_sources[std::size_t(input)].colour = false;
    return true;
}

bool VirtualDevice::setSignal(int input, bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (input < 0 || std::size_t(input) >= m_sources.size())
        return false;
    m_sources[std::size_t(input)].signal = on;
    return true;
}

void VirtualDevice::stall(int restarts)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const bool stalled = m_stall != 0;
        m_stall = restarts < 0 ? -1 : restarts;
        if (m_stall != 0)
            m_pushed = 0; // lost with the stream
        else if (stalled)
            m_nextFrame = std::chrono::steady_clock::now(); // the signal comes back from now
    }
    m_wake.notify_all();
}

int VirtualDevice::currentInputIndex() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_input;
}

std::uint64_t VirtualDevice::framesProduced() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
}

std::uint32_t VirtualDevice::patternColour(CaptureInputKind input, int x, int y, int width, int height)
{
    return TestPatternPainter::patternColour(input, x, y, width, height);
}

CaptureInputKind VirtualDevice::shownInputLocked() const
{
    return m_input >= 0 ? m_config.inputs[std::size_t(m_input)].kind : CaptureInputKind::Composite;
}

void VirtualDevice::renderFrameLocked(std::chrono::nanoseconds time)
{
    const int width = m_mode.width;
    const int height = m_mode.height;
    const Look look = lookLocked();
    if (m_baseDirty && look != Look::Flat) {
        m_painter.paintBase(shownInputLocked(), width, height, m_config.controls, m_values);
        m_baseDirty = false;
    }
    const std::uint64_t number = m_frames++;
    const std::size_t length =
        capture::frameLength(m_mode.pixelFormat, width, height, capture::minimumStride(m_mode.pixelFormat, width));
    if (width <= 0 || length == 0) {
        m_native.clear();
        return;
    }
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const std::vector<std::uint32_t> *picture = &m_plain;
    if (look == Look::Flat) {
        m_plain.assign(pixels, m_config.decoder == VirtualDecoder::None ? blue : black);
    } else if (m_config.flashes && (time + intervalLocked() / 2) % std::chrono::seconds(1) < intervalLocked()) {
        // The flash that goes with the virtual sound's beep (sound::VirtualSound
        // from t0 = 0 beeps at each whole second of the monotonic clock): the
        // frame nearest it, which begins within half a frame of it.
        m_plain.assign(pixels, 0xffffffffu);
    } else {
        // The top field is taken first, the bottom one a field period later.
        const std::chrono::nanoseconds bottomTime = interlacedLocked() ? time + intervalLocked() / 2 : time;
        picture = &m_painter.paintFrame(number, time, bottomTime);
        if (look == Look::Grey) {
            // The luma alone (BT.601): R = G = B, no colour left to convert.
            m_plain.resize(pixels);
            for (std::size_t i = 0; i < pixels; ++i) {
                const std::uint32_t c = (*picture)[i];
                const std::uint32_t y =
                    (77 * ((c >> 16) & 0xff) + 150 * ((c >> 8) & 0xff) + 29 * (c & 0xff) + 128) >> 8;
                m_plain[i] = 0xff000000u | (y << 16) | (y << 8) | y;
            }
            picture = &m_plain;
        }
    }
    m_native.resize(length);
    // The 0xAARRGGBB words lie in memory as B, G, R, A: BGRA rows.
    capture::convertFromBgraTopDown(reinterpret_cast<const std::uint8_t *>(picture->data()), width, height,
                                    m_mode.pixelFormat, m_native.data());
}
