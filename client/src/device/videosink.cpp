#include "device/videosink.h"

#include "device/videodevice.h"

#include <QCoreApplication>
#include <QEvent>

namespace {
constexpr QEvent::Type FrameEvent = QEvent::User;
}

VideoSink::VideoSink(QObject *parent)
    : QObject(parent)
{
}

VideoSink::~VideoSink()
{
    QMutexLocker deviceLock(&m_deviceLock);
    if (m_device)
        m_device->removeSink(this);
}

bool VideoSink::isActive() const
{
    QMutexLocker lock(&m_frameLock);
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
    QMutexLocker deviceLock(&m_deviceLock);
    return m_device;
}

QByteArray VideoSink::frameData() const
{
    QMutexLocker lock(&m_frameLock);
    return m_currentFrame;
}

QSize VideoSink::frameSize() const
{
    QMutexLocker lock(&m_frameLock);
    return m_currentSize;
}

quint32 VideoSink::frameFormat() const
{
    QMutexLocker lock(&m_frameLock);
    return m_currentFormat;
}

void VideoSink::setActive(bool active)
{
    // The device lock is held across the flag change and the report, so a device
    // attaching or detaching this sink on another thread sees both or neither.
    QMutexLocker deviceLock(&m_deviceLock);
    {
        QMutexLocker lock(&m_frameLock);
        if (m_active == active)
            return;
        m_active = active;
        m_ready = active;
        m_pending = false;
    }
    if (m_device)
        m_device->notifySinkActivityChanged(active);
}

void VideoSink::setDevice(VideoDevice *device)
{
    QMutexLocker deviceLock(&m_deviceLock);
    QMutexLocker lock(&m_frameLock);
    m_device = device;
    m_ready = m_active && device;
    m_pending = false;
}

void VideoSink::deliverFrame(const QByteArray &data, const QSize &size, quint32 format)
{
    QMutexLocker lock(&m_frameLock);
    if (!m_active)
        return;
    m_incomingFrame = data;
    m_incomingSize = size;
    m_incomingFormat = format;
    m_pending = true;
    if (m_ready) {
        m_ready = false;
        postFrameEvent();
    }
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
        QMutexLocker lock(&m_frameLock);
        if (!m_active || !m_pending)
            return true;
        if (m_currentFormat != m_incomingFormat) {
            m_currentFormat = m_incomingFormat;
            changed = true;
        }
        if (m_currentSize != m_incomingSize) {
            m_currentSize = m_incomingSize;
            changed = true;
        }
        m_currentFrame = m_incomingFrame;
        m_pending = false;
    }

    if (changed)
        emit frameFormatChanged();

    if (m_singleFrame) {
        {
            QMutexLocker deviceLock(&m_deviceLock);
            bool wasActive;
            {
                QMutexLocker lock(&m_frameLock);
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

    QMutexLocker lock(&m_frameLock);
    if (m_pending)
        postFrameEvent();
    else
        m_ready = true;
    return true;
}
