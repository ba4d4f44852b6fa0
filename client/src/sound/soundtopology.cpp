// The pairing rule of video nodes and sound cards.

#include "sound/soundtopology.h"

namespace sound {

std::optional<SoundCardRecord> pairedCard(const VideoNodeRecord &node, const std::vector<SoundCardRecord> &cards)
{
    if (node.usbDevice.isEmpty())
        return std::nullopt;
    std::optional<SoundCardRecord> best;
    for (const SoundCardRecord &card : cards) {
        if (card.usbDevice != node.usbDevice)
            continue;
        if (!best || card.number < best->number)
            best = card;
    }
    return best;
}

} // namespace sound
