#pragma once

// A grabber's sound: its card found from its video node, captured, and handed
// to every listener (the output, the recorder).

#include "sound/chunklisteners.h"
#include "sound/soundcapture.h"
#include "sound/soundchunk.h"
#include "sound/soundpairing.h"

#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace sound {

/// Pairs a video node with its sound card, captures the card, and hands each
/// chunk to the listeners on the Sound thread.
///
/// start(), stop() and the destructor from one controlling thread.
/// addListener() and removeListener() from any thread but a listener's call;
/// when removeListener() returns, that listener runs no more (a call in
/// progress has returned). Listeners run one after the other on the Sound
/// thread and must return quickly (a chunk comes every 10 ms).
class GrabberSound
{
public:
    using Listener = ChunkListeners::Listener;

    explicit GrabberSound(SoundPairing pairing = SoundPairing(),
                          SoundCapture::Openers openers = SoundCapture::Openers::system());
    ~GrabberSound();
    GrabberSound(const GrabberSound &) = delete;
    GrabberSound &operator=(const GrabberSound &) = delete;

    /// Finds `videoNode`'s card and captures it; stops a capture in progress
    /// first. Not ok, with the reason, when the node has no card.
    SoundCapture::Result start(const QString &videoNode);
    void stop();

    /// The card in use since the last start(), if any.
    std::optional<SoundCardRecord> card() const { return m_card; }
    /// Whether sound still comes (false once the card failed or went away).
    bool isRunning() const { return m_capture.isRunning(); }

    /// A listener's id, for removeListener().
    int addListener(Listener listener);
    void removeListener(int id);

private:
    void deliver(const SoundChunk &chunk);

    const SoundPairing m_pairing;
    SoundCapture m_capture;
    std::optional<SoundCardRecord> m_card; ///< the controlling thread's

    ChunkListeners m_listeners;
};

} // namespace sound
