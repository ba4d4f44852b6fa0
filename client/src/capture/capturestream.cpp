#include "capture/capturestream.h"

#include "capture/frameconversion.h"
#include "device/videodevice.h"
#include "picture/nosignalpicture.h"
#include "picture/signalmeasure.h"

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
    // What the source offers, for the standards to try; a source that cannot
    // say has none to try.
    if (m_source->describe(&m_description))
        m_description = CaptureDescription();
    m_search = StandardSearch(m_description.standards);
    readNominalPeriod();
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
    VideoDeviceStatus status = m_published;
    status.playing = false;
    status.signal = false;
    status.framesPerSecond = 0;
    m_device->setStatus(status);
}

void CaptureStream::detectAgain(capture::ColourSystem system)
{
    m_requestedSystem = int(system);
}

void CaptureStream::run()
{
    // Shown by top -H and debuggers (15 characters at most).
    ::pthread_setname_np(::pthread_self(), "Streaming");
    m_lastFrameAt = m_rateFrom = m_clock();
    takeDetectRequest();
    publishStatus(m_lastFrameAt, true);
    while (!m_stopRequested) {
        if (takeDetectRequest()) {
            // Another camera, or another choice: its signal is found anew.
            if (!m_signal)
                signalBack(m_clock());
            m_lastQueryAt = -1;
        }
        CaptureFrame frame;
        const std::error_code error = m_source->waitFrame(&frame, WaitSlice);
        const qint64 now = m_clock();
        if (error == CaptureError::Interrupted)
            continue;
        if (error == CaptureError::NoFrame) {
            noFrame(now);
            publishStatus(now, false);
            continue;
        }
        if (error) {
            qDebug().noquote() << "CaptureStream: Streaming ended:" << QString::fromStdString(error.message());
            break;
        }
        m_lastFrameAt = now;
        if (m_restarts > 0 || m_stallLogged) {
            if (m_stallLogged)
                qDebug() << "CaptureStream: Frames come again";
            m_restarts = 0;
            m_stallLogged = false;
        }
        countLostFrames(frame);
        ++m_rateFrames;
        querySignalIfDue(now);
        deliver(frame);
        publishStatus(now, false);
    }
}

bool CaptureStream::takeDetectRequest()
{
    const int requested = m_requestedSystem.exchange(-1);
    if (requested < 0)
        return false;
    m_choice = capture::ColourSystem(requested);
    m_standardPending = true;
    m_standardLogged = false;
    return true;
}

void CaptureStream::querySignalIfDue(qint64 now)
{
    if (!m_decoderTells)
        return;
    const qint64 interval = m_signal ? QueryInterval : LostQueryInterval;
    if (m_lastQueryAt >= 0 && now - m_lastQueryAt < interval)
        return;
    m_lastQueryAt = now;
    std::uint64_t standards = 0;
    const std::error_code error = m_source->querySignal(&standards);
    if (error == CaptureError::NotSupported) {
        m_decoderTells = false;
        m_lastQuery.reset();
        return;
    }
    if (error)
        return;
    const bool lineCountChanged = m_lastQuery && *m_lastQuery && standards
        && capture::linesOfStandards(standards) != capture::linesOfStandards(*m_lastQuery);
    m_lastQuery = standards;
    // A decoder that locks to nothing is not the last word: tvp5150 answers
    // so for PAL-60, which it cannot name. The frames decide (frameHasSignal).
    if (!standards)
        return;
    if (!m_signal) {
        signalBack(now);
    } else if (lineCountChanged && m_choice == capture::ColourSystem::Unknown) {
        // Another source on the same input: its colour system is found anew.
        m_standardPending = true;
        m_standardLogged = false;
    }
}

void CaptureStream::noFrame(qint64 now)
{
    querySignalIfDue(now);
    const qint64 silent = now - m_lastFrameAt;
    if (silent >= NoFrameTimeout)
        signalLost(now, "no frame came");
    showNoSignalIfDue(now);
    // Nothing at all for a while, and the decoder does not explain it: the
    // stream is stuck.
    const bool decoderSaysNone = m_lastQuery && *m_lastQuery == 0;
    if (silent < StallTimeout || decoderSaysNone || !m_source->isPresent())
        return;
    if (m_restarts >= MaxRestarts) {
        qWarning() << "CaptureStream: No frame after" << MaxRestarts
                   << "restarts of the stream; the device counts as gone until it is plugged again";
        m_stopRequested = true;
        emit m_device->lost();
        return;
    }
    if (!m_stallLogged) {
        m_stallLogged = true;
        qWarning() << "CaptureStream: No frame for" << silent << "ms, restarting the stream";
    }
    ++m_restarts;
    restartWith(0);
    m_lastFrameAt = m_clock();
}

void CaptureStream::showNoSignalIfDue(qint64 now)
{
    if (m_signal || now - m_lastNoSignalAt < NoSignalRepeat)
        return;
    m_lastNoSignalAt = now;
    const QByteArray picture = picture::noSignalPicture(m_lastPicture, m_lastSize);
    if (picture.isEmpty())
        return;
    VideoFrameInfo info;
    info.size = m_lastSize;
    m_device->deliverFrame(picture, info);
}

void CaptureStream::signalLost(qint64 now, const char *why)
{
    if (!m_signal)
        return;
    m_signal = false;
    m_lastNoSignalAt = now - NoSignalRepeat; // the picture goes out at once
    qDebug() << "CaptureStream: Signal lost:" << why;
    publishStatus(now, true);
    showNoSignalIfDue(now);
}

void CaptureStream::signalBack(qint64 now)
{
    if (m_signal)
        return;
    m_signal = true;
    qDebug() << "CaptureStream: Signal back";
    // The source may have changed while it was gone.
    if (m_choice == capture::ColourSystem::Unknown) {
        m_standardPending = true;
        m_standardLogged = false;
    }
    publishStatus(now, true);
}

bool CaptureStream::frameHasSignal(const CaptureFrame &frame)
{
    const QSize size(frame.width, frame.height);
    const picture::SignalMeasure measure = picture::measureSignal(m_buffer, size);
    if (measure.isFlat() && !m_description.standards.empty()) {
        // An analogue source whose decoder cannot tell (usbtv) shows a flat
        // picture without a signal; one that can is asked at once, so the
        // flat frames of a signal just gone never become the last picture.
        if (!m_decoderTells)
            return false;
        m_lastQueryAt = -1;
        querySignalIfDue(m_clock());
        if (m_lastQuery && *m_lastQuery == 0)
            return false;
    }
    if (m_lastQuery && *m_lastQuery == 0) {
        // A picture again while the decoder last said nothing: ask it anew
        // before taking the signal for one it cannot name.
        m_lastQueryAt = -1;
        querySignalIfDue(m_clock());
    }
    if (m_lastQuery && *m_lastQuery == 0 && !m_unnamedLogged) {
        m_unnamedLogged = true;
        qDebug() << "CaptureStream: The decoder locks to nothing, yet the pictures come: a signal it cannot name";
    }
    if (m_search.isSearching()) {
        if (const std::uint64_t next = m_search.addFrame(measure.hasColour()))
            restartWith(next);
        if (!m_search.isSearching() && standardFound(m_search.foundColour() ? "" : "(no colour on any, black and white)"))
            publishStatus(m_clock(), true);
    }
    return true;
}

void CaptureStream::beginStandard()
{
    m_standardPending = false;
    if (m_description.standards.empty())
        return;
    std::uint64_t current = 0;
    if (m_source->currentStandard(&current))
        current = 0;
    m_standard = current;
    m_search = StandardSearch(m_description.standards); // not searching until begun
    if (m_choice != capture::ColourSystem::Unknown) {
        const std::uint64_t fixed = capture::standardFor(m_choice, m_description.standards);
        if (fixed && fixed != current)
            restartWith(fixed);
    } else {
        if (const std::uint64_t first = m_search.begin(m_lastQuery, linesFromRate(), current))
            restartWith(first);
        if (m_search.isSettled())
            standardFound("(told by the decoder)");
    }
    publishStatus(m_clock(), true);
}

bool CaptureStream::standardFound(const char *how)
{
    if (m_standardLogged)
        return false;
    m_standardLogged = true;
    qDebug().noquote() << "CaptureStream: Colour system found:" << capture::nameOf(m_search.found()) << how;
    return true;
}

bool CaptureStream::restartWith(std::uint64_t standard)
{
    m_source->stop();
    if (standard) {
        if (const std::error_code error = m_source->setStandard(standard))
            qDebug().noquote() << "CaptureStream: Couldn't set a standard:" << QString::fromStdString(error.message());
        else
            m_standard = standard;
    }
    // A new stream numbers and stamps its frames afresh.
    m_lastTimestamp = 0;
    m_lastSequence = 0;
    m_framePeriod = 0;
    if (const std::error_code error = m_source->start()) {
        qDebug().noquote() << "CaptureStream: Couldn't start the stream again:"
                           << QString::fromStdString(error.message());
        return false;
    }
    readNominalPeriod();
    return true;
}

void CaptureStream::readNominalPeriod()
{
    CaptureMode mode;
    m_nominalPeriod = 0;
    if (!m_source->currentMode(&mode) && mode.interval.numerator && mode.interval.denominator)
        m_nominalPeriod = qint64(1000000000LL * mode.interval.numerator / mode.interval.denominator);
}

int CaptureStream::linesFromRate() const
{
    // 625-line frames come every 40 ms, 525-line ones every 33.4 ms.
    if (m_framePeriod <= 0)
        return 0;
    return m_framePeriod > 36700000 ? 625 : 525;
}

void CaptureStream::countLostFrames(const CaptureFrame &frame)
{
    m_lostFrames += frame.damagedBefore;
    const qint64 timestamp = qint64(frame.timestamp.count());
    const qint64 period = m_nominalPeriod > 0 ? m_nominalPeriod : m_framePeriod;
    if (period > 0 && m_lastTimestamp > 0 && timestamp > m_lastTimestamp) {
        const qint64 gap = timestamp - m_lastTimestamp;
        // The drivers number only the frames they fill: a frame lost for want
        // of a buffer shows as a gap in time, not in the numbers.
        if (gap * 2 > period * 3)
            m_lostFrames += quint64((gap + period / 2) / period - 1);
    }
}

void CaptureStream::publishStatus(qint64 now, bool force)
{
    if (now - m_rateFrom >= StatusInterval) {
        m_framesPerSecond = m_rateFrames * 1000.0 / double(now - m_rateFrom);
        m_rateFrom = now;
        m_rateFrames = 0;
    }
    if (!force && m_lastStatusAt >= 0 && now - m_lastStatusAt < StatusInterval)
        return;
    m_lastStatusAt = now;
    VideoDeviceStatus status;
    status.playing = true;
    status.signal = m_signal;
    status.size = m_lastSize;
    status.pixelFormat = m_pixelFormat;
    status.framesPerSecond = m_framesPerSecond;
    // While Auto still searches, the standard set is only a try.
    const capture::ColourSystem system = capture::colourSystemOf(m_standard);
    const bool trying = m_choice == capture::ColourSystem::Unknown && !m_search.isSettled();
    status.standard = m_description.standards.empty() || trying ? QString() : capture::nameOf(system);
    status.standardDetected = m_choice == capture::ColourSystem::Unknown && m_search.isSettled();
    status.fieldOrder = m_lastOrder;
    status.droppedFrames = m_lostFrames;
    m_published = status;
    m_device->setStatus(status);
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
    const qint64 now = m_clock();
    // The line count from the decoder, or else from the frames' rate.
    const bool decoderKnowsLines = m_decoderTells && m_lastQuery && *m_lastQuery;
    if (m_standardPending && m_signal && (decoderKnowsLines || linesFromRate()))
        beginStandard();
    if (!frameHasSignal(frame)) {
        signalLost(now, m_decoderTells ? "the decoder locks to nothing" : "the picture is flat");
        framePeriodAt(frame);
        return;
    }
    if (!m_signal)
        signalBack(now);
    if (m_unreportedDrops > 0 && m_clock() - m_lastDropReport >= DropReportInterval)
        reportDrops();
    VideoFrameInfo info;
    info.size = QSize(frame.width, frame.height);
    info.fieldOrder = fieldOrderOf(frame);
    info.timestamp = qint64(frame.timestamp.count());
    info.framePeriod = framePeriodAt(frame);
    info.sequence = frame.sequence;
    m_lastOrder = info.fieldOrder;
    m_lastPicture = m_buffer;
    m_lastSize = info.size;
    m_pixelFormat = capture::fourccName(frame.pixelFormat);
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
        // Smoothed over about eight frames: one late buffer barely moves it,
        // and a gap where frames were lost does not count.
        const qint64 expected = m_framePeriod > 0 ? m_framePeriod : m_nominalPeriod;
        const bool gap = expected > 0 && period * 2 > expected * 3;
        if (period > 0 && period < 1000000000 && !gap)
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
