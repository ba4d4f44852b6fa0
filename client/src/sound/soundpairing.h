#pragma once

// Which sound card carries a video node's sound.

#include "sound/soundtopology.h"
#include "sound/sysfssoundreader.h"

#include <QString>

#include <optional>

namespace sound {

/// Pairs a video node with the sound card of the same USB device, reading
/// sysfs afresh on every call: after a hot-plug event (the card or the node
/// may come first) the next call gives the new answer. Any thread; no state
/// but the root.
class SoundPairing
{
public:
    explicit SoundPairing(QString sysfsRoot = QStringLiteral("/sys"));

    /// The card number (hw:M) of `videoNode` ("/dev/video0" or "video0").
    std::optional<int> cardFor(const QString &videoNode) const;
    /// The whole record of that card, with its id.
    std::optional<SoundCardRecord> soundCardFor(const QString &videoNode) const;

private:
    SysfsSoundReader m_reader;
};

} // namespace sound
