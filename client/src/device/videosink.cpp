#include "device/videosink.h"

#include "device/videodevice.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
constexpr QEvent::Type FrameEvent = QEvent::User;
}

VideoSink::VideoSink(QObject *parent) : QObject(parent)
{}

VideoSink::~VideoSink()
{
    // Before any lock of the sink is taken: a receiver takes its own lock, which
    // ranks above the sink's (the camera manager attaches sinks under it).
    emit aboutToBeDestroyed(this);
    // Held through removeSink(), which locks it again, so the attachment cannot change in between.
    std::unique_lock<std::recursive_mutex> deviceLock(m_deviceLock);
    if (m_device)
        m_device->removeSink(this);
}

bool VideoSink::isActive() const
{
    std::unique_lock<std::mutex> lock(m_frameLock);
    return m_active;
}

void VideoSink::setSingleFrame(bool singleFrame)
{
    m_singleFrame = singleFrame;
}

bool VideoSink::isSingleFrame() const
{
    return m_singleFrame;
}

VideoDevice *VideoSink::device() const
{
    std::unique_lock<std::recursive_mutex> deviceLock(m_deviceLock);
    return m_device;
}

QByteArray VideoSink::frameData() const
{
    std::unique_lock<std::mutex> lock(m_frameLock);
    return m_currentFrame;
}

QSize VideoSink::frameSize() const
{
    std::unique_lock<std::mutex> lock(m_frameLock);
    return m_currentInfo.size;
}

VideoFrameInfo VideoSink::frameInfo() const
{
    std::unique_lock<std::mutex> lock(m_frameLock);
    return m_currentInfo;
}

void VideoSink::setActive(bool active)
{
    // The device lock is held across the flag change and the report, so a device
    // attaching or detaching this sink on another thread sees both or neither.
    std::unique_lock<std::recursive_mutex> deviceLock(m_deviceLock);
    {
        std::unique_lock<std::mutex> lock(m_frameLock);
        if (m_active == active)
            return;
        m_active = active;
        m_ready = active;
        m_pending = false;
    }
    // Reported after the frame lock is released: the device takes its own lock, which ranks above
    // it.
    if (m_device)
        m_device->notifySinkActivityChanged(active);
}

void VideoSink::setDevice(VideoDevice *device)
{
    std::unique_lock<std::recursive_mutex> deviceLock(m_deviceLock);
    std::unique_lock<std::mutex> lock(m_frameLock);
    m_device = device;
    m_ready = m_active && device;
    m_pending = false;
}

void VideoSink::deliverFrame(const QByteArray &data, const VideoFrameInfo &info)
{
    std::unique_lock<std::mutex> lock(m_frameLock);
    if (!m_active)
        return;
    if (m_observer)
        m_observer(data, info);
    m_incomingFrame = data;
    m_incomingInfo = info;
    m_pending = true;
    if (m_ready) {
        m_ready = false;
        postFrameEvent();
    }
}

void VideoSink::setFrameObserver(FrameObserver observer)
{
    m_observer = std::move(observer);
}

void VideoSink::postFrameEvent()
{
    QCoreApplication::postEvent(this, new QEvent(FrameEvent));
}

bool VideoSink::event(QEvent *event)
{
    if (event->type() != FrameEvent)
        return QObject::event(event);

    bool changed = false;
    {
        std::unique_lock<std::mutex> lock(m_frameLock);
        if (!m_active || !m_pending)
            return true;
        changed = m_currentInfo.size != m_incomingInfo.size;
        m_currentInfo = m_incomingInfo;
        m_currentFrame = m_incomingFrame;
        m_pending = false;
    }

    if (changed)
        emit frameSizeChanged();

    if (m_singleFrame) {
        {
            std::unique_lock<std::recursive_mutex> deviceLock(m_deviceLock);
            bool wasActive;
            {
                std::unique_lock<std::mutex> lock(m_frameLock);
                wasActive = m_active;
                m_active = false;
            }
            if (wasActive && m_device)
                m_device->notifySinkActivityChanged(false);
        }
        emit frameDataAvailable();
        return true; // ready stays false until the sink is activated again
    }

    emit frameDataAvailable();

    std::unique_lock<std::mutex> lock(m_frameLock);
    if (m_pending)
        postFrameEvent();
    else
        m_ready = true;
    return true;
}
