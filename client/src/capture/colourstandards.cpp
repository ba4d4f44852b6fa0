#include "capture/colourstandards.h"

#include <linux/videodev2.h>

#include <algorithm>

namespace capture {

namespace {

struct Entry
{
    ColourSystem system;
    std::uint64_t standards;
    int lines;
    const char *name; // stored in the settings: keep as written
};

// In the settings' order; within a line count, in the order a search tries them.
const Entry Entries[] = {
    {ColourSystem::Pal, V4L2_STD_PAL, 625, "PAL"},
    {ColourSystem::PalN, V4L2_STD_PAL_N | V4L2_STD_PAL_Nc, 625, "PAL-N"},
    {ColourSystem::Secam, V4L2_STD_SECAM, 625, "SECAM"},
    {ColourSystem::NtscM, V4L2_STD_NTSC_M | V4L2_STD_NTSC_M_JP | V4L2_STD_NTSC_M_KR, 525, "NTSC"},
    {ColourSystem::PalM, V4L2_STD_PAL_M, 525, "PAL-M"},
    {ColourSystem::Ntsc443, V4L2_STD_NTSC_443, 525, "NTSC-443"},
    {ColourSystem::Pal60, V4L2_STD_PAL_60, 525, "PAL-60"},
};

const Entry *entryOf(ColourSystem system)
{
    const auto found =
        std::find_if(std::begin(Entries), std::end(Entries), [system](const Entry &e) { return e.system == system; });
    return found != std::end(Entries) ? found : nullptr;
}

} // namespace

std::uint64_t standardsOf(ColourSystem system)
{
    const Entry *entry = entryOf(system);
    return entry ? entry->standards : 0;
}

int linesOf(ColourSystem system)
{
    const Entry *entry = entryOf(system);
    return entry ? entry->lines : 0;
}

QString nameOf(ColourSystem system)
{
    const Entry *entry = entryOf(system);
    return entry ? QString::fromLatin1(entry->name) : QString();
}

ColourSystem colourSystemNamed(const QString &name)
{
    for (const Entry &entry : Entries) {
        if (name == QLatin1String(entry.name))
            return entry.system;
    }
    return ColourSystem::Unknown;
}

ColourSystem colourSystemOf(std::uint64_t standards)
{
    if (!standards)
        return ColourSystem::Unknown;
    for (const Entry &entry : Entries) {
        if (!(standards & ~entry.standards))
            return entry.system;
    }
    return ColourSystem::Unknown;
}

ColourSystem decodedSystem(std::uint64_t standard)
{
    const ColourSystem named = colourSystemOf(standard);
    if (named != ColourSystem::Unknown)
        return named;
    for (const Entry &entry : Entries) {
        if (standard & entry.standards)
            return entry.system;
    }
    return ColourSystem::Unknown;
}

int linesOfStandards(std::uint64_t standards)
{
    if (!standards)
        return 0;
    if (!(standards & ~std::uint64_t(V4L2_STD_625_50)))
        return 625;
    if (!(standards & ~std::uint64_t(V4L2_STD_525_60)))
        return 525;
    return 0;
}

std::vector<ColourSystem> candidatesFor(int lines)
{
    std::vector<ColourSystem> candidates;
    for (const Entry &entry : Entries) {
        if (entry.lines == lines)
            candidates.push_back(entry.system);
    }
    return candidates;
}

const std::vector<ColourSystem> &colourSystems()
{
    static const std::vector<ColourSystem> systems = [] {
        std::vector<ColourSystem> all;
        for (const Entry &entry : Entries)
            all.push_back(entry.system);
        return all;
    }();
    return systems;
}

std::uint64_t standardFor(ColourSystem system, const std::vector<CaptureStandard> &described)
{
    const std::uint64_t bits = standardsOf(system);
    if (!bits)
        return 0;
    const auto popcount = [](std::uint64_t value) { return __builtin_popcountll(value); };
    const CaptureStandard *within = nullptr;
    const CaptureStandard *holding = nullptr;
    for (const CaptureStandard &standard : described) {
        if (standard.id == bits)
            return standard.id;
        if (standard.id && !(standard.id & ~bits) && (!within || popcount(standard.id) < popcount(within->id)))
            within = &standard;
        if (!(bits & ~standard.id) && (!holding || popcount(standard.id) < popcount(holding->id)))
            holding = &standard;
    }
    if (within)
        return within->id;
    return holding ? holding->id : 0;
}

} // namespace capture
