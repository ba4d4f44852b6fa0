#include "capture/standardsearch.h"

#include <algorithm>

StandardSearch::StandardSearch(std::vector<CaptureStandard> described)
    : m_described(std::move(described))
{}

std::uint64_t StandardSearch::begin(std::optional<std::uint64_t> signal, int frameLines, std::uint64_t current)
{
    m_searching = false;
    m_found = capture::ColourSystem::Unknown;
    m_foundColour = false;
    m_candidates.clear();
    if (m_described.empty())
        return 0;

    // The decoder names the system: nothing to try.
    const capture::ColourSystem named = signal ? capture::colourSystemOf(*signal) : capture::ColourSystem::Unknown;
    if (named != capture::ColourSystem::Unknown && capture::standardFor(named, m_described))
        return settle(named, true, current);

    int lines = signal ? capture::linesOfStandards(*signal) : 0;
    if (!lines)
        lines = frameLines;
    if (!lines)
        lines = capture::linesOfStandards(current);
    for (const capture::ColourSystem system : capture::candidatesFor(lines)) {
        if (capture::standardFor(system, m_described))
            m_candidates.push_back(system);
    }
    if (m_candidates.empty())
        return 0;
    // The system set now is tried first: a source that is already right
    // needs no change of standard (and no restart of the stream).
    const auto now = std::find_if(m_candidates.begin(), m_candidates.end(), [&](capture::ColourSystem system) {
        return capture::standardFor(system, m_described) == current;
    });
    if (now != m_candidates.end())
        std::rotate(m_candidates.begin(), now, now + 1);
    m_searching = true;
    return tryCandidate(0, current);
}

std::uint64_t StandardSearch::addFrame(bool colour)
{
    if (!m_searching)
        return 0;
    if (++m_seen <= SettleFrames)
        return 0;
    if (colour)
        ++m_coloured;
    if (m_seen < SettleFrames + MeasuredFrames)
        return 0;
    // Most of the measured frames in colour: this is the system.
    if (m_coloured * 2 > MeasuredFrames)
        return settle(m_candidates[m_candidate], true, m_trying);
    if (m_candidate + 1 < m_candidates.size())
        return tryCandidate(m_candidate + 1, m_trying);
    // No colour anywhere: a black-and-white source, shown under the generic
    // standard of its line count (the first candidate).
    const capture::ColourSystem generic = capture::candidatesFor(capture::linesOf(m_candidates.front())).front();
    return settle(capture::standardFor(generic, m_described) ? generic : m_candidates.front(), false, m_trying);
}

std::uint64_t StandardSearch::tryCandidate(std::size_t index, std::uint64_t current)
{
    m_candidate = index;
    m_trying = capture::standardFor(m_candidates[index], m_described);
    m_seen = 0;
    m_coloured = 0;
    return m_trying != current ? m_trying : 0;
}

std::uint64_t StandardSearch::settle(capture::ColourSystem system, bool colour, std::uint64_t current)
{
    m_searching = false;
    m_found = system;
    m_foundColour = colour;
    const std::uint64_t standard = capture::standardFor(system, m_described);
    return standard != current ? standard : 0;
}
