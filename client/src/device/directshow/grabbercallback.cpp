/*
 * Receives samples from the capture graph, checks that each holds a whole frame and hands a copy
 * to the video device. The frame size starts with the constructor's values and follows the media
 * type whenever a sample carries a new one. Samples too short for that size are counted instead of
 * delivered, and the log gets the first drop at once and later ones in batches.
 */
#include "device/directshow/grabbercallback.h"

#include "device/directshow/comutils.h"
#include "device/directshow/platform/com.h"
#include "device/videodevice.h"

#include "common/error.h"

#include <QByteArray>
#include <QDebug>
#include <QSize>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace platform;

GrabberCallback::GrabberCallback(VideoDevice *device, int width, int height)
    : m_device(device)
    , m_width(width)
    , m_height(std::abs(height))
    , m_clock([] {
        // A steady clock keeps report intervals right when the system time is changed.
        return qint64(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    })
{}

GrabberCallback::~GrabberCallback()
{
    // The last reference goes after the streaming thread has ended.
    if (m_unreportedDrops > 0)
        reportDrops();
}

// The replacement must count milliseconds like the default, and changing it after a drop would
// compare times of two clocks.
void GrabberCallback::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

HRESULT GrabberCallback::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_ISampleGrabberCB || riid == IID_IUnknown) {
        *object = static_cast<ISampleGrabberCB *>(this);
        // The pointer handed out carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG GrabberCallback::AddRef()
{
    return m_references.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG GrabberCallback::Release()
{
    // Acquire-release ordering makes other threads' earlier uses of the object visible before it
    // is deleted. The count is kept in a local because no member may be read afterwards.
    const ULONG remaining = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0)
        delete this;
    return remaining;
}

HRESULT GrabberCallback::SampleCB(double, IMediaSample *sample)
{
    // An Error ends here instead of crossing the COM boundary, and the sample still counts as
    // handled.
    try {
        processSample(sample);
    } catch (const Error &error) {
        qDebug().nospace() << "FrameGrabber: Error processing sample\n" << error;
    }
    return S_OK;
}

HRESULT GrabberCallback::BufferCB(double, BYTE *, LONG)
{
    return E_NOTIMPL;
}

void GrabberCallback::processSample(IMediaSample *sample)
{
    AM_MEDIA_TYPE *mediaType = nullptr;
    // S_OK means the sample carries a changed type; S_FALSE is also a success code but means no
    // change, so the test is exact.
    if (sample->GetMediaType(&mediaType) == S_OK) {
        // The callee allocated the type for us, so it is freed on the throw below too.
        const std::unique_ptr<AM_MEDIA_TYPE, void (*)(AM_MEDIA_TYPE *)> owner(mediaType, &DeleteMediaType);
        qDebug() << "FrameGrabber: Media format changed since last sample";
        if (!mediaType || mediaType->majortype != MEDIATYPE_Video || mediaType->formattype != FORMAT_VideoInfo
            || mediaType->cbFormat < sizeof(VIDEOINFOHEADER) || !mediaType->pbFormat)
            throw Error(QStringLiteral("Unexpected media type"));
        VIDEOINFOHEADER info;
        std::memcpy(&info, mediaType->pbFormat, sizeof(info));
        m_width = info.bmiHeader.biWidth;
        // The height is negative for top-down bitmaps; only its size matters here.
        m_height = std::abs(info.bmiHeader.biHeight);
    }

    BYTE *data = nullptr;
    const HRESULT hr = sample->GetPointer(&data);
    LV_CHECK_RESULT(hr);

    const LONG length = sample->GetActualDataLength();
    // Widened before multiplying so large sizes do not overflow; 640x480 needs 1228800 bytes.
    const qint64 needed = qint64(m_width) * m_height * 4;
    if (length < needed || m_width <= 0 || m_height <= 0) {
        // Consumers read width × height × 4 bytes; a shorter sample never reaches them.
        sampleDropped(length);
        return;
    }
    // A good frame also triggers a due report, so drops are not left unmentioned once delivery
    // recovers.
    if (m_unreportedDrops > 0 && m_clock() - m_lastDropReport >= DropReportInterval)
        reportDrops();

    // This constructor copies the bytes, as the sample's buffer may be reused after the callback
    // returns.
    const QByteArray frame(reinterpret_cast<const char *>(data), int(length));
    m_device->deliverFrame(frame, QSize(m_width, m_height));
}

void GrabberCallback::sampleDropped(LONG length)
{
    m_lastDropLength = length;
    m_lastDropWidth = m_width;
    m_lastDropHeight = m_height;
    if (!m_dropLogged) {
        m_dropLogged = true;
        m_lastDropReport = m_clock();
        qDebug() << "FrameGrabber: Sample dropped, it holds" << length << "bytes for a frame of" << m_width << "x"
                 << m_height;
        return;
    }
    // The first drop, logged above, is not part of this count.
    ++m_unreportedDrops;
    if (m_clock() - m_lastDropReport >= DropReportInterval)
        reportDrops();
}

void GrabberCallback::reportDrops()
{
    qDebug() << "FrameGrabber:" << m_unreportedDrops << "more samples dropped, the last holding" << m_lastDropLength
             << "bytes for a frame of" << m_lastDropWidth << "x" << m_lastDropHeight;
    // Clearing the count and restarting the interval together begins a new batch.
    m_unreportedDrops = 0;
    m_lastDropReport = m_clock();
}
