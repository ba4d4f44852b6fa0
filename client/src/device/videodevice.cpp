#include "device/videodevice.h"

#include "device/videosink.h"

#include "common/assert.h"

#include <QDebug>
#include <QThread>

VideoDevice::VideoDevice(const DeviceInfo &info, QObject *parent) : Device(info, parent)
{}

VideoDevice::~VideoDevice()
{
    detachAllSinks();
}

void VideoDevice::detachAllSinks()
{
    // Detach every sink. A sink's device lock ranks above m_lock, so it is only
    // try-locked here; a sink that holds it is detaching itself or reporting its
    // activity and needs m_lock to finish, which it gets while this loop backs off.
    for (;;) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_ready = false; // no playback requests into a device being destroyed
        if (m_sinks.isEmpty())
            break;
        VideoSink *sink = m_sinks.first();
        if (!sink->m_deviceLock.try_lock()) {
            lock.unlock();
            QThread::yieldCurrentThread();
            continue;
        }
        m_sinks.removeFirst();
        sink->setDevice(nullptr);
        sink->m_deviceLock.unlock();
    }
}

QString VideoDevice::imagePropertyName(ImageProperty property)
{
    switch (property) {
    case Hue: return QStringLiteral("Hue");
    case Saturation: return QStringLiteral("Saturation");
    case Brightness: return QStringLiteral("Brightness");
    case Contrast: return QStringLiteral("Contrast");
    case Sharpness: return QStringLiteral("Sharpness");
    }
    return QStringLiteral("Unknown");
}

void VideoDevice::addSink(VideoSink *sink)
{
    std::lock_guard<std::recursive_mutex> sinkLock(sink->m_deviceLock);
    if (sink->m_device == this) {
        qDebug() << "VideoDevice: Sink is already associated with device";
        return;
    }
    if (sink->m_device)
        sink->m_device->removeSink(sink);

    std::lock_guard<std::mutex> lock(m_lock);
    sink->setDevice(this);
    m_sinks.append(sink);
    if (sink->isActive())
        ++m_activeSinks;
    applyPlaybackRuleLocked();
}

bool VideoDevice::removeSink(VideoSink *sink)
{
    std::lock_guard<std::recursive_mutex> sinkLock(sink->m_deviceLock);
    if (sink->m_device != this) {
        qDebug() << "VideoDevice: Sink is not associated with device";
        return false;
    }

    std::lock_guard<std::mutex> lock(m_lock);
    if (sink->isActive()) {
        --m_activeSinks;
        LV_ASSERT(m_activeSinks >= 0);
    }
    m_sinks.removeOne(sink);
    sink->setDevice(nullptr);
    applyPlaybackRuleLocked();
    return true;
}

void VideoDevice::notifySinkActivityChanged(bool active)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (active) {
        ++m_activeSinks;
    } else {
        --m_activeSinks;
        LV_ASSERT(m_activeSinks >= 0);
    }
    applyPlaybackRuleLocked();
}

void VideoDevice::deliverFrame(const QByteArray &data, const VideoFrameInfo &info)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (VideoSink *sink : qAsConst(m_sinks))
        sink->deliverFrame(data, info);
}

VideoDeviceStatus VideoDevice::status() const
{
    std::lock_guard<std::mutex> guard(m_statusLock);
    return m_status;
}

void VideoDevice::setStatus(const VideoDeviceStatus &status)
{
    std::lock_guard<std::mutex> guard(m_statusLock);
    m_status = status;
}

void VideoDevice::deliverFrame(const QByteArray &data, const QSize &size)
{
    VideoFrameInfo info;
    info.size = size;
    deliverFrame(data, info);
}

void VideoDevice::notifyInitialized()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_activeSinks > 0) {
        const bool queued = QMetaObject::invokeMethod(this, "play", Qt::QueuedConnection);
        LV_ASSERT(queued);
    }
    m_playRequested = m_activeSinks > 0;
    m_ready = true;
}

void VideoDevice::applyPlaybackRuleLocked()
{
    if (!m_ready)
        return;
    // play() and stop() are requests carried out later, so the reported state
    // lags behind them: a stop still on its way reads as "playing". Deciding on
    // the last request as well keeps a sink that comes back in time from being
    // left with a stopped device.
    if (m_activeSinks > 0 && (!m_playRequested || isStopped())) {
        m_playRequested = true;
        play();
    } else if (m_activeSinks == 0 && (m_playRequested || isPlaying())) {
        m_playRequested = false;
        stop();
    }
}
