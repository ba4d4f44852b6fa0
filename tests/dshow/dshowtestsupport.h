#pragma once

// Helpers for the tests of the capture device manager and video device.

#include "device/directshow/platform/virtual/virtualdevice.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

/// Ends the program when a scope takes longer than `seconds`: a deadlock then
/// fails the test at once instead of hanging it.
class Watchdog
{
public:
    explicit Watchdog(int seconds, const char *what)
        : m_thread([this, seconds, what] {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; }))
                qFatal("Watchdog: %s did not finish within %d s (deadlock?)", what, seconds);
        })
    {}

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock; // guards m_finished
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

/// Colour 0xAARRGGBB of a 0x0101 frame (rows bottom-up) at (x, y) counted from the top.
inline quint32 pixelAt(const QByteArray &frame, const QSize &size, int x, int y)
{
    const int row = size.height() - 1 - y;
    const auto *p = reinterpret_cast<const uchar *>(frame.constData()) + (std::size_t(row) * size.width() + x) * 4;
    return 0xff000000u | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

/// Whether the frame shows the virtual grabber's test picture of `inputType`
/// (checked at the centres of an 8 × 4 grid over the picture area).
inline bool showsPattern(const QByteArray &frame, const QSize &size, platform::LONG inputType, QString *mismatch)
{
    if (frame.size() < size.width() * size.height() * 4) {
        *mismatch =
            QStringLiteral("frame of %1 bytes for %2x%3").arg(frame.size()).arg(size.width()).arg(size.height());
        return false;
    }
    for (int gx = 0; gx < 8; ++gx) {
        for (int gy = 0; gy < 4; ++gy) {
            const int x = (2 * gx + 1) * size.width() / 16;
            const int y = (2 * gy + 1) * (size.height() * 7 / 8) / 8;
            const quint32 expected =
                platform::virt::VirtualDevice::patternColour(inputType, x, y, size.width(), size.height());
            const quint32 actual = pixelAt(frame, size, x, y);
            for (int shift = 0; shift <= 16; shift += 8) {
                if (std::abs(int((actual >> shift) & 0xff) - int((expected >> shift) & 0xff)) > 12) {
                    *mismatch = QStringLiteral("(%1, %2): %3 instead of %4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(actual, 8, 16)
                                    .arg(expected, 8, 16);
                    return false;
                }
            }
        }
    }
    return true;
}

#include "device/directshow/devicecontext.h"

#include <QObject>
#include <QThread>

#include <atomic>

/// Occupies the device thread: work posted there meanwhile waits behind it.
/// release(), releaseOnNextPost() or the destructor lets the thread go on.
class DeviceThreadBlocker
{
public:
    DeviceThreadBlocker()
    {
        DeviceContext::instance()->post([this] {
            std::unique_lock<std::mutex> lock(m_lock);
            m_entered = true;
            m_wake.notify_all();
            m_wake.wait(lock, [this] { return m_released; });
        });
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return m_entered; });
    }

    ~DeviceThreadBlocker()
    {
        DeviceContext::instance()->setPostObserver(nullptr);
        release();
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_released = true;
        }
        m_wake.notify_all();
    }

    /// Releases the thread once the calling thread posts its next call there,
    /// right after posting it: the call that then waits for the device thread
    /// (createDevice(), capabilities() ...) has done everything it does before
    /// waiting, and the work queued before it runs while it waits.
    void releaseOnNextPost()
    {
        QThread *const caller = QThread::currentThread();
        DeviceContext::instance()->setPostObserver([this, caller] {
            if (QThread::currentThread() != caller)
                return;
            DeviceContext::instance()->setPostObserver(nullptr);
            release();
        });
    }

private:
    std::mutex m_lock; // guards m_entered and m_released
    std::condition_variable m_wake;
    bool m_entered = false;
    bool m_released = false;
};
