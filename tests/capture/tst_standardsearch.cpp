// The colour system search, driven as the stream drives it: what the decoder
// says, then one frame after another under whatever standard the search asks
// for, each with colour only under the source's own system, as a decoder
// gives it. Every row says where the search must end and how many frames that
// may take.

#include "capture/colourstandards.h"
#include "capture/standardsearch.h"

#include <QtTest>

#include <linux/videodev2.h>

#include <optional>

using capture::ColourSystem;

Q_DECLARE_METATYPE(ColourSystem)
Q_DECLARE_METATYPE(std::optional<std::uint64_t>)

namespace {

/// The standards an em28xx stick lists (its ENUMSTD for V4L2_STD_ALL, the
/// ones this search uses), with the kernel's names.
std::vector<CaptureStandard> stickStandards()
{
    return {
        {V4L2_STD_NTSC, "NTSC", 525},      {V4L2_STD_NTSC_M, "NTSC-M", 525},   {V4L2_STD_NTSC_443, "NTSC-443", 525},
        {V4L2_STD_PAL, "PAL", 625},        {V4L2_STD_PAL_BG, "PAL-BG", 625},   {V4L2_STD_PAL_M, "PAL-M", 525},
        {V4L2_STD_PAL_N, "PAL-N", 625},    {V4L2_STD_PAL_Nc, "PAL-Nc", 625},   {V4L2_STD_PAL_60, "PAL-60", 525},
        {V4L2_STD_SECAM, "SECAM", 625},
    };
}

enum class Decoder { Exact, LinesOnly, None };

/// What querySignal() answers for a source of `system` (Unknown: black and
/// white of `lines`) on a decoder of class `decoder`.
std::optional<std::uint64_t> decoderAnswer(Decoder decoder, ColourSystem system, int lines)
{
    switch (decoder) {
    case Decoder::Exact:
        // A black-and-white source gives a tvp5150 only its line count.
        if (system != ColourSystem::Unknown)
            return capture::standardsOf(system);
        [[fallthrough]];
    case Decoder::LinesOnly: return lines == 625 ? V4L2_STD_625_50 : V4L2_STD_525_60;
    case Decoder::None: break;
    }
    return std::nullopt;
}

} // namespace

class TestStandardSearch : public QObject
{
    Q_OBJECT

private slots:
    void findsTheSource_data();
    void findsTheSource();
    void sourceWithoutStandards();
    void namesAndTable();
};

void TestStandardSearch::findsTheSource_data()
{
    QTest::addColumn<int>("decoder");
    QTest::addColumn<ColourSystem>("source"); // Unknown: black and white
    QTest::addColumn<int>("lines");
    QTest::addColumn<std::uint64_t>("startStandard");
    QTest::addColumn<ColourSystem>("found");
    QTest::addColumn<int>("maxFrames");

    // Each candidate takes SettleFrames + MeasuredFrames = 5 frames.
    const struct
    {
        ColourSystem system;
        int lines;
        const char *name;
        int position; // among the candidates of its line count, from 1
    } sources[] = {
        {ColourSystem::Pal, 625, "PAL", 1},        {ColourSystem::PalN, 625, "PAL-N", 2},
        {ColourSystem::Secam, 625, "SECAM", 3},    {ColourSystem::NtscM, 525, "NTSC-M", 1},
        {ColourSystem::PalM, 525, "PAL-M", 2},     {ColourSystem::Ntsc443, 525, "NTSC-443", 3},
        {ColourSystem::Pal60, 525, "PAL-60", 4},   {ColourSystem::Unknown, 625, "black and white 625", 3},
        {ColourSystem::Unknown, 525, "black and white 525", 4},
    };
    const struct
    {
        Decoder decoder;
        const char *name;
    } decoders[] = {{Decoder::Exact, "tvp5150"}, {Decoder::LinesOnly, "saa711x"}, {Decoder::None, "usbtv"}};
    for (const auto &decoder : decoders) {
        for (const auto &source : sources) {
            const ColourSystem expected = source.system != ColourSystem::Unknown
                ? source.system
                : (source.lines == 625 ? ColourSystem::Pal : ColourSystem::NtscM);
            const bool told = decoder.decoder == Decoder::Exact && source.system != ColourSystem::Unknown;
            // Started under the generic standard of the signal's line count.
            const std::uint64_t start = source.lines == 625 ? V4L2_STD_PAL : V4L2_STD_NTSC;
            QTest::addRow("%s, %s", decoder.name, source.name)
                << int(decoder.decoder) << source.system << source.lines << start << expected
                << (told ? 0 : 5 * source.position);
        }
    }
    // Started under a standard of the other line count: the decoder's line
    // count (or the frames' rate) decides, not the standard set.
    QTest::newRow("saa711x, PAL-M from PAL") << int(Decoder::LinesOnly) << ColourSystem::PalM << 525
                                             << std::uint64_t(V4L2_STD_PAL) << ColourSystem::PalM << 10;
    QTest::newRow("usbtv, SECAM from NTSC") << int(Decoder::None) << ColourSystem::Secam << 625
                                            << std::uint64_t(V4L2_STD_NTSC) << ColourSystem::Secam << 15;
    // Already right, and not the first candidate: tried first, no change at all.
    QTest::newRow("saa711x, SECAM already set") << int(Decoder::LinesOnly) << ColourSystem::Secam << 625
                                                << std::uint64_t(V4L2_STD_SECAM) << ColourSystem::Secam << 5;
}

void TestStandardSearch::findsTheSource()
{
    QFETCH(int, decoder);
    QFETCH(ColourSystem, source);
    QFETCH(int, lines);
    QFETCH(std::uint64_t, startStandard);
    QFETCH(ColourSystem, found);
    QFETCH(int, maxFrames);

    StandardSearch search(stickStandards());
    std::uint64_t current = startStandard;
    int changes = 0;
    const auto apply = [&](std::uint64_t standard) {
        if (standard) {
            QVERIFY2(standard != current, "asked to set the standard already set");
            current = standard;
            ++changes;
        }
    };
    apply(search.begin(decoderAnswer(Decoder(decoder), source, lines), lines, current));
    int frames = 0;
    while (search.isSearching() && frames < 100) {
        // Colour only when the standard set is the source's own system.
        const bool colour = source != ColourSystem::Unknown && capture::colourSystemOf(current) == source;
        apply(search.addFrame(colour));
        ++frames;
    }
    QVERIFY(search.isSettled());
    QCOMPARE(search.found(), found);
    QCOMPARE(capture::colourSystemOf(current), found);
    QCOMPARE(search.foundColour(), source != ColourSystem::Unknown);
    QVERIFY2(frames <= maxFrames, qPrintable(QStringLiteral("%1 frames").arg(frames)));
    // Once settled, frames change nothing.
    QCOMPARE(search.addFrame(false), std::uint64_t(0));
    QCOMPARE(search.found(), found);
    QVERIFY(changes <= 5);
}

void TestStandardSearch::sourceWithoutStandards()
{
    // A webcam: nothing to search, nothing to set.
    StandardSearch search;
    QCOMPARE(search.begin(std::nullopt, 0, 0), std::uint64_t(0));
    QVERIFY(!search.isSearching());
    QVERIFY(!search.isSettled());
    QCOMPARE(search.addFrame(true), std::uint64_t(0));

    // A stick listing only PAL and NTSC (the other systems cannot be set):
    // a SECAM signal on a line-count decoder ends on PAL, in black and white.
    StandardSearch few({{V4L2_STD_PAL, "PAL", 625}, {V4L2_STD_NTSC, "NTSC", 525}});
    std::uint64_t current = V4L2_STD_NTSC;
    if (const std::uint64_t next = few.begin(std::uint64_t(V4L2_STD_625_50), 0, current))
        current = next;
    for (int i = 0; i < 20 && few.isSearching(); ++i) {
        if (const std::uint64_t next = few.addFrame(false))
            current = next;
    }
    QCOMPARE(few.found(), ColourSystem::Pal);
    QCOMPARE(current, std::uint64_t(V4L2_STD_PAL));
    QVERIFY(!few.foundColour());
}

void TestStandardSearch::namesAndTable()
{
    // The settings store the names: each reads back as its system, anything
    // else as Unknown (Auto).
    for (const ColourSystem system : capture::colourSystems()) {
        QCOMPARE(capture::colourSystemNamed(capture::nameOf(system)), system);
        QCOMPARE(capture::linesOfStandards(capture::standardsOf(system)), capture::linesOf(system));
        QCOMPARE(capture::colourSystemOf(capture::standardsOf(system)), system);
    }
    QCOMPARE(capture::colourSystemNamed(QStringLiteral("Auto")), ColourSystem::Unknown);
    QCOMPARE(capture::colourSystemNamed(QStringLiteral("pal")), ColourSystem::Unknown);
    // A line count alone, or a mix, is no system.
    QCOMPARE(capture::colourSystemOf(V4L2_STD_625_50), ColourSystem::Unknown);
    QCOMPARE(capture::colourSystemOf(V4L2_STD_PAL | V4L2_STD_NTSC), ColourSystem::Unknown);
    QCOMPARE(capture::linesOfStandards(V4L2_STD_PAL | V4L2_STD_NTSC), 0);
    // What a decoder set to a standard decodes: of several, the first system.
    QCOMPARE(capture::decodedSystem(V4L2_STD_PAL_BG), ColourSystem::Pal);
    QCOMPARE(capture::decodedSystem(V4L2_STD_NTSC | V4L2_STD_PAL_M), ColourSystem::NtscM);
    QCOMPARE(capture::decodedSystem(V4L2_STD_ALL), ColourSystem::Pal);
    QCOMPARE(capture::decodedSystem(0), ColourSystem::Unknown);
    // The standard set for a system: exact, else within, else holding it.
    const std::vector<CaptureStandard> stick = stickStandards();
    QCOMPARE(capture::standardFor(ColourSystem::PalN, stick), std::uint64_t(V4L2_STD_PAL_N));
    QCOMPARE(capture::standardFor(ColourSystem::NtscM, stick), std::uint64_t(V4L2_STD_NTSC));
    QCOMPARE(capture::standardFor(ColourSystem::Pal, {{V4L2_STD_ALL, "all", 0}}), std::uint64_t(V4L2_STD_ALL));
    QCOMPARE(capture::standardFor(ColourSystem::Secam, {{V4L2_STD_PAL, "PAL", 625}}), std::uint64_t(0));
}

QTEST_GUILESS_MAIN(TestStandardSearch)
#include "tst_standardsearch.moc"
