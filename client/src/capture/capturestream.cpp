#include "capture/capturestream.h"

#include "capture/frameconversion.h"
#include "device/videodevice.h"

#include "common/assert.h"

#include <QDebug>
#include <QSize>

#include <chrono>

#include <pthread.h>

CaptureStream::CaptureStream(CaptureSourcePtr source, VideoDevice *device)
    : m_source(std::move(source))
    , m_device(device)
    , m_clock([] {
        return qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    })
{}

CaptureStream::~CaptureStream()
{
    stop();
}

void CaptureStream::setClock(Clock clock)
{
    LV_ASSERT(!m_thread.joinable());
    m_clock = std::move(clock);
}

std::error_code CaptureStream::start()
{
    LV_ASSERT(!m_thread.joinable());
    if (const std::error_code error = m_source->start())
        return error;
    m_stopRequested = false;
    m_thread = std::thread(&CaptureStream::run, this);
    return {};
}

void CaptureStream::stop()
{
    if (!m_thread.joinable())
        return;
    LV_ASSERT(m_thread.get_id() != std::this_thread::get_id());
    m_stopRequested = true;
    m_source->interrupt();
    m_thread.join();
    m_source->stop();
    if (m_unreportedDrops > 0)
        reportDrops();
}

void CaptureStream::detectAgain(capture::ColourSystem system)
{
    m_requestedSystem = int(system);
}

void CaptureStream::run()
{
    // Shown by top -H and debuggers (15 characters at most).
    ::pthread_setname_np(::pthread_self(), "Streaming");
    while (!m_stopRequested) {
        CaptureFrame frame;
        const std::error_code error = m_source->waitFrame(&frame, std::chrono::milliseconds(100));
        if (error == CaptureError::Interrupted || error == CaptureError::NoFrame)
            continue;
        if (error) {
            qDebug().noquote() << "CaptureStream: Streaming ended:" << QString::fromStdString(error.message());
            break;
        }
        deliver(frame);
    }
}

void CaptureStream::deliver(const CaptureFrame &frame)
{
    if (frame.width <= 0 || frame.height <= 0) {
        frameDropped(frame);
        return;
    }
    const int size = frame.width * frame.height * 4;
    // Sinks keep the frame they were given until a newer one comes; while one
    // does, the next frame needs a buffer of its own. (Writing through data()
    // would copy the held frame first, only to overwrite the copy.)
    if (m_buffer.size() != size || !m_buffer.isDetached())
        m_buffer = QByteArray(size, Qt::Uninitialized);
    if (!capture::convertToBgraBottomUp(frame, reinterpret_cast<std::uint8_t *>(m_buffer.data()))) {
        frameDropped(frame);
        return;
    }
    if (m_unreportedDrops > 0 && m_clock() - m_lastDropReport >= DropReportInterval)
        reportDrops();
    VideoFrameInfo info;
    info.size = QSize(frame.width, frame.height);
    info.fieldOrder = fieldOrderOf(frame);
    info.timestamp = qint64(frame.timestamp.count());
    info.framePeriod = framePeriodAt(frame);
    info.sequence = frame.sequence;
    m_device->deliverFrame(m_buffer, info);
}

picture::FieldOrder CaptureStream::fieldOrderOf(const CaptureFrame &frame)
{
    using picture::FieldOrder;
    FieldOrder labelled = FieldOrder::Progressive;
    switch (frame.field) {
    case CaptureField::Progressive: return FieldOrder::Progressive;
    case CaptureField::TopFirst: labelled = FieldOrder::TopFirst; break;
    case CaptureField::BottomFirst: labelled = FieldOrder::BottomFirst; break;
    case CaptureField::Interlaced:
        // An interlaced frame without an order: the V4L2 reading of the label,
        // top first for 625-line standards, bottom first for 525-line ones.
        labelled = frame.height > 480 ? FieldOrder::TopFirst : FieldOrder::BottomFirst;
        break;
    }
    const QSize size(frame.width, frame.height);
    if (labelled != m_labelledOrder || size != m_detectedSize) {
        m_labelledOrder = labelled;
        m_detectedSize = size;
        m_orderLogged = false;
        m_detector.reset(labelled);
    }
    const FieldOrder found = m_detector.addFrame(m_buffer, size);
    if (found != labelled && !m_orderLogged) {
        m_orderLogged = true;
        const auto name = [](FieldOrder order) {
            switch (order) {
            case FieldOrder::TopFirst: return "top field first";
            case FieldOrder::BottomFirst: return "bottom field first";
            case FieldOrder::Progressive: break;
            }
            return "progressive";
        };
        qDebug() << "CaptureStream: The pictures say" << name(found) << "where the frames' label says"
                 << name(labelled);
    }
    return found;
}

qint64 CaptureStream::framePeriodAt(const CaptureFrame &frame)
{
    const qint64 timestamp = qint64(frame.timestamp.count());
    const std::uint32_t frames = frame.sequence - m_lastSequence;
    if (timestamp > m_lastTimestamp && m_lastTimestamp > 0 && frames > 0 && frames < 8) {
        const qint64 period = (timestamp - m_lastTimestamp) / frames;
        // Smoothed over about eight frames: one late buffer barely moves it.
        if (period > 0 && period < 1000000000)
            m_framePeriod = m_framePeriod > 0 ? (m_framePeriod * 7 + period) / 8 : period;
    }
    m_lastTimestamp = timestamp;
    m_lastSequence = frame.sequence;
    return m_framePeriod;
}

void CaptureStream::frameDropped(const CaptureFrame &frame)
{
    m_lastDropLength = frame.length;
    m_lastDropWidth = frame.width;
    m_lastDropHeight = frame.height;
    if (!m_dropLogged) {
        m_dropLogged = true;
        m_lastDropReport = m_clock();
        qDebug() << "CaptureStream: Frame dropped, it holds" << frame.length << "bytes for a frame of" << frame.width
                 << "x" << frame.height;
        return;
    }
    ++m_unreportedDrops;
    if (m_clock() - m_lastDropReport >= DropReportInterval)
        reportDrops();
}

void CaptureStream::reportDrops()
{
    qDebug() << "CaptureStream:" << m_unreportedDrops << "more frames dropped, the last holding" << m_lastDropLength
             << "bytes for a frame of" << m_lastDropWidth << "x" << m_lastDropHeight;
    m_unreportedDrops = 0;
    m_lastDropReport = m_clock();
}
