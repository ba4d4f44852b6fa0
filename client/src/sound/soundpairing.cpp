// Pairing a video node with its sound card through sysfs.

#include "sound/soundpairing.h"

namespace sound {

SoundPairing::SoundPairing(QString sysfsRoot) : m_reader(std::move(sysfsRoot))
{}

std::optional<int> SoundPairing::cardFor(const QString &videoNode) const
{
    const std::optional<SoundCardRecord> card = soundCardFor(videoNode);
    if (!card)
        return std::nullopt;
    return card->number;
}

std::optional<SoundCardRecord> SoundPairing::soundCardFor(const QString &videoNode) const
{
    const std::optional<VideoNodeRecord> node = m_reader.videoNode(videoNode);
    if (!node)
        return std::nullopt;
    return pairedCard(*node, m_reader.cards());
}

} // namespace sound
