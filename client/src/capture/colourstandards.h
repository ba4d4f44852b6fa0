#pragma once

// The colour systems of analogue TV and the V4L2 standards that carry them:
// what the standard search tries, what the settings name and what the test
// sources compare with their own source's system.

#include "capture/capturetypes.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace capture {

enum class ColourSystem {
    Unknown, ///< no standard, or one that holds more than one system
    Pal,     ///< PAL B/G/H/I/D/K, 625 lines
    PalN,    ///< PAL-N and PAL-Nc, 625 lines
    Secam,   ///< 625 lines
    NtscM,   ///< NTSC-M (and its Japanese and Korean forms), 525 lines
    PalM,    ///< 525 lines
    Ntsc443, ///< NTSC with a 4.43 MHz carrier, 525 lines
    Pal60,   ///< PAL with 525 lines
};

/// The V4L2 standard bits of `system`; 0 for Unknown.
std::uint64_t standardsOf(ColourSystem system);
/// 625 or 525; 0 for Unknown.
int linesOf(ColourSystem system);
/// The name users see and the settings store ("PAL", "PAL-N", "SECAM",
/// "NTSC", "PAL-M", "NTSC-443", "PAL-60"); empty for Unknown.
QString nameOf(ColourSystem system);
/// The system of that name; Unknown for any other text.
ColourSystem colourSystemNamed(const QString &name);
/// The one system all of `standards` belong to; Unknown for 0 or a mix.
ColourSystem colourSystemOf(std::uint64_t standards);
/// The system a decoder set to `standard` decodes: the one the standard
/// names, or for a standard of several systems the first of them in
/// colourSystems() order; Unknown for 0.
ColourSystem decodedSystem(std::uint64_t standard);
/// 625 or 525 when every one of `standards` has that line count, else 0.
int linesOfStandards(std::uint64_t standards);
/// The systems of `lines` in the order a search tries them: the generic PAL
/// or NTSC first, which is also what a black-and-white source falls back to.
std::vector<ColourSystem> candidatesFor(int lines);
/// Every system, in the order of the settings' list.
const std::vector<ColourSystem> &colourSystems();

/// The described standard that sets `system`: the one listed with exactly its
/// bits, else the smallest listed one within them, else the smallest that
/// holds them all; 0 when the source has none.
std::uint64_t standardFor(ColourSystem system, const std::vector<CaptureStandard> &described);

} // namespace capture
