// Deinterlacing and field order detection of 720×576 frames on one core,
// against a plain memcpy of the frame measured in the same run.
//
//   bench_deinterlace [rounds]

#include "median.h"

#include "picture/deinterlacing.h"
#include "picture/fieldorderdetector.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int Width = 720;
constexpr int Height = 576;

/// A woven top-first frame (rows bottom-up) of a camera-like scene: shading,
/// horizontal bands, grain, and a bright bar that moved 8 pixels between the
/// two fields, so every mode has combs to work on.
QByteArray wovenFrame(int index)
{
    QByteArray frame(Width * Height * 4, '\0');
    unsigned noise = 12345u + unsigned(index);
    for (int line = 0; line < Height; ++line) {
        const int field = 2 * index + (line % 2);
        const int barLeft = 100 + field * 8;
        uchar *row = reinterpret_cast<uchar *>(frame.data()) + (Height - 1 - line) * Width * 4;
        for (int x = 0; x < Width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int grain = int((noise >> 16) % 7) - 3;
            const bool bar = line > 150 && line < 450 && x >= barLeft && x < barLeft + 80;
            const int base = bar ? 210 : 40 + x / 8 + ((line / 16) % 2) * 20;
            uchar *pixel = row + x * 4;
            pixel[0] = uchar(std::clamp(base + grain, 0, 255));
            pixel[1] = uchar(std::clamp(base + 10 + grain, 0, 255));
            pixel[2] = uchar(std::clamp(base - 10 + grain, 0, 255));
            pixel[3] = 255;
        }
    }
    return frame;
}

struct Measurement
{
    const char *name;
    std::function<void(int round)> run;
    std::vector<double> milliseconds;
};

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const QByteArray frames[2] = {wovenFrame(0), wovenFrame(1)};
    const QSize size(Width, Height);
    QByteArray copy(frames[0].size(), Qt::Uninitialized);
    picture::FieldOrderDetector detector(picture::FieldOrder::BottomFirst);
    std::size_t sink = 0; // keeps the results alive, so nothing is optimised away

    const auto mode = [&](picture::DeinterlaceMode mode) {
        return [&, mode](int round) {
            const QByteArray out = picture::deinterlaced(frames[round % 2], size, picture::FieldOrder::TopFirst, mode);
            sink += std::size_t(uchar(out.at(round % out.size())));
        };
    };
    std::vector<Measurement> measurements = {
        {"memcpy of the frame (reference)",
         [&](int round) {
             std::memcpy(copy.data(), frames[round % 2].constData(), std::size_t(copy.size()));
             sink += std::size_t(uchar(copy.at(round % copy.size())));
         },
         {}},
        {"weave (the frame itself)", mode(picture::DeinterlaceMode::Weave), {}},
        {"bob", mode(picture::DeinterlaceMode::Bob), {}},
        {"blend", mode(picture::DeinterlaceMode::Blend), {}},
        {"adaptive", mode(picture::DeinterlaceMode::Adaptive), {}},
        {"field order detector, one frame",
         [&](int round) { sink += std::size_t(detector.addFrame(frames[round % 2], size)); },
         {}},
    };

    // Interleaved, so every measurement sees the same state of the machine.
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        for (Measurement &m : measurements) {
            timer.start();
            m.run(round);
            m.milliseconds.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }

    const double reference = median(measurements.front().milliseconds);
    std::printf("720x576 BGRA, top first, %d rounds; median ms per frame, and against the memcpy\n", rounds);
    for (const Measurement &m : measurements) {
        const double ms = median(m.milliseconds);
        std::printf("%-34s %8.3f ms  %6.2f x memcpy  %5.1f %% of a 40 ms frame period\n", m.name, ms, ms / reference,
                    100.0 * ms / 40.0);
    }
    return sink == 0xdeadbeef ? 1 : 0;
}
