#pragma once

// The listeners of a stream of sound chunks: the one register the grabber's
// capture and the device's shared sound both hand their chunks to.

#include "sound/soundchunk.h"

#include <functional>
#include <map>
#include <mutex>

namespace sound {

/// add() and remove() from any thread but a listener's call; deliver() on
/// the capturing thread. The lock is held while the listeners run, so when
/// remove() returns that listener runs no more (a call in progress has
/// returned); it is taken under no other lock of ours. Listeners must return
/// at once and must not add or remove listeners.
class ChunkListeners
{
public:
    using Listener = std::function<void(const SoundChunk &chunk)>;

    /// A listener's id, for remove().
    int add(Listener listener);
    void remove(int id);
    void deliver(const SoundChunk &chunk);

private:
    std::mutex m_lock; // guards the two below; held while the listeners run
    std::map<int, Listener> m_listeners;
    int m_nextId = 1;
};

} // namespace sound
