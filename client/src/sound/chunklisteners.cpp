#include "sound/chunklisteners.h"

namespace sound {

int ChunkListeners::add(Listener listener)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const int id = m_nextId++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void ChunkListeners::remove(int id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_listeners.erase(id);
}

void ChunkListeners::deliver(const SoundChunk &chunk)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto &entry : m_listeners)
        entry.second(chunk);
}

} // namespace sound
