// The beeps of the virtual grabber's sound, pulled or paced.

#include "sound/virtualsound.h"
#include "sound/monotonicclock.h"

#include <pthread.h>

#include <chrono>
#include <cmath>

namespace sound {

VirtualSound::VirtualSound(qint64 t0, double skewPpm)
    : m_t0(t0)
    , m_samplesPerNs(Rate * (1.0L + (long double)skewPpm * 1e-6L) / 1e9L)
{}

VirtualSound::~VirtualSound()
{
    stop();
}

qint64 VirtualSound::sampleTime(qint64 index) const
{
    return m_t0 + qint64(std::llround((long double)index / m_samplesPerNs));
}

qint64 VirtualSound::sampleAt(qint64 time) const
{
    if (time <= m_t0)
        return 0;
    // The estimate can be one off either way after rounding: settle it.
    auto index = qint64(std::ceil((long double)(time - m_t0) * m_samplesPerNs));
    while (index > 0 && sampleTime(index - 1) >= time)
        --index;
    while (sampleTime(index) < time)
        ++index;
    return index;
}

int16_t VirtualSound::sampleValue(qint64 index) const
{
    const qint64 since = sampleTime(index) - m_t0;
    const qint64 intoBeep = since % Second;
    if (intoBeep >= BeepLength)
        return 0;
    // The phase in whole nanoseconds of a 1 ms cycle keeps it exact for hours.
    const qint64 cycle = Second / ToneHz;
    const double phase = 2.0 * M_PI * double(intoBeep % cycle) / double(cycle);
    return int16_t(std::lround(Amplitude * std::cos(phase)));
}

SoundChunk VirtualSound::chunk(qint64 index) const
{
    SoundChunk chunk;
    chunk.rate = Rate;
    const qint64 first = index * ChunkFrames;
    chunk.firstSampleTime = sampleTime(first);
    chunk.samples.resize(std::size_t(ChunkFrames) * 2);
    for (int i = 0; i < ChunkFrames; ++i) {
        const int16_t value = sampleValue(first + i);
        chunk.samples[std::size_t(i) * 2] = value;
        chunk.samples[std::size_t(i) * 2 + 1] = value;
    }
    return chunk;
}

void VirtualSound::start(ChunkCallback onChunk)
{
    stop();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = false;
    }
    m_thread = std::thread(&VirtualSound::run, this, std::move(onChunk));
}

void VirtualSound::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void VirtualSound::run(ChunkCallback onChunk)
{
    ::pthread_setname_np(::pthread_self(), "VirtualSound");
    // steady_clock is CLOCK_MONOTONIC on Linux, the clock of the time stamps.
    using Clock = std::chrono::steady_clock;
    qint64 next = sampleAt(monotonicNow()) / ChunkFrames;
    for (;;) {
        // Whole once its last sample is taken.
        const qint64 due = sampleTime((next + 1) * ChunkFrames - 1);
        {
            std::unique_lock<std::mutex> lock(m_lock);
            const Clock::time_point at{std::chrono::nanoseconds(due)};
            if (m_wake.wait_until(lock, at, [this] { return m_stop; }))
                return;
        }
        if (monotonicNow() < due)
            continue; // woken early by the system clock's rounding
        if (onChunk)
            onChunk(chunk(next));
        ++next;
    }
}

} // namespace sound
