#include "v4l2fuzzdevice.h"

#include "capture/frameconversion.h"
#include "capture/v4l2/v4l2driver.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>

namespace fuzzv4l2 {

namespace {

// Aborts so that the fuzzer reports the input as a crash; `a` and `b` are printed as 0 when the
// message has no numbers to give.
[[noreturn]] void fail(const char *what, long long a = 0, long long b = 0)
{
    std::fprintf(stderr, "fuzz_v4l2device: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

// The errno values a device answers with; the first is what every call gets
// once the input is used up, and it ends every list.
constexpr int Errnos[] = {EINVAL, ENOTTY, ENODATA, EAGAIN, EIO,   ENODEV, EBUSY,  ENOMEM,
                          EINTR,  EPIPE,  ENOSPC,  ENOENT, ENXIO, EPERM,  EACCES, EBADF};
constexpr std::uint32_t ErrnoCount = sizeof(Errnos) / sizeof(Errnos[0]);
// With 16 errnos in the table, an outcome of 0 to 15 is a table index, 16 announces a second draw
// holding the errno itself, and 17 to 255 mean success.
constexpr std::uint32_t OtherErrno = ErrnoCount; // followed by the value
constexpr std::uint32_t Success = 255;           // so is every outcome above OtherErrno

// The inverse of the table lookup in outcome() and poll(): it turns a model's errno into the
// choice that brings it back, or OtherErrno when the table lacks it.
std::uint32_t errnoIndex(int error)
{
    const auto found = std::find(std::begin(Errnos), std::end(Errnos), error);
    return found == std::end(Errnos) ? OtherErrno : std::uint32_t(found - std::begin(Errnos));
}

/// One of `table` (the first once the input is used up), or any value of the type.
template <typename T> T plausible(Channel &channel, T value, std::initializer_list<T> table)
{
    using U = std::make_unsigned_t<T>;
    // A value missing from the table is found at end(), so its planned choice equals the table's
    // size, which is the escape to a free value. With {1, 1001, 0, 2}, a planned 30 gives choice 4
    // and then four bytes holding 30.
    const auto found = std::find(table.begin(), table.end(), value);
    const std::uint32_t choice = channel.pick(std::uint32_t(table.size()) + 1, std::uint32_t(found - table.begin()));
    if (choice < table.size())
        return table.begin()[choice];
    // The cast to the unsigned type keeps a negative value within its own width: a 32-bit -1 is
    // planned as 0xffffffff. Widened directly to 64 bits it would exceed the range, and
    // RecordingChannel::put() would abort.
    return T(U(channel.number(sizeof(T), std::uint64_t(U(value)))));
}

/// A fixed-size string field: its length (a full field has no terminator),
/// then its bytes; the rest is zero.
template <std::size_t N> void text(Channel &channel, unsigned char (&field)[N])
{
    // N + 1 choices, because both 0 and the full N are valid lengths.
    const std::size_t length = channel.pick(N + 1, std::uint32_t(strnlen(reinterpret_cast<char *>(field), N)));
    std::memset(field + length, 0, N - length);
    channel.bytes(field, length);
}

// The length is bounded by N since a full field has no terminator to stop at.
template <std::size_t N> QString textString(const unsigned char (&field)[N])
{
    return QString::fromUtf8(reinterpret_cast<const char *>(field),
                             int(strnlen(reinterpret_cast<const char *>(field), N)));
}

// Text longer than the field is cut at N bytes, and text of exactly N bytes leaves no terminator;
// text() and textString() both allow for that.
template <std::size_t N> void copyText(unsigned char (&field)[N], const QString &value)
{
    const QByteArray bytes = value.toUtf8().left(int(N));
    std::memset(field, 0, N);
    std::memcpy(field, bytes.constData(), std::size_t(bytes.size()));
}

// In these tables the first entry is what a used up input draws, so a size then comes out as 720 x
// 576. Order and length are part of the input layout: inserting an entry shifts what stored inputs
// select.
const std::initializer_list<std::uint32_t> Widths = {720, 704, 640, 352, 320, 176, 160, 48, 1, 0, 16384, 16385};
const std::initializer_list<std::uint32_t> Heights = {576, 480, 288, 240, 144, 120, 32, 1, 0, 16384, 16385};
const std::initializer_list<std::uint32_t> Steps = {1, 2, 4, 8, 16, 0};
const std::initializer_list<std::uint32_t> Fourccs = {
    V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_NV12,    V4L2_PIX_FMT_YUV420,
    V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_BGR24,  V4L2_PIX_FMT_RGB24,  V4L2_PIX_FMT_BGR32,   V4L2_PIX_FMT_XBGR32,
    V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_RGB32,  V4L2_PIX_FMT_XRGB32, V4L2_PIX_FMT_ARGB32,  V4L2_PIX_FMT_RGB555,
    V4L2_PIX_FMT_MJPEG,  V4L2_PIX_FMT_SRGGB8, V4L2_PIX_FMT_SBGGR8, V4L2_PIX_FMT_YUV411P, V4L2_PIX_FMT_GREY};
const std::initializer_list<v4l2_std_id> Standards = {
    V4L2_STD_PAL,    V4L2_STD_NTSC,   V4L2_STD_SECAM,   V4L2_STD_PAL_M,     V4L2_STD_PAL_N,
    V4L2_STD_PAL_Nc, V4L2_STD_PAL_60, V4L2_STD_NTSC_M,  V4L2_STD_NTSC_M_JP, V4L2_STD_525_60,
    V4L2_STD_625_50, V4L2_STD_PAL_BG, V4L2_STD_SECAM_L, V4L2_STD_ALL,       0};
const std::initializer_list<std::int32_t> ControlValues = {0,
                                                           255,
                                                           128,
                                                           64,
                                                           127,
                                                           -128,
                                                           15,
                                                           1,
                                                           -1,
                                                           0x3ff,
                                                           std::numeric_limits<std::int32_t>::min(),
                                                           std::numeric_limits<std::int32_t>::max()};

// The two halves are drawn separately, so zero numerators and zero denominators both come up. A
// used up input gives 1/25.
void fraction(Channel &channel, v4l2_fract *value)
{
    value->numerator = plausible<std::uint32_t>(channel, value->numerator, {1, 1001, 0, 2});
    value->denominator = plausible<std::uint32_t>(channel, value->denominator, {25, 30, 30000, 15, 50, 60, 0, 1});
}

void pixFormat(Channel &channel, v4l2_pix_format *pix)
{
    pix->width = plausible(channel, pix->width, Widths);
    pix->height = plausible(channel, pix->height, Heights);
    pix->pixelformat = plausible(channel, pix->pixelformat, Fourccs);
    // The line lengths offered next depend on the width just drawn, so the width has to come
    // first. For 720 they are 0, 1440, 2160, 2880, 720 and 1504.
    const std::uint32_t w = pix->width;
    pix->bytesperline = plausible<std::uint32_t>(channel, pix->bytesperline, {0, w * 2, w * 3, w * 4, w, w * 2 + 64});
}

} // namespace

// ---------------------------------------------------------------------------
// Channels

std::uint32_t InputChannel::pick(std::uint32_t count, std::uint32_t)
{
    // `count` must be at least 1, or count - 1 would wrap to the largest value. Integers are taken
    // from the end of the input, and a used up input gives 0.
    return m_input.ConsumeIntegralInRange<std::uint32_t>(0, count - 1);
}

std::uint64_t InputChannel::number(unsigned bytes, std::uint64_t)
{
    // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. Four bytes
    // give a maximum of 0xffffffff.
    const std::uint64_t maximum = bytes >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * bytes)) - 1;
    return m_input.ConsumeIntegralInRange<std::uint64_t>(0, maximum);
}

void InputChannel::bytes(unsigned char *field, std::size_t size)
{
    // ConsumeData() copies no more than the input still has, so the field is cleared first and a
    // short input leaves zeros at its end.
    std::memset(field, 0, size);
    m_input.ConsumeData(field, size);
}

// Stores `value` in the bytes ConsumeIntegralInRange() would read for 0 to `range`. A range of 255
// takes one byte, 4095 takes two, and 0 takes none. The provider reduces what it reads modulo
// range + 1, which leaves a value within the range unchanged.
void RecordingChannel::put(std::uint64_t range, std::uint64_t value)
{
    if (value > range)
        fail("recorded value out of range", (long long)value, (long long)range);
    // As many bytes as the range needs, the most significant read first.
    unsigned count = 0;
    // The test for 8 comes first so that the shift stays below 64 bits.
    while (count < 8 && (range >> (8 * count)) > 0)
        ++count;
    // With range 4095, the value 0x123 is stored as 0x01, then 0x23, in the order of reading.
    for (unsigned i = count; i > 0; --i)
        m_back.push_back(std::uint8_t(value >> (8 * (i - 1))));
}

std::uint32_t RecordingChannel::pick(std::uint32_t count, std::uint32_t value)
{
    // A planned value of `count` or more aborts in put(), since no input could make the input
    // channel return it.
    put(count - 1, value);
    return value;
}

std::uint64_t RecordingChannel::number(unsigned bytes, std::uint64_t value)
{
    put(bytes >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * bytes)) - 1, value);
    return value;
}

void RecordingChannel::bytes(unsigned char *field, std::size_t size)
{
    // Field bytes are kept apart from the integers because the provider reads raw data from the
    // front of the input and integers from its end.
    m_front.insert(m_front.end(), field, field + size);
}

std::vector<std::uint8_t> RecordingChannel::input() const
{
    std::vector<std::uint8_t> result = m_front;
    // The integers are appended in reverse, so the first one recorded ends up last in the input,
    // where the provider reads first. Recorded bytes A, B become ..., B, A.
    result.insert(result.end(), m_back.rbegin(), m_back.rend());
    return result;
}

// ---------------------------------------------------------------------------
// The device set

FuzzedV4l2Io::FuzzedV4l2Io(Channel &channel, V4l2Io *model) : m_channel(channel), m_model(model)
{}

FuzzedV4l2Io::~FuzzedV4l2Io() = default;

// Guards the calls that take a descriptor, so a second close or a use after close aborts at the
// call that made it.
void FuzzedV4l2Io::checkOpen(int fd, const char *call) const
{
    if (!m_open.count(fd))
        fail(call, fd);
}

// Meaningful only once the driver and its sources are gone; run() calls it after the block that
// holds them.
void FuzzedV4l2Io::checkAllReleased() const
{
    if (!m_open.empty())
        fail("descriptors left open", (long long)m_open.size(), *m_open.begin());
    if (!m_mapped.empty())
        fail("buffers left mapped", (long long)m_mapped.size());
}

// `trace` is optional; without it nothing is kept.
void FuzzedV4l2Io::log(const std::string &call, long long result)
{
    if (trace)
        trace->push_back(call + " -> " + std::to_string(result));
}

// Draws whether a call succeeds: 0 on success, otherwise a negative errno. `result` is the model's
// answer, or 0 without a model; a positive one counts as plain success.
int FuzzedV4l2Io::outcome(int result)
{
    const std::uint32_t choice = m_channel.pick(256, result >= 0 ? Success : errnoIndex(-result));
    if (choice < ErrnoCount)
        return -Errnos[choice];
    // The errno is stored less one, so the draw covers 1 to 4096: -71 is planned as 70 and comes
    // back as -(70 + 1). A model errno above 4096 aborts while recording.
    if (choice == OtherErrno)
        return -int(m_channel.pick(4096, std::uint32_t(-result - 1)) + 1);
    return 0;
}

std::vector<QString> FuzzedV4l2Io::listDevices()
{
    std::uint32_t mask = 0;
    if (m_model) {
        for (const QString &path : m_model->listDevices()) {
            bool ok = false;
            // "/dev/video" is ten characters long, so the node number starts at position 10.
            const int number = path.mid(10).toInt(&ok);
            if (!path.startsWith(QLatin1String("/dev/video")) || !ok || number < 0 || number > 15)
                fail("model node outside /dev/video0..15");
            mask |= 1u << number;
        }
    }
    // One bit for each of 16 possible nodes: /dev/video0 and /dev/video2 make a mask of 5. A used
    // up input gives 0 and therefore no devices.
    mask = m_channel.pick(1u << 16, mask);
    std::vector<QString> paths;
    for (int number = 0; number < 16; ++number) {
        if (mask & (1u << number))
            paths.push_back(QStringLiteral("/dev/video%1").arg(number));
    }
    log("list", mask);
    return paths;
}

bool FuzzedV4l2Io::identify(const QString &path, V4l2NodeIdentity *identity)
{
    V4l2NodeIdentity modelIdentity;
    // The model's identity serves as the plan for the draws below. Without a model the node is
    // planned as unknown and the strings as empty.
    const bool known = m_model && m_model->identify(path, &modelIdentity);
    if (!m_channel.pick(2, known)) {
        log("identify " + path.toStdString(), 0);
        return false;
    }
    unsigned char driver[32] = {};
    unsigned char name[64] = {};
    // The strings go through fixed-size fields so that text() can draw them like the strings in a
    // V4L2 structure, full fields included.
    copyText(driver, modelIdentity.driver);
    copyText(name, modelIdentity.name);
    text(m_channel, driver);
    text(m_channel, name);
    identity->driver = textString(driver);
    identity->name = textString(name);
    log("identify " + path.toStdString() + " " + identity->driver.toStdString() + " " + identity->name.toStdString(),
        1);
    return true;
}

int FuzzedV4l2Io::open(const QString &path)
{
    // A model descriptor is positive and says no more than success, so it is reduced to 0 before
    // the draw; the number itself is not part of the input.
    const int modelFd = m_model ? m_model->open(path) : 0;
    const int result = outcome(std::min(modelFd, 0));
    log("open " + path.toStdString(), result);
    if (result < 0)
        return result;
    // Without a model the numbers count up and are not reused, so a stale descriptor cannot pass
    // for one opened later.
    const int fd = m_model ? modelFd : m_nextDescriptor++;
    if (!m_open.insert(fd).second)
        fail("descriptor handed out twice", fd);
    return fd;
}

void FuzzedV4l2Io::close(int fd)
{
    checkOpen(fd, "close of a descriptor that is not open");
    m_open.erase(fd);
    log("close", 0);
    if (m_model)
        m_model->close(fd);
}

// The model answers first and leaves its values in `argument`, where fill() offers them to the
// channel as the plan. Without a model the plan is whatever the caller passed in. A failed call
// draws no fields.
int FuzzedV4l2Io::ioctl(int fd, unsigned long request, void *argument)
{
    checkOpen(fd, "ioctl on a descriptor that is not open");
    const int result = outcome(m_model ? m_model->ioctl(fd, request, argument) : 0);
    if (result == 0)
        fill(request, argument);
    log("ioctl " + std::to_string(request), result);
    return result;
}

void FuzzedV4l2Io::fill(unsigned long request, void *argument)
{
    // Only what the kernel writes back, and of that what a driver may get
    // wrong; the caller's own fields (indexes of list entries, types) stay.
    Channel &c = m_channel;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(argument);
        text(c, cap->driver);
        text(c, cap->card);
        text(c, cap->bus_info);
        constexpr std::uint32_t grabber = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;
        cap->capabilities = plausible<std::uint32_t>(c, cap->capabilities,
                                                     {grabber | V4L2_CAP_DEVICE_CAPS, grabber,
                                                      V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS,
                                                      V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, 0});
        cap->device_caps = plausible<std::uint32_t>(
            c, cap->device_caps,
            {grabber, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING, V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, 0});
        break;
    }
    case VIDIOC_ENUMINPUT: {
        auto *input = static_cast<v4l2_input *>(argument);
        text(c, input->name);
        input->type = plausible<std::uint32_t>(c, input->type, {V4L2_INPUT_TYPE_CAMERA, V4L2_INPUT_TYPE_TUNER});
        break;
    }
    case VIDIOC_ENUMSTD: {
        auto *standard = static_cast<v4l2_standard *>(argument);
        standard->id = plausible(c, standard->id, Standards);
        break;
    }
    case VIDIOC_G_STD:
    case VIDIOC_QUERYSTD: {
        auto *id = static_cast<v4l2_std_id *>(argument);
        *id = plausible(c, *id, Standards);
        break;
    }
    case VIDIOC_G_INPUT: {
        auto *index = static_cast<int *>(argument);
        *index = plausible(c, *index, {0, 1, 2, 3, -1});
        break;
    }
    case VIDIOC_ENUM_FMT: {
        auto *description = static_cast<v4l2_fmtdesc *>(argument);
        description->pixelformat = plausible(c, description->pixelformat, Fourccs);
        text(c, description->description);
        break;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto *size = static_cast<v4l2_frmsizeenum *>(argument);
        size->type = plausible<std::uint32_t>(
            c, size->type, {V4L2_FRMSIZE_TYPE_DISCRETE, V4L2_FRMSIZE_TYPE_STEPWISE, V4L2_FRMSIZE_TYPE_CONTINUOUS});
        if (size->type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            size->discrete.width = plausible(c, size->discrete.width, Widths);
            size->discrete.height = plausible(c, size->discrete.height, Heights);
        } else {
            v4l2_frmsize_stepwise &range = size->stepwise;
            range.min_width = plausible(c, range.min_width, Widths);
            range.max_width = plausible(c, range.max_width, Widths);
            range.step_width = plausible(c, range.step_width, Steps);
            range.min_height = plausible(c, range.min_height, Heights);
            range.max_height = plausible(c, range.max_height, Heights);
            range.step_height = plausible(c, range.step_height, Steps);
        }
        break;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto *interval = static_cast<v4l2_frmivalenum *>(argument);
        interval->type = plausible<std::uint32_t>(
            c, interval->type, {V4L2_FRMIVAL_TYPE_DISCRETE, V4L2_FRMIVAL_TYPE_STEPWISE, V4L2_FRMIVAL_TYPE_CONTINUOUS});
        if (interval->type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            fraction(c, &interval->discrete);
        } else {
            fraction(c, &interval->stepwise.min);
            fraction(c, &interval->stepwise.max);
            fraction(c, &interval->stepwise.step);
        }
        break;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto *parm = static_cast<v4l2_streamparm *>(argument);
        parm->parm.capture.capability =
            plausible<std::uint32_t>(c, parm->parm.capture.capability, {V4L2_CAP_TIMEPERFRAME, 0});
        fraction(c, &parm->parm.capture.timeperframe);
        break;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: pixFormat(c, &static_cast<v4l2_format *>(argument)->fmt.pix); break;
    case VIDIOC_QUERYCTRL: {
        auto *query = static_cast<v4l2_queryctrl *>(argument);
        query->type = plausible<std::uint32_t>(c, query->type,
                                               {V4L2_CTRL_TYPE_INTEGER, V4L2_CTRL_TYPE_BOOLEAN, V4L2_CTRL_TYPE_MENU,
                                                V4L2_CTRL_TYPE_BUTTON, V4L2_CTRL_TYPE_INTEGER64});
        query->minimum = plausible(c, query->minimum, ControlValues);
        query->maximum = plausible(c, query->maximum, ControlValues);
        query->step = plausible(c, query->step, {1, 0, 2, -1, std::numeric_limits<std::int32_t>::max()});
        query->default_value = plausible(c, query->default_value, ControlValues);
        query->flags = plausible<std::uint32_t>(
            c, query->flags, {0, V4L2_CTRL_FLAG_DISABLED, V4L2_CTRL_FLAG_INACTIVE, V4L2_CTRL_FLAG_READ_ONLY});
        break;
    }
    case VIDIOC_G_CTRL: {
        auto *control = static_cast<v4l2_control *>(argument);
        control->value = plausible(c, control->value, ControlValues);
        break;
    }
    case VIDIOC_REQBUFS: {
        auto *request = static_cast<v4l2_requestbuffers *>(argument);
        request->count = plausible<std::uint32_t>(c, request->count, {4, 2, 3, 1, 0, 8, 32, 33});
        break;
    }
    case VIDIOC_QUERYBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(argument);
        buffer->length = plausible<std::uint32_t>(c, buffer->length, {829440, 691200, 614400, 4096, 1, 0});
        buffer->m.offset = plausible<std::uint32_t>(c, buffer->m.offset, {0, 0x100000, 0x200000, 0x300000, 0x400000});
        break;
    }
    case VIDIOC_DQBUF: {
        auto *buffer = static_cast<v4l2_buffer *>(argument);
        buffer->index = plausible<std::uint32_t>(c, buffer->index, {0, 1, 2, 3, 31, 32});
        buffer->bytesused = plausible<std::uint32_t>(c, buffer->bytesused, {829440, 691200, 614400, 0, 1, 4096});
        constexpr std::uint32_t monotonic = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        buffer->flags = plausible<std::uint32_t>(
            c, buffer->flags,
            {monotonic, monotonic | V4L2_BUF_FLAG_ERROR, monotonic | V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE,
             monotonic | V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_ERROR, 0,
             V4L2_BUF_FLAG_TIMESTAMP_COPY});
        buffer->field = plausible<std::uint32_t>(c, buffer->field,
                                                 {V4L2_FIELD_INTERLACED, V4L2_FIELD_NONE, V4L2_FIELD_INTERLACED_TB,
                                                  V4L2_FIELD_INTERLACED_BT, V4L2_FIELD_ALTERNATE, V4L2_FIELD_ANY});
        buffer->sequence = plausible<std::uint32_t>(c, buffer->sequence, {0, 1, 2, 3, 0xffffffffu});
        buffer->timestamp.tv_sec = plausible<decltype(buffer->timestamp.tv_sec)>(
            c, buffer->timestamp.tv_sec,
            {12345, 0, -1, std::numeric_limits<decltype(buffer->timestamp.tv_sec)>::max()});
        buffer->timestamp.tv_usec =
            plausible<decltype(buffer->timestamp.tv_usec)>(c, buffer->timestamp.tv_usec, {0, 999999, 1000000, -1});
        break;
    }
    default: break; // setters: nothing comes back
    }
}

void *FuzzedV4l2Io::mmap(int fd, std::size_t length, long offset, int *error)
{
    checkOpen(fd, "mmap on a descriptor that is not open");
    if (m_model) {
        int modelError = 0;
        void *address = m_model->mmap(fd, length, offset, &modelError);
        // Drawn only to record the outcome for replay; in this branch the result returned comes
        // from the model.
        outcome(address ? 0 : -modelError);
        log("mmap " + std::to_string(length), address ? 0 : -modelError);
        if (!address) {
            *error = modelError;
            return nullptr;
        }
        // A replay without the model refuses these lengths, so an input recorded from such a
        // mapping would take another path.
        if (length == 0 || length > MaxMapping)
            fail("model mapping the input cannot give", (long long)length);
        m_mapped[address] = length;
        return address;
    }
    const int result = outcome(0);
    log("mmap " + std::to_string(length), result);
    // A drawn errno takes precedence; only after a drawn success does the length decide, with
    // EINVAL for 0 and ENOMEM above the limit.
    if (result < 0 || length == 0 || length > MaxMapping) {
        *error = result < 0 ? -result : length == 0 ? EINVAL : ENOMEM;
        return nullptr;
    }
    // Each mapping is a heap block of exactly the mapped length, so a read past its end leaves the
    // allocation, which an address sanitizer can report.
    std::vector<unsigned char> buffer(length);
    void *address = buffer.data();
    // Moving a vector keeps its storage, so `address` stays valid while m_owned holds the block.
    m_owned.emplace(address, std::move(buffer));
    m_mapped[address] = length;
    return address;
}

void FuzzedV4l2Io::munmap(void *address, std::size_t length)
{
    const auto mapped = m_mapped.find(address);
    if (mapped == m_mapped.end())
        fail("munmap of an address that is not mapped");
    // The length must match the mapping exactly, so a driver that mixes up the lengths of two
    // buffers is caught here.
    if (mapped->second != length)
        fail("munmap with another length than mapped", (long long)length, (long long)mapped->second);
    m_mapped.erase(mapped);
    log("munmap " + std::to_string(length), 0);
    if (m_model)
        m_model->munmap(address, length);
    else
        m_owned.erase(address);
}

int FuzzedV4l2Io::poll(int fd, int timeoutMs)
{
    checkOpen(fd, "poll on a descriptor that is not open");
    std::uint32_t planned = Success;
    if (m_model) {
        const int ready = m_model->poll(fd, timeoutMs);
        // The choice that means another errno in outcome() means a timeout here, so poll() has no
        // way to record an errno outside the table.
        if (ready < 0 && errnoIndex(-ready) == OtherErrno)
            fail("model poll errno the input cannot give", -ready);
        planned = ready < 0 ? errnoIndex(-ready) : ready == 0 ? ErrnoCount : Success;
    }
    // Errors, then timeouts, then mostly a frame.
    const std::uint32_t choice = m_channel.pick(256, planned);
    // 0 to 15 are errnos, 16 to 31 a timeout (0) and 32 to 255 a ready frame (1).
    const int result = choice < ErrnoCount ? -Errnos[choice] : choice < 2 * ErrnoCount ? 0 : 1;
    log("poll", result);
    if (result >= 0) {
        // Drawn after timeouts as well as frames, and even while no callback is set, so the input
        // layout doesn't depend on `duringPoll`. 0 means that nothing happens, which is also what
        // a recording plans.
        const std::uint32_t action = m_channel.pick(PollActions, 0);
        if (action && duringPoll)
            duringPoll(action);
    }
    return result;
}

bool FuzzedV4l2Io::isMapped(const void *data, std::size_t length) const
{
    const auto *begin = static_cast<const unsigned char *>(data);
    for (const auto &mapping : m_mapped) {
        const auto *start = static_cast<const unsigned char *>(mapping.first);
        if (begin >= start && length <= mapping.second && begin - start <= std::ptrdiff_t(mapping.second - length))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The run

namespace {

std::uint32_t g_checksum = 0; // keeps the frame reads

/// What another thread may do while the streaming thread waits: the device
/// thread stopping the stream or changing the input, the monitor listing the
/// nodes (the node may be gone), the settings reading and setting a control,
/// the dialog reading the description and the mode.
void duringWait(std::uint32_t action, CaptureSource &source, const V4l2Driver &driver)
{
    switch (action) {
    case 1: source.interrupt(); break;
    case 2: driver.sources(); break;
    case 3: {
        int value = 0;
        if (!source.control(CaptureControl::Brightness, &value))
            source.setControl(CaptureControl::Brightness, value);
        break;
    }
    default: {
        CaptureDescription description;
        source.describe(&description);
        CaptureMode mode;
        if (!source.currentMode(&mode))
            source.setMode(mode); // refused while streaming
        int input = 0;
        if (!source.currentInput(&input))
            source.setInput(input);
        break;
    }
    }
}

/// Streams a few frames as the device's streaming thread does, then stops.
void stream(CaptureSource &source, const V4l2Driver &driver, FuzzedV4l2Io &io, Channel &channel,
            std::uint32_t plannedFrames)
{
    if (source.start())
        return;
    io.duringPoll = [&](std::uint32_t action) { duringWait(action, source, driver); };
    const std::uint32_t frames = channel.pick(8, plannedFrames);
    std::vector<std::uint8_t> bgra;
    for (std::uint32_t i = 0; i < frames; ++i) {
        CaptureFrame frame;
        const std::error_code error = source.waitFrame(&frame, CaptureSource::NoTimeout);
        if (error == CaptureError::Interrupted)
            continue;
        if (error)
            break;
        // A frame handed out lies in a mapping and holds all of its rows.
        if (!io.isMapped(frame.data, frame.length))
            fail("a frame outside the mappings", (long long)frame.length);
        if (!capture::isConvertible(frame.pixelFormat) || frame.width <= 0 || frame.height <= 0
            || frame.stride < capture::minimumStride(frame.pixelFormat, frame.width))
            fail("a frame of a format the program cannot take", frame.width, frame.stride);
        if (frame.length < capture::frameLength(frame.pixelFormat, frame.width, frame.height, frame.stride))
            fail("a frame shorter than its format", (long long)frame.length);
        if (frame.timestamp.count() < 0)
            fail("a frame taken before the clock started", (long long)frame.timestamp.count());
        for (std::size_t at = 0; at < frame.length; ++at)
            g_checksum = g_checksum * 31 + frame.data[at];
        bgra.resize(std::size_t(frame.width) * std::size_t(frame.height) * 4);
        if (!capture::convertToBgraBottomUp(frame, bgra.data()))
            fail("a frame handed out that does not convert", frame.width, frame.height);
    }
    io.duringPoll = nullptr;
    source.stop();
}

/// Sets the source up as the device does before it streams, then streams.
void use(CaptureSource &source, const V4l2Driver &driver, FuzzedV4l2Io &io, Channel &channel, const RunPlan &plan)
{
    CaptureDescription description;
    source.describe(&description);
    for (const CaptureMode &mode : description.modes) {
        if (!capture::isConvertible(mode.pixelFormat) || mode.width <= 0 || mode.height <= 0)
            fail("a described mode the program cannot take", mode.width, mode.height);
    }

    int input = -1;
    source.currentInput(&input);
    // One past the described inputs too: the source refuses it.
    source.setInput(int(channel.pick(std::uint32_t(description.inputs.size()) + 1, plan.input)));

    std::uint64_t standard = 0;
    source.currentStandard(&standard);
    const std::uint32_t standardChoice = channel.pick(std::uint32_t(description.standards.size()) + 1, plan.standard);
    if (standardChoice > 0)
        source.setStandard(description.standards[standardChoice - 1].id);

    CaptureMode mode;
    source.currentMode(&mode);
    const std::uint32_t modeChoice = channel.pick(std::uint32_t(description.modes.size()) + 1, plan.mode);
    if (modeChoice > 0)
        source.setMode(description.modes[modeChoice - 1]);

    for (const CaptureControlRange &range : description.controls) {
        int value = 0;
        source.control(range.control, &value);
        switch (channel.pick(4, plan.controlValue)) {
        case 0: value = range.defaultValue; break;
        case 1: value = range.minimum; break;
        case 2: value = range.maximum; break;
        default:
            value = range.maximum < std::numeric_limits<int>::max() ? range.maximum + 1
                : range.minimum > std::numeric_limits<int>::min()   ? range.minimum - 1
                                                                    : range.maximum;
            break;
        }
        source.setControl(range.control, value);
    }
    stream(source, driver, io, channel, plan.frames);
}

} // namespace

void run(FuzzedV4l2Io &io, Channel &channel, const RunPlan &plan)
{
    {
        // The harness owns the device set; the driver only borrows it.
        const V4l2IoPtr shared(&io, [](V4l2Io *) {});
        V4l2Driver driver(shared);
        std::vector<CaptureSourcePtr> sources;
        const std::uint32_t scans = channel.pick(3, plan.scans - 1) + 1;
        for (std::uint32_t i = 0; i < scans; ++i)
            sources = driver.sources();
        for (const CaptureSourcePtr &source : sources) {
            source->name();
            source->description();
        }
        if (!sources.empty())
            use(*sources[channel.pick(std::uint32_t(sources.size()), plan.source)], driver, io, channel, plan);
        if (channel.pick(2, plan.finalScan))
            driver.sources();
    }
    io.checkAllReleased();
}

} // namespace fuzzv4l2
