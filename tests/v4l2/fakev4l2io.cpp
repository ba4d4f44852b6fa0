/*
 * Plays a set of V4L2 capture devices in memory, so that capture code can run without hardware and
 * tests can steer what it sees. An opened descriptor leads to a node, and ioctl() screens each
 * request for a bad descriptor, an unplugged device and an ordered failure before ioctlLocked()
 * answers it from the node's data. A capturing caller requests buffers, maps and queues them and
 * starts the stream; fillLocked() then moves each filled buffer from the queued list to the done
 * list, and VIDIOC_DQBUF hands it back. Frames come from a test through deliver(), or from poll()
 * itself when automatic frames are on. One mutex guards all state: methods ending in Locked expect
 * it to be held, and m_changed wakes a sleeping poll().
 */
#include "fakev4l2io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Distance between the map offsets of neighbouring buffers. The offset serves as a token for the
// index and not as a position in memory, so a buffer may be larger than this step.
constexpr long BufferOffsetStep = 0x100000;

// Copies at most N − 1 bytes into a field cleared beforehand, so the text stays zero-terminated
// even when cut: 40 characters in a 32-byte field leave 31.
template <std::size_t N>
void copyField(__u8 (&field)[N], const std::string &text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

// These formats store a full-size brightness plane first and the colour at half height after it,
// so their line and image sizes follow other rules than packed formats.
bool isPlanar(std::uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_YUV420 || fourcc == V4L2_PIX_FMT_YVU420;
}

// Any packed format not listed counts as two bytes per pixel.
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
    default: return 2;
    }
}

} // namespace

// Builds the answer to VIDIOC_QUERYCTRL for an integer control. Fields not set here, such as the
// name, stay zero.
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

std::vector<v4l2_queryctrl> FakeNode::defaultControls()
{
    // As a saa711x decoder behind em28xx reports them; no sharpness.
    return {control(V4L2_CID_BRIGHTNESS, 0, 255, 1, 128), control(V4L2_CID_CONTRAST, 0, 127, 1, 64),
            control(V4L2_CID_SATURATION, 0, 127, 1, 64), control(V4L2_CID_HUE, -128, 127, 1, 0)};
}

void FakeV4l2Io::addNode(const FakeNode &node)
{
    std::lock_guard<std::mutex> guard(m_lock);
    State state;
    state.node = node;
    // emplace() does not overwrite, so a value the test has already put into the node wins over
    // the control's default.
    for (const v4l2_queryctrl &control : node.controls)
        state.node.values.emplace(control.id, control.default_value);
    m_nodes.push_back(std::move(state));
}

// The entry stays in the list and is just marked as gone. Descriptors opened earlier still resolve
// to it and get ENODEV, as with a device pulled out while in use.
void FakeV4l2Io::unplug(const QString &path)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (State &state : m_nodes) {
            if (state.node.path == path)
                state.present = false;
        }
    }
    // Wakes a sleeping poll(), which then reports the gone device at once. The lock is released
    // first so that the woken thread can take it.
    m_changed.notify_all();
}

// Searches from the newest entry back. A device added again under the path of an unplugged one is
// thus found first, while old descriptors remain tied to the old entry.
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

// Hands out a snapshot taken under the lock, through which a test can see what the caller has set.
// An unknown path gives a default node.
FakeNode FakeV4l2Io::node(const QString &path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const State *state = findLocked(path);
    return state ? state->node : FakeNode();
}

// Makes the next calls of this request fail with the given positive errno, on whichever node they
// arrive. With times = 2 two calls fail and the third works; 0 means no failure, and a negative
// count keeps failing until it is replaced. A second call for the same request replaces the first.
void FakeV4l2Io::failIoctl(unsigned long request, int error, int times)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failures[request] = {error, times};
}

std::uint32_t FakeV4l2Io::bytesPerLineLocked(const State &state) const
{
    const FakeNode &n = state.node;
    if (isPlanar(n.pixelFormat))
        return n.width + n.rowPadding;
    // Two pixels share four bytes, so an odd width is rounded up to a whole pair: 721 pixels take
    // 361 × 4 = 1444 bytes, plus the padding.
    if (n.pixelFormat == V4L2_PIX_FMT_YUYV || n.pixelFormat == V4L2_PIX_FMT_UYVY)
        return (n.width + 1) / 2 * 4 + n.rowPadding;
    return n.width * bytesPerPixel(n.pixelFormat) + n.rowPadding;
}

// A planar picture adds half as many colour rows, rounded up, to its brightness rows. 720×576
// without padding gives 720 × 576 + 720 × 288 = 622080 bytes.
std::uint32_t FakeV4l2Io::sizeImageLocked(const State &state) const
{
    const std::uint32_t line = bytesPerLineLocked(state);
    if (isPlanar(state.node.pixelFormat))
        return line * state.node.height + line * ((state.node.height + 1) / 2);
    return line * state.node.height;
}

// Fills the buffer that was queued first and moves it to the done list. Returns false, changing
// nothing, when the stream is off or no buffer is queued. Without data it paints the current
// input's colour. The caller has to notify m_changed if another thread may be waiting.
bool FakeV4l2Io::fillLocked(State &state, const std::vector<std::uint8_t> *data, std::uint32_t flags,
                            std::optional<std::uint32_t> bytesUsed)
{
    if (!state.streaming || state.queued.empty())
        return false;
    const int index = state.queued.front();
    state.queued.pop_front();
    std::vector<std::uint8_t> &buffer = state.buffers[std::size_t(index)];
    std::uint32_t used = std::uint32_t(buffer.size());
    if (data) {
        // Longer data is cut to the buffer's size; shorter data leaves the rest of the buffer as
        // it was.
        std::copy_n(data->begin(), std::min(data->size(), buffer.size()), buffer.begin());
        used = std::uint32_t(std::min(data->size(), buffer.size()));
    } else {
        const auto input = std::size_t(std::max(0, state.node.input));
        // An input without a colour of its own gets the fixed fallback pattern.
        const std::array<std::uint8_t, 4> colour =
            input < state.inputColours.size() ? state.inputColours[input] : std::array<std::uint8_t, 4>{16, 128, 16, 128};
        // Stops before an incomplete group at the end, so nothing is written past the buffer: of
        // 10 bytes, 8 are painted.
        for (std::size_t i = 0; i + 4 <= buffer.size(); i += 4)
            std::copy(colour.begin(), colour.end(), buffer.begin() + std::ptrdiff_t(i));
    }
    // A given bytesUsed replaces the real count, so a test can report a length that differs from
    // what was written.
    state.done.push_back({index, bytesUsed ? *bytesUsed : used, flags});
    return true;
}

// Hands one frame to the node as a driver would. False means that the node is unknown, unplugged,
// not streaming or has no queued buffer, and the frame is then dropped.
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

// Switches on frames that poll() makes by itself, one every frameMs. Entry i of inputColours is
// the four-byte pattern repeated over the picture for input i, which lets a test tell the inputs
// apart. An unknown path is ignored.
void FakeV4l2Io::setAutoFrames(const QString &path, bool on, std::vector<std::array<std::uint8_t, 4>> inputColours,
                               int frameMs)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (State *state = findLocked(path)) {
            state->autoFrames = on;
            state->inputColours = inputColours;
            state->frameMs = frameMs;
        }
    }
    m_changed.notify_all();
}

// Counts descriptors not yet closed, including those of unplugged nodes, so a test can spot a
// leak.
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

// Counts the buffers waiting to be filled; finished ones not yet dequeued are left out.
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

int FakeV4l2Io::open(const QString &path)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const State *state = findLocked(path);
    if (!state || !state->present)
        return -ENOENT;
    // openError holds a positive errno; like the other calls here, open() reports it negated.
    if (state->node.openError)
        return -state->node.openError;
    // Numbers are not handed out twice, so a descriptor used after close() gets EBADF and cannot
    // reach a device opened later.
    const int fd = m_nextDescriptor++;
    // Stores the index and not the pointer, because adding a node can move the entries in memory.
    m_descriptors[fd] = std::size_t(state - m_nodes.data());
    return fd;
}

// Forgets the descriptor and nothing more. The node keeps its buffers and streaming state, so the
// caller must stop the stream and release the buffers itself.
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

// The order of the checks matters: a gone device answers ENODEV without using up an ordered
// failure, and an ordered failure also reaches nodes that are not V4L2 devices.
int FakeV4l2Io::ioctl(int fd, unsigned long request, void *argument)
{
    std::lock_guard<std::mutex> guard(m_lock);
    State *state = stateOfLocked(fd);
    if (!state)
        return -EBADF;
    if (!state->present)
        return -ENODEV;
    const auto failure = m_failures.find(request);
    if (failure != m_failures.end() && failure->second.second != 0) {
        // Copied before the entry may be erased, which would invalidate the iterator.
        const int error = failure->second.first;
        if (--failure->second.second == 0)
            m_failures.erase(failure);
        return -error;
    }
    // The answer of a device file that does not know V4L2 requests at all.
    if (!state->node.v4l2)
        return -ENOTTY;
    return ioctlLocked(*state, request, argument);
}

// Answers one request with 0 or a negative errno. The type behind argument depends on the request,
// and settings are written to the node itself, so later requests and node() see them.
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
        // The extra flag tells the caller that device_caps is filled in and may be relied on.
        cap->capabilities = n.deviceCaps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto *desc = static_cast<v4l2_fmtdesc *>(argument);
        // EINVAL past the last entry is how V4L2 ends an enumeration; callers count the index up
        // until they get it.
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= n.pixelFormats.size())
            return -EINVAL;
        desc->pixelformat = n.pixelFormats[desc->index];
        copyField(desc->description, "format");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *size = static_cast<v4l2_frmsizeenum *>(argument);
        if (std::find(n.pixelFormats.begin(), n.pixelFormats.end(), size->pixel_format) == n.pixelFormats.end())
            return -EINVAL;
        // A discrete list takes precedence over a size range. With neither, the request fails with
        // ENOTTY, like a driver that does not implement it.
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
        // A range is one single entry, so index 1 already ends the enumeration.
        if (size->index > 0)
            return -EINVAL;
        size->type = n.continuousSizes ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
        size->stepwise = *n.stepwise;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto *interval = static_cast<v4l2_frmivalenum *>(argument);
        // The same intervals are given for whatever pixel format and size the caller asks about.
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
    case VIDIOC_S_FMT: {
        auto *format = static_cast<v4l2_format *>(argument);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (request == VIDIOC_S_FMT) {
            // Existing buffers were sized for the current format, so they must be released with a
            // count of 0 before it can change.
            if (!state.buffers.empty())
                return -EBUSY;
            // This refers to the caller's struct, which is cleared further down for the reply, so
            // the wishes have to be read before that.
            const v4l2_pix_format &want = format->fmt.pix;
            // An unsupported pixel format is no error: the current one stays, and the caller
            // learns of it from the reply.
            if (std::find(n.pixelFormats.begin(), n.pixelFormats.end(), want.pixelformat) != n.pixelFormats.end())
                n.pixelFormat = want.pixelformat;
            // Like most drivers: the nearest size it can do.
            if (n.stepwise) {
                n.width = std::clamp(want.width, n.stepwise->min_width, n.stepwise->max_width);
                n.height = std::clamp(want.height, n.stepwise->min_height, n.stepwise->max_height);
            } else if (!n.discreteSizes.empty()) {
                // The first listed size is the fallback, and an exact match in the loop replaces
                // it.
                n.width = n.discreteSizes.front().first;
                n.height = n.discreteSizes.front().second;
                for (const auto &size : n.discreteSizes) {
                    if (size.first == want.width && size.second == want.height) {
                        n.width = size.first;
                        n.height = size.second;
                    }
                }
            }
            // An analogue decoder cannot give more lines than its standard has.
            if ((n.standard & V4L2_STD_525_60) && n.height > 480)
                n.height = 480;
        }
        // Both requests answer with the format now in force, which may differ from the one asked
        // for.
        std::memset(&format->fmt.pix, 0, sizeof(format->fmt.pix));
        format->fmt.pix.width = n.width;
        format->fmt.pix.height = n.height;
        format->fmt.pix.pixelformat = n.pixelFormat;
        format->fmt.pix.field = V4L2_FIELD_INTERLACED;
        format->fmt.pix.bytesperline = bytesPerLineLocked(state);
        format->fmt.pix.sizeimage = sizeImageLocked(state);
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto *parm = static_cast<v4l2_streamparm *>(argument);
        if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        // Without frame rate support the wish is ignored and the call still succeeds; the reply
        // then shows the standard's own rate and no V4L2_CAP_TIMEPERFRAME.
        if (request == VIDIOC_S_PARM && n.timePerFrame)
            n.timePerFrameValue = parm->parm.capture.timeperframe;
        std::memset(&parm->parm, 0, sizeof(parm->parm));
        parm->parm.capture.capability = n.timePerFrame ? V4L2_CAP_TIMEPERFRAME : 0;
        // Time per frame in seconds: 1001/30000 is about 29.97 frames a second, 1/25 is 25.
        parm->parm.capture.timeperframe = n.timePerFrame ? n.timePerFrameValue
            : (n.standard & V4L2_STD_525_60) ? v4l2_fract{1001, 30000} : v4l2_fract{1, 25};
        return 0;
    }
    case VIDIOC_ENUMSTD: {
        auto *standard = static_cast<v4l2_standard *>(argument);
        // ENODATA says that the input has no video standards at all, as opposed to EINVAL for an
        // index past the end.
        if (n.standards.empty())
            return -ENODATA;
        if (standard->index >= n.standards.size())
            return -EINVAL;
        standard->id = n.standards[standard->index].first;
        copyField(standard->name, n.standards[standard->index].second);
        return 0;
    }
    case VIDIOC_G_STD:
        if (n.standards.empty())
            return -ENODATA;
        *static_cast<v4l2_std_id *>(argument) = n.standard;
        return 0;
    case VIDIOC_S_STD: {
        if (n.standards.empty())
            return -ENODATA;
        // A new standard changes the picture size, which existing buffers would no longer fit.
        if (!state.buffers.empty())
            return -EBUSY;
        const v4l2_std_id id = *static_cast<v4l2_std_id *>(argument);
        v4l2_std_id supported = 0;
        for (const auto &standard : n.standards)
            supported |= standard.first;
        if (!(id & supported))
            return -EINVAL;
        // A request may name several standards as bits. Those the node knows are kept, and the
        // call fails if none is left.
        n.standard = id & supported;
        // Counts every accepted call, even one that sets the same standard again.
        ++n.standardChanges;
        // em28xx resets the picture to the standard's full size.
        n.width = 720;
        n.height = (n.standard & V4L2_STD_525_60) ? 480 : 576;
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
    case VIDIOC_G_INPUT:
        *static_cast<int *>(argument) = n.input;
        return 0;
    case VIDIOC_S_INPUT: {
        const int index = *static_cast<int *>(argument);
        if (index < 0 || std::size_t(index) >= n.inputs.size())
            return -EINVAL;
        // Allowed while streaming; automatic frames take the new input's colour from the next one
        // on.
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
        // The value is stored as given, without a range check, so a test can read back exactly
        // what was sent.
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
        // This local name hides the ioctl number of the same name within the block.
        auto *request = static_cast<v4l2_requestbuffers *>(argument);
        if (request->memory != V4L2_MEMORY_MMAP)
            return -EINVAL;
        if (state.streaming)
            return -EBUSY;
        // Frees the old buffers, so addresses obtained from mmap() before must not be used any
        // more. A count of 0 thus releases everything.
        state.buffers.clear();
        state.queued.clear();
        state.done.clear();
        // The granted number is written back and the caller has to use it: a request for 20
        // buffers yields 8. Their size follows the format set at this moment.
        request->count = std::min<std::uint32_t>(request->count, 8);
        for (std::uint32_t i = 0; i < request->count; ++i)
            state.buffers.emplace_back(sizeImageLocked(state), std::uint8_t(0));
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(argument);
        if (buffer->index >= state.buffers.size())
            return -EINVAL;
        const int index = int(buffer->index);
        if (request == VIDIOC_QBUF) {
            // A buffer belongs to the driver from VIDIOC_QBUF until VIDIOC_DQBUF, so queueing it
            // again in between is refused.
            const bool busy = std::find(state.queued.begin(), state.queued.end(), index) != state.queued.end()
                || std::any_of(state.done.begin(), state.done.end(), [index](const Done &d) { return d.index == index; });
            if (busy)
                return -EINVAL;
            state.queued.push_back(index);
            // A poll() that makes automatic frames may be asleep for lack of a queued buffer.
            m_changed.notify_all();
        }
        buffer->length = std::uint32_t(state.buffers[buffer->index].size());
        // Buffer 2 gets offset 0x200000, which mmap() divides back into index 2.
        buffer->m.offset = std::uint32_t(BufferOffsetStep * index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(argument);
        if (!state.streaming)
            return -EINVAL;
        // Does not wait for a frame, like a device opened in non-blocking mode; callers use poll()
        // for that.
        if (state.done.empty())
            return -EAGAIN;
        const Done done = state.done.front();
        state.done.pop_front();
        buffer->index = std::uint32_t(done.index);
        buffer->bytesused = done.bytesUsed;
        buffer->flags = done.flags;
        buffer->length = std::uint32_t(state.buffers[std::size_t(done.index)].size());
        // Numbers the frames as they are dequeued. Stopping and starting the stream does not reset
        // it.
        buffer->sequence = state.sequence++;
        return 0;
    }
    case VIDIOC_STREAMON:
        if (state.buffers.empty())
            return -EINVAL;
        state.streaming = true;
        return 0;
    // Returns all buffers to the caller and drops frames not yet dequeued. The memory stays, so
    // mappings remain valid, but buffers must be queued again before the next frame.
    case VIDIOC_STREAMOFF:
        state.streaming = false;
        state.queued.clear();
        state.done.clear();
        return 0;
    default:
        return -ENOTTY;
    }
}

// Returns the address of the node's own buffer, so later frames appear there without a copy. On
// failure the result is null and *error holds a positive errno; on success *error is left alone.
void *FakeV4l2Io::mmap(int fd, std::size_t length, long offset, int *error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    State *state = stateOfLocked(fd);
    if (!state || !state->present) {
        *error = state ? ENODEV : EBADF;
        return nullptr;
    }
    const long index = offset / BufferOffsetStep;
    // The offset must be an exact multiple of the step and name an existing buffer. A length below
    // the buffer's size is accepted.
    if (offset % BufferOffsetStep || index < 0 || std::size_t(index) >= state->buffers.size()
        || length > state->buffers[std::size_t(index)].size()) {
        *error = EINVAL;
        return nullptr;
    }
    ++m_mapped;
    return state->buffers[std::size_t(index)].data();
}

// Nothing is freed, since VIDIOC_REQBUFS owns the memory; just the count goes down. A null address
// is skipped because a failed mmap() was not counted.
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

// Waits until the total number of poll() calls reaches count, or returns false after the timeout.
// With pollCount() at 3, waiting for 4 means that a new call has begun. As poll() holds the lock
// until it sleeps or returns, its first look at the state is over by then.
bool FakeV4l2Io::waitForPolls(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_polled.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, count] { return m_polls >= count; });
}

// Returns 1 when the caller should dequeue, 0 on timeout and a negative errno for an unknown
// descriptor.
int FakeV4l2Io::poll(int fd, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_polls;
    m_polled.notify_all();
    // One fixed deadline for the whole call, so that wake-ups without a frame do not lengthen the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looked up afresh in each round: waiting releases the lock, and meanwhile the descriptor
        // may be closed or the nodes moved.
        State *state = stateOfLocked(fd);
        if (!state)
            return -EBADF;
        if (!state->present || !state->done.empty())
            return 1; // ready: a frame, or the error of a gone device
        if (state->autoFrames && state->streaming && !state->queued.empty()) {
            // The next frame comes one frame time after the last.
            const auto frameTime = std::min(deadline, std::chrono::steady_clock::now()
                                                           + std::chrono::milliseconds(state->frameMs));
            // A timeout here means that the frame is due: with frameMs 40 and a timeout of 100 it
            // comes after 40 ms. An earlier wake-up means that something changed, and the loop
            // looks again.
            if (m_changed.wait_until(lock, frameTime) == std::cv_status::timeout) {
                state = stateOfLocked(fd);
                // Everything is checked again because the lock was free during the wait;
                // fillLocked() itself checks the stream and the queue.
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
