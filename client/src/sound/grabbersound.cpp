// A grabber's sound from its video node to the listeners.

#include "sound/grabbersound.h"

#include <QDebug>

namespace sound {

GrabberSound::GrabberSound(SoundPairing pairing, SoundCapture::Openers openers)
    : m_pairing(std::move(pairing))
    , m_capture(std::move(openers))
{}

GrabberSound::~GrabberSound()
{
    stop();
}

SoundCapture::Result GrabberSound::start(const QString &videoNode)
{
    stop();
    m_card = m_pairing.soundCardFor(videoNode);
    if (!m_card) {
        SoundCapture::Result none;
        none.error = QStringLiteral("no sound card beside %1").arg(videoNode);
        qInfo().noquote() << "GrabberSound:" << none.error;
        return none;
    }
    qInfo().noquote() << "GrabberSound:" << videoNode << "has its sound on card" << m_card->number << m_card->id;
    return m_capture.startCard(m_card->number, m_card->id, [this](const SoundChunk &chunk) { deliver(chunk); });
}

void GrabberSound::stop()
{
    m_capture.stop();
}

int GrabberSound::addListener(Listener listener)
{
    return m_listeners.add(std::move(listener));
}

void GrabberSound::removeListener(int id)
{
    m_listeners.remove(id);
}

void GrabberSound::deliver(const SoundChunk &chunk)
{
    m_listeners.deliver(chunk);
}

} // namespace sound
