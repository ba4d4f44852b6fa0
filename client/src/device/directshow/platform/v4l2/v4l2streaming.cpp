// A V4L2 node's streaming: memory-mapped buffers, the queue and dequeue of
// frames and the wait for the next one, which the graph's streaming thread
// calls in a loop.

#include "device/directshow/platform/v4l2/v4l2device.h"

#include <QDebug>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace v4l2 {

namespace {

// A request only: the driver may grant another number, and startStreaming() goes by what was
// granted.
constexpr std::uint32_t BufferCount = 4;

} // namespace

// Expects m_lock to be held. Clearing m_packed and the mappings ends the life of the data pointer
// that waitFrame() last handed out.
void V4l2Device::releaseBuffersLocked()
{
    for (Buffer &buffer : m_buffers)
        m_io->munmap(buffer.address, buffer.length);
    m_buffers.clear();
    m_held = -1;
    m_packed.clear();
    // Asking for 0 buffers frees them in the driver. It comes after the unmapping, because a
    // driver may refuse while buffers are still mapped.
    if (m_fd >= 0 && m_present) {
        v4l2_requestbuffers request{};
        request.count = 0;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        probeLocked(VIDIOC_REQBUFS, &request);
    }
}

// Reads the format, then requests, maps and queues the buffers, and starts the stream last. A
// failure after the buffers were granted releases them, so a later start begins afresh.
HRESULT V4l2Device::startStreaming()
{
    std::lock_guard<std::mutex> guard(m_lock);
    loadDescriptionLocked();
    if (!m_present)
        return E_DEVICE_GONE;
    if (m_streaming)
        return VFW_E_DEVICE_IN_USE;

    v4l2_pix_format pix{};
    HRESULT hr = readFormatLocked(&m_streamFormat, &m_streamPixelFormat, &pix);
    if (FAILED(hr))
        return hr;
    m_bytesPerLine = pix.bytesperline;
    // Settled once per stream; waitFrame() relies on the format staying the same until the stop.
    m_repack = m_streamPixelFormat.needsRepack(pix.bytesperline, LONG(pix.width));

    v4l2_requestbuffers request{};
    request.count = BufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    hr = ioctlLocked(VIDIOC_REQBUFS, &request);
    if (FAILED(hr))
        return hr;
    // The driver writes the granted number back into the request.
    if (request.count == 0 || request.count > 32) {
        qWarning().noquote() << "V4l2Device:" << m_node.path << "offered" << request.count << "buffers";
        releaseBuffersLocked();
        return E_OUTOFMEMORY;
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        hr = ioctlLocked(VIDIOC_QUERYBUF, &buffer);
        if (SUCCEEDED(hr) && buffer.length == 0)
            hr = E_OUTOFMEMORY;
        if (SUCCEEDED(hr)) {
            int error = 0;
            void *address = m_io->mmap(m_fd, buffer.length, long(buffer.m.offset), &error);
            if (!address) {
                qWarning().noquote() << "V4l2Device: Couldn't map a buffer of" << m_node.path << ":"
                                     << std::strerror(error);
                hr = resultFromErrno(error);
            } else {
                // Appended in index order, so the position in m_buffers equals the driver's buffer
                // index; waitFrame() looks buffers up that way.
                m_buffers.push_back({address, buffer.length});
            }
        }
        // Queued before the stream starts, so that the driver has buffers to fill from the first
        // frame on.
        if (SUCCEEDED(hr))
            hr = ioctlLocked(VIDIOC_QBUF, &buffer);
        if (FAILED(hr)) {
            releaseBuffersLocked();
            return hr;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    hr = ioctlLocked(VIDIOC_STREAMON, &type);
    if (FAILED(hr)) {
        releaseBuffersLocked();
        return hr;
    }
    m_streaming = true;
    m_interrupted = false;
    m_held = -1;
    return S_OK;
}

void V4l2Device::stopStreaming()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_streaming)
        return;
    // Cleared before the wait below, so that a running waitFrame() leaves its loop instead of
    // polling again. The condition variable releases the lock meanwhile, which lets that call get
    // on.
    m_streaming = false;
    // A wait in progress leaves its poll within one interval; the buffers
    // stay mapped until it has.
    m_idle.wait(lock, [this] { return !m_waiting; });
    if (m_present) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ioctlLocked(VIDIOC_STREAMOFF, &type);
    }
    releaseBuffersLocked();
}

// On S_OK the frame points into a mapped buffer or m_packed and stays valid until the next call or
// the stop. S_FALSE means the wait was interrupted or streaming stopped.
HRESULT V4l2Device::waitFrame(NativeFrame *frame)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_present)
        return E_DEVICE_GONE;
    if (!m_streaming)
        return VFW_E_WRONG_STATE;
    for (;;) {
        if (!m_present)
            return E_DEVICE_GONE;
        // Resetting the flag makes one interrupt end one wait; the next call waits normally.
        if (m_interrupted || !m_streaming) {
            m_interrupted = false;
            return S_FALSE;
        }
        // The buffer of the previous frame goes back only now, so the driver could not overwrite
        // it while the caller was reading.
        if (m_held >= 0) {
            v4l2_buffer buffer{};
            buffer.index = std::uint32_t(m_held);
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            m_held = -1;
            const HRESULT hr = ioctlLocked(VIDIOC_QBUF, &buffer);
            if (FAILED(hr))
                return hr;
        }

        // The lock is free during the poll so that interrupt() and stopStreaming() can get in.
        // m_waiting tells them that the descriptor and the mappings are still in use.
        const int fd = m_fd;
        m_waiting = true;
        lock.unlock();
        const int ready = m_io->poll(fd, PollIntervalMs);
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
            return resultFromErrno(-ready);
        }
        // The state may have changed while the lock was free; the top of the loop picks the right
        // result.
        if (ready == 0 || m_interrupted || !m_streaming || !m_present)
            continue;

        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        const HRESULT hr = ioctlLocked(VIDIOC_DQBUF, &buffer, EAGAIN);
        // The poll can wake up without a finished frame; that is no failure, and the wait goes on.
        if (hr == resultFromErrno(EAGAIN))
            continue;
        if (FAILED(hr))
            return hr;
        if (buffer.index >= m_buffers.size()) {
            qWarning().noquote() << "V4l2Device:" << m_node.path << "returned unknown buffer" << buffer.index;
            continue;
        }
        // Noted before the frame is judged, so that a damaged or short frame also has its buffer
        // queued again.
        m_held = int(buffer.index);
        const Buffer &mapped = m_buffers[buffer.index];
        // A count of 0 is taken as a full buffer, and a count above the mapping is cut to it: with
        // 4096 mapped bytes, both 0 and 5000 give 4096.
        const std::size_t used =
            std::min<std::size_t>(buffer.bytesused ? buffer.bytesused : mapped.length, mapped.length);
        if (buffer.flags & V4L2_BUF_FLAG_ERROR)
            continue; // a damaged frame; the buffer goes back on the next round

        frame->format = m_streamFormat;
        if (m_repack) {
            // RGB formats carry a negative height for top-down rows, while repack() needs the
            // plain row count.
            const LONG rows = m_streamFormat.height < 0 ? -m_streamFormat.height : m_streamFormat.height;
            if (!m_streamPixelFormat.repack(static_cast<const BYTE *>(mapped.address), used, m_bytesPerLine,
                                            m_streamFormat.width, rows, &m_packed)) {
                qDebug().noquote() << "V4l2Device: Dropping a short frame of" << used << "bytes from" << m_node.path;
                continue;
            }
            frame->data = m_packed.data();
            frame->length = m_packed.size();
        } else {
            frame->data = static_cast<const BYTE *>(mapped.address);
            frame->length = used;
        }
        return S_OK;
    }
}

// Does not wake the poll: a running wait notices the flag when its current interval ends. With no
// wait running, the flag stays set and the next waitFrame() returns S_FALSE, unless a new start
// clears it first.
void V4l2Device::interrupt()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_interrupted = true;
}

} // namespace v4l2
} // namespace platform
