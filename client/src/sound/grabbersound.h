#pragma once

// A grabber's sound: its card found from its video node, captured, and handed
// on chunk by chunk.

#include "sound/soundcapture.h"
#include "sound/soundchunk.h"
#include "sound/soundpairing.h"

#include <QString>

#include <optional>

namespace sound {

/// Pairs a video node with its sound card, captures the card, and hands each
/// chunk to the start()'s callback on the Sound thread, which must return
/// quickly (a chunk comes every 10 ms).
///
/// start(), stop() and the destructor from one controlling thread.
class GrabberSound
{
public:
    explicit GrabberSound(SoundPairing pairing = SoundPairing(),
                          SoundCapture::Openers openers = SoundCapture::Openers::system());
    ~GrabberSound();
    GrabberSound(const GrabberSound &) = delete;
    GrabberSound &operator=(const GrabberSound &) = delete;

    /// Finds `videoNode`'s card and captures it into `onChunk` (`onEnd` when
    /// the card fails or goes away); stops a capture in progress first. Not
    /// ok, with the reason, when the node has no card.
    SoundCapture::Result start(const QString &videoNode, SoundCapture::ChunkCallback onChunk,
                               SoundCapture::EndCallback onEnd = {});
    void stop();

    /// The card in use since the last start(), if any.
    std::optional<SoundCardRecord> card() const { return m_card; }
    /// Whether sound still comes (false once the card failed or went away).
    bool isRunning() const { return m_capture.isRunning(); }

private:
    const SoundPairing m_pairing;
    SoundCapture m_capture;
    std::optional<SoundCardRecord> m_card; ///< the controlling thread's
};

} // namespace sound
