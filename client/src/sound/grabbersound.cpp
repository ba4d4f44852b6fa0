// A grabber's sound from its video node to its callback.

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

SoundCapture::Result GrabberSound::start(const QString &videoNode, SoundCapture::ChunkCallback onChunk,
                                         SoundCapture::EndCallback onEnd)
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
    return m_capture.startCard(m_card->number, m_card->id, std::move(onChunk), std::move(onEnd));
}

void GrabberSound::stop()
{
    m_capture.stop();
}

} // namespace sound
