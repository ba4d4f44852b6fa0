// A V4L2 node's streaming: memory-mapped buffers, the queue and dequeue of
// frames and the wait for the next one, which the device's streaming thread
// calls in a loop.

#include "capture/v4l2/v4l2device.h"

#include "capture/frameconversion.h"

#include <QDebug>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr std::uint32_t BufferCount = 4;
constexpr std::uint32_t MaxBuffers = 32;
constexpr std::uint32_t MaxStride = 16384 * 8; // the widest frame of the widest pixels, with room to spare

// Which field the grabbers' drivers take first into a buffer they label
// V4L2_FIELD_INTERLACED. V4L2 gives that label the standard's own order (top
// first, but bottom first for 525 lines); the drivers fill their buffers in an
// order of their own and label every one so. Their code (Linux 6.1) says
// which:
//  - em28xx: drivers/media/usb/em28xx/em28xx-video.c: process_frame_data_em28xx()
//    (and process_frame_data_em25xx()) takes each field's parity from its
//    header; finish_field_prepare_next() begins a buffer only on a top field
//    and finishes it when the next top field begins; em28xx_copy_video()
//    writes the top field to rows 0, 2, 4, … and the bottom field to the rows
//    between; finish_buffer() labels it INTERLACED. The top field is the
//    older one, in every standard.
//  - stk1160: drivers/media/usb/stk1160/stk1160-video.c: stk1160_process_isoc()
//    begins a buffer on a field whose header byte is 0xc0 and sets each field's
//    parity from the header's 0x40 bit; stk1160_copy_video() writes that first
//    field (parity set) to rows 0, 2, 4, …; stk1160_buffer_done() labels it
//    INTERLACED. The top field is the older one, in every standard.
//  - usbtv: drivers/media/usb/usbtv/usbtv-video.c: usbtv_chunk_to_vbuf() writes
//    the odd field to rows 0, 2, 4, … and the even one to the rows between;
//    usbtv_image_chunk() finishes a buffer at the end of an odd field that
//    follows an even one and labels it INTERLACED. The bottom field is the
//    older one, in every standard.
// None of them depends on the standard. A buffer labelled with its order
// (INTERLACED_TB, INTERLACED_BT) is taken at its word, from any driver.
struct DriverFieldOrder
{
    const char *driver; // as VIDIOC_QUERYCAP names it
    CaptureField order;
};
const DriverFieldOrder DriverFieldOrders[] = {
    {"em28xx", CaptureField::TopFirst},
    {"stk1160", CaptureField::TopFirst},
    {"usbtv", CaptureField::BottomFirst},
};

/// The order the driver named `driver` takes the fields of a buffer labelled
/// V4L2_FIELD_INTERLACED in; Interlaced (not known) for other drivers.
CaptureField interlacedOrderOf(const QString &driver)
{
    for (const DriverFieldOrder &entry : DriverFieldOrders) {
        if (driver == QLatin1String(entry.driver))
            return entry.order;
    }
    return CaptureField::Interlaced;
}

/// A frame's field order from its buffer's label, `interlaced` for a plain
/// V4L2_FIELD_INTERLACED.
CaptureField fieldOf(std::uint32_t field, CaptureField interlaced)
{
    switch (field) {
    case V4L2_FIELD_INTERLACED: return interlaced;
    case V4L2_FIELD_INTERLACED_TB: return CaptureField::TopFirst;
    case V4L2_FIELD_INTERLACED_BT: return CaptureField::BottomFirst;
    // The two fields one after the other, not woven: no grabber sends them
    // so; they stay fields of an unknown order.
    case V4L2_FIELD_SEQ_TB:
    case V4L2_FIELD_SEQ_BT: return CaptureField::Interlaced;
    // No fields (ANY, which a dequeued buffer never says, taken as none), or
    // one field a buffer: a picture of its own.
    default: return CaptureField::Progressive;
    }
}

std::chrono::nanoseconds timestampOf(const v4l2_buffer &buffer)
{
    // Only a stamp of the monotonic clock is a capture time to compare with
    // others: a stamp copied from elsewhere, or of an unknown clock, counts as none.
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        return std::chrono::nanoseconds(0);
    // A stamp beyond what the frame's time holds (no kernel gives one) counts as none.
    const timeval &time = buffer.timestamp;
    constexpr long long MaxSeconds = std::numeric_limits<long long>::max() / 1000000000 - 1;
    if (time.tv_sec < 0 || time.tv_sec > MaxSeconds || time.tv_usec < 0 || time.tv_usec >= 1000000)
        return std::chrono::nanoseconds(0);
    return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
}

} // namespace

void V4l2Device::releaseBuffersLocked()
{
    for (Buffer &buffer : m_buffers)
        m_io->munmap(buffer.address, buffer.length);
    m_buffers.clear();
    m_held = -1;
    if (m_fd >= 0 && m_present) {
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        probeLocked(VIDIOC_REQBUFS, &request);
    }
}

std::error_code V4l2Device::start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    if (!m_present)
        return CaptureError::DeviceGone;
    if (m_streaming)
        return std::make_error_code(std::errc::device_or_resource_busy);

    CaptureMode mode;
    v4l2_pix_format pix{};
    std::error_code error = readFormatLocked(&mode, &pix);
    if (error)
        return error;
    // Frames are handed out with the driver's row stride; 0 means none is added.
    const int minimum = capture::minimumStride(pix.pixelformat, int(pix.width));
    const int stride = pix.bytesperline ? int(std::min(pix.bytesperline, MaxStride + 1)) : minimum;
    if (stride < minimum || stride > int(MaxStride)) {
        qWarning().noquote() << "V4l2Device:" << m_node.path << "gives rows of" << pix.bytesperline
                             << "bytes for rows of" << pix.width << "pixels";
        return CaptureError::NotSupported;
    }
    m_streamFormat = pix.pixelformat;
    m_interlacedOrder = interlacedOrderOf(m_node.driver);
    m_streamWidth = int(pix.width);
    m_streamHeight = int(pix.height);
    m_stride = stride;
    m_frameLength = capture::frameLength(m_streamFormat, m_streamWidth, m_streamHeight, m_stride);

    v4l2_requestbuffers request{};
    request.count = BufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if ((error = ioctlLocked(VIDIOC_REQBUFS, &request)))
        return error;
    if (request.count == 0 || request.count > MaxBuffers) {
        qWarning().noquote() << "V4l2Device:" << m_node.path << "offered" << request.count << "buffers";
        releaseBuffersLocked();
        return std::make_error_code(std::errc::not_enough_memory);
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        error = ioctlLocked(VIDIOC_QUERYBUF, &buffer);
        if (!error && buffer.length == 0)
            error = std::make_error_code(std::errc::not_enough_memory);
        if (!error) {
            int mapError = 0;
            void *address = m_io->mmap(m_fd, buffer.length, long(buffer.m.offset), &mapError);
            if (!address) {
                qWarning().noquote() << "V4l2Device: Couldn't map a buffer of" << m_node.path << ":"
                                     << std::strerror(mapError);
                error = errorFromErrno(mapError);
            } else {
                m_buffers.push_back({address, buffer.length});
            }
        }
        if (!error)
            error = ioctlLocked(VIDIOC_QBUF, &buffer);
        if (error) {
            releaseBuffersLocked();
            return error;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if ((error = ioctlLocked(VIDIOC_STREAMON, &type))) {
        releaseBuffersLocked();
        return error;
    }
    m_streaming = true;
    m_interrupted = false;
    m_held = -1;
    m_damagedFrames = 0;
    m_damagedSinceFrame = 0;
    m_shortFrames = 0;
    return {};
}

void V4l2Device::stop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_streaming)
        return;
    m_streaming = false;
    // A wait in progress leaves its poll within one interval; the buffers
    // stay mapped until it has.
    m_idle.wait(lock, [this] { return !m_waiting; });
    if (m_present) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ioctlLocked(VIDIOC_STREAMOFF, &type);
    }
    releaseBuffersLocked();
    if (m_damagedFrames || m_shortFrames)
        qDebug().noquote() << "V4l2Device:" << m_node.path << "stream ended;" << m_damagedFrames << "damaged and"
                           << m_shortFrames << "short frames were dropped";
}

std::error_code V4l2Device::waitFrame(CaptureFrame *frame, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_present)
        return CaptureError::DeviceGone;
    if (!m_streaming)
        return CaptureError::NotStreaming;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        timeout == NoTimeout ? Clock::time_point::max() : Clock::now() + timeout;
    for (;;) {
        if (!m_present)
            return CaptureError::DeviceGone;
        if (m_interrupted || !m_streaming) {
            m_interrupted = false;
            return CaptureError::Interrupted;
        }
        if (m_held >= 0) {
            v4l2_buffer buffer{};
            buffer.index = std::uint32_t(m_held);
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            m_held = -1;
            if (const std::error_code error = ioctlLocked(VIDIOC_QBUF, &buffer))
                return error;
        }

        // A frame already there comes even with no time to wait.
        const Clock::time_point now = Clock::now();
        const long long left =
            now >= deadline ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        const int fd = m_fd;
        m_waiting = true;
        lock.unlock();
        const int ready = m_io->poll(fd, int(std::min<long long>(PollIntervalMs, left)));
        lock.lock();
        m_waiting = false;
        m_idle.notify_all();
        if (!m_present)
            closeLocked(); // the node went while this wait polled it

        if (ready < 0) {
            if (ready == -ENODEV)
                loseLocked();
            qWarning().noquote() << "V4l2Device: Waiting for a frame of" << m_node.path
                                 << "failed:" << std::strerror(-ready);
            return errorFromErrno(-ready);
        }
        if (ready == 0 && Clock::now() >= deadline)
            return CaptureError::NoFrame;
        if (ready == 0 || m_interrupted || !m_streaming || !m_present)
            continue;

        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        const std::error_code error = ioctlLocked(VIDIOC_DQBUF, &buffer, EAGAIN);
        if (error == std::errc::resource_unavailable_try_again)
            continue;
        if (error)
            return error;
        if (buffer.index >= m_buffers.size()) {
            qWarning().noquote() << "V4l2Device:" << m_node.path << "returned unknown buffer" << buffer.index;
            continue;
        }
        // From here the buffer goes back to the device on the next round,
        // whether it is handed out or dropped.
        m_held = int(buffer.index);
        const Buffer &mapped = m_buffers[buffer.index];
        const std::size_t used =
            std::min<std::size_t>(buffer.bytesused ? buffer.bytesused : mapped.length, mapped.length);
        // A failure that comes with every frame is logged once, then counted.
        if (buffer.flags & V4L2_BUF_FLAG_ERROR) {
            ++m_damagedSinceFrame;
            if (m_damagedFrames++ == 0)
                qWarning().noquote() << "V4l2Device: Dropping a damaged frame of" << m_node.path
                                     << "(further ones are counted)";
            continue;
        }
        if (used < m_frameLength) {
            if (m_shortFrames++ == 0)
                qWarning().noquote() << "V4l2Device: Dropping a short frame of" << used << "bytes from" << m_node.path
                                     << "instead of" << m_frameLength << "(further ones are counted)";
            continue;
        }
        frame->data = static_cast<const std::uint8_t *>(mapped.address);
        frame->length = used;
        frame->pixelFormat = m_streamFormat;
        frame->width = m_streamWidth;
        frame->height = m_streamHeight;
        frame->stride = m_stride;
        frame->timestamp = timestampOf(buffer);
        frame->sequence = buffer.sequence;
        frame->field = fieldOf(buffer.field, m_interlacedOrder);
        frame->damagedBefore = m_damagedSinceFrame;
        m_damagedSinceFrame = 0;
        return {};
    }
}

void V4l2Device::interrupt()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_interrupted = true;
}
