// The field pacer on a made-up 60 Hz screen over 60 s of a PAL and an NTSC
// source, against the plain rule of showing the newest frame at each refresh,
// both driven by the same clock in the same run.
//
//   bench_fieldtiming [seconds]

#include "picture/fieldpacer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace {

constexpr qint64 Millisecond = 1000000;
constexpr qint64 Refresh = 16666667; // 60 Hz
constexpr qint64 Latency = 3 * Millisecond;
constexpr qint64 Jitter = 4 * Millisecond;
constexpr qint64 Start = 1000 * Millisecond;

struct Source
{
    const char *name;
    qint64 framePeriod;
    picture::FieldOrder order;
};

struct Figures
{
    long refreshes = 0;
    long repeats = 0;  ///< refreshes showing what the one before showed
    long pictures = 0; ///< distinct fields (pacer) or frames (newest frame) shown
    long offered = 0;  ///< fields or frames the source delivered, shown or not
    qint64 largestStepBack = 0;
    qint64 latest = 0; ///< the greatest (refresh - due) at a first showing
};

/// Frame arrivals with a few milliseconds of jitter, the same for both rules.
class Arrivals
{
public:
    explicit Arrivals(qint64 framePeriod) : m_period(framePeriod) { advance(); }

    qint64 capture() const { return m_capture; }
    qint64 arrival() const { return m_arrival; }
    quint64 id() const { return m_id; }
    void next()
    {
        ++m_id;
        m_capture += m_period;
        advance();
    }

private:
    void advance()
    {
        m_state = m_state * 6364136223846793005u + 1442695040888963407u;
        m_arrival = m_capture + Latency + qint64((m_state >> 33) % std::uint64_t(Jitter + 1));
    }

    qint64 m_period;
    qint64 m_capture = Start;
    qint64 m_arrival = 0;
    quint64 m_id = 1;
    std::uint64_t m_state = 0x9e3779b97f4a7c15u;
};

Figures pacer(const Source &source, qint64 length)
{
    picture::FieldPacer pacer;
    Arrivals arrivals(source.framePeriod);
    Figures figures;
    picture::FieldPacer::Field last;
    const long fieldsPerFrame = source.order == picture::FieldOrder::Progressive ? 1 : 2;
    for (qint64 refresh = Start; refresh < Start + length; refresh += Refresh) {
        for (; arrivals.arrival() <= refresh; arrivals.next())
            pacer.addFrame(arrivals.id(), arrivals.capture(), arrivals.arrival(), source.framePeriod, source.order);
        const picture::FieldPacer::Field field = pacer.fieldAt(refresh, Refresh);
        if (field.frame == 0)
            continue;
        ++figures.refreshes;
        if (last.frame == field.frame && last.index == field.index) {
            ++figures.repeats;
        } else {
            ++figures.pictures;
            figures.latest = std::max(figures.latest, refresh - field.due);
        }
        if (last.frame)
            figures.largestStepBack = std::max(figures.largestStepBack, last.due - field.due);
        last = field;
    }
    // The fields the source delivered up to the last one shown.
    figures.offered = long(last.frame - 1) * fieldsPerFrame + last.index + 1;
    return figures;
}

Figures newestFrame(const Source &source, qint64 length)
{
    Arrivals arrivals(source.framePeriod);
    Figures figures;
    quint64 shown = 0;
    qint64 shownCapture = 0, newestCapture = 0, newestArrival = 0;
    quint64 newest = 0;
    for (qint64 refresh = Start; refresh < Start + length; refresh += Refresh) {
        for (; arrivals.arrival() <= refresh; arrivals.next()) {
            newest = arrivals.id();
            newestCapture = arrivals.capture();
            newestArrival = arrivals.arrival();
        }
        if (newest == 0)
            continue;
        ++figures.refreshes;
        if (newest == shown) {
            ++figures.repeats;
        } else {
            ++figures.pictures;
            // A frame is due when it arrives under this rule.
            figures.latest = std::max(figures.latest, refresh - newestArrival);
        }
        if (shown)
            figures.largestStepBack = std::max(figures.largestStepBack, shownCapture - newestCapture);
        shown = newest;
        shownCapture = newestCapture;
    }
    figures.offered = long(shown);
    return figures;
}

void print(const char *rule, const Figures &f)
{
    std::printf("  %-28s %6ld refreshes  %5ld repeats (%5.1f %%)  %6ld of %6ld shown  step back %lld ns  "
                "latest %.1f ms\n",
                rule, f.refreshes, f.repeats, 100.0 * double(f.repeats) / double(f.refreshes), f.pictures, f.offered,
                static_cast<long long>(f.largestStepBack), double(f.latest) / Millisecond);
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const Source sources[] = {
        {"PAL, 25 frames (50 fields) a second, top first", 40 * Millisecond, picture::FieldOrder::TopFirst},
        {"NTSC, 29.97 frames (59.94 fields) a second, bottom first", 33366667, picture::FieldOrder::BottomFirst},
    };
    std::printf("60 Hz refresh, %lld s, arrivals %lld ms after capture plus 0-%lld ms of jitter\n",
                static_cast<long long>(seconds), static_cast<long long>(Latency / Millisecond),
                static_cast<long long>(Jitter / Millisecond));
    for (const Source &source : sources) {
        std::printf("%s\n", source.name);
        print("field pacer (fields)", pacer(source, seconds * 1000 * Millisecond));
        print("newest frame (reference)", newestFrame(source, seconds * 1000 * Millisecond));
    }
    return 0;
}
