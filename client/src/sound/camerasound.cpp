#include "sound/camerasound.h"

#include "cameramanager.h"
#include "sound/grabbersound.h"
#include "sound/virtualsound.h"

#include <QDebug>

namespace sound {

CameraSound::CameraSound(CameraManager *cameras, QObject *parent)
    : QObject(parent)
    , m_cameras(cameras)
{
    // A new device reports its camera once it is ready; a replugged one too.
    connect(cameras, &CameraManager::cameraIndexChanged, this, &CameraSound::follow);
    connect(cameras, &CameraManager::deviceUnavailable, this, &CameraSound::follow);
}

CameraSound::~CameraSound()
{
    stop();
}

std::optional<CameraSound::Format> CameraSound::acquire()
{
    if (m_users++ == 0)
        start();
    return m_format;
}

void CameraSound::release()
{
    if (m_users > 0 && --m_users == 0)
        stop();
}

void CameraSound::follow()
{
    if (m_users == 0)
        return;
    const QString device = m_cameras->deviceName() + QLatin1Char('\n') + m_cameras->deviceNode();
    const bool capturing = m_virtual || (m_card && m_card->isRunning());
    if (device == m_device && capturing)
        return;
    qDebug() << "CameraSound: The device changed or its sound ended; starting again";
    stop();
    start();
}

void CameraSound::start()
{
    m_format.reset();
    const QString node = m_cameras->deviceNode();
    m_device = m_cameras->deviceName() + QLatin1Char('\n') + node;
    const auto forward = [this](const SoundChunk &chunk) { deliver(chunk); };
    if (node.isEmpty() && !m_cameras->deviceName().isEmpty()) {
        // The virtual grabber: beeps at each whole second of the monotonic
        // clock, where its pictures flash (LUMIVANE_VIRTUAL_SOUND_PPM skews
        // its sample clock, for trying a recording's sync).
        const double skew = qEnvironmentVariable("LUMIVANE_VIRTUAL_SOUND_PPM").toDouble();
        m_virtual = std::make_unique<VirtualSound>(0, skew);
        m_virtual->start(forward);
        m_format = Format{VirtualSound::Rate, 2};
        return;
    }
    if (node.isEmpty())
        return;
    m_card = std::make_unique<GrabberSound>();
    const SoundCapture::Result result = m_card->start(node, forward);
    if (!result.ok) {
        qDebug().noquote() << "CameraSound: No sound for" << node << ":" << result.error;
        m_card.reset();
        return;
    }
    m_format = Format{result.rate, 2};
}

void CameraSound::stop()
{
    if (m_virtual)
        m_virtual->stop();
    if (m_card)
        m_card->stop();
    m_virtual.reset();
    m_card.reset();
    m_format.reset();
}

int CameraSound::addListener(Listener listener)
{
    return m_listeners.add(std::move(listener));
}

void CameraSound::removeListener(int id)
{
    m_listeners.remove(id);
}

void CameraSound::deliver(const SoundChunk &chunk)
{
    m_listeners.deliver(chunk);
}

} // namespace sound
