// YUYV 720×576 to BGRA rows bottom-up, the program's frame type: the capture
// layer's conversion against a plain scalar loop, in the same run.

#include "capture/frameconversion.h"

#include <linux/videodev2.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace {

constexpr int Width = 720;
constexpr int Height = 576;
constexpr int Rounds = 200;

/// The reference: integer BT.601 per pixel, writing rows bottom-up.
void scalarYuy2ToBgraBottomUp(const std::uint8_t *source, std::uint8_t *destination)
{
    const auto clamp = [](int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < Height; ++y) {
        const std::uint8_t *in = source + std::size_t(y) * Width * 2;
        std::uint8_t *out = destination + std::size_t(Height - 1 - y) * Width * 4;
        for (int x = 0; x < Width; x += 2, in += 4) {
            const int u = in[1] - 128, v = in[3] - 128;
            for (int k = 0; k < 2; ++k) {
                const int c = 298 * (in[k * 2] - 16);
                *out++ = clamp((c + 516 * u + 128) >> 8);
                *out++ = clamp((c - 100 * u - 208 * v + 128) >> 8);
                *out++ = clamp((c + 409 * v + 128) >> 8);
                *out++ = 255;
            }
        }
    }
}

} // namespace

int main()
{
    // A colourful source frame: a BGRA gradient converted to YUYV.
    std::vector<std::uint32_t> picture(std::size_t(Width) * Height);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            picture[std::size_t(y) * Width + x] = 0xff000000u | (std::uint32_t(x * 255 / Width) << 16)
                | (std::uint32_t(y * 255 / Height) << 8) | std::uint32_t((x + y) & 0xff);
    const int stride = capture::minimumStride(V4L2_PIX_FMT_YUYV, Width);
    std::vector<std::uint8_t> yuy2(capture::frameLength(V4L2_PIX_FMT_YUYV, Width, Height, stride));
    capture::convertFromBgraTopDown(reinterpret_cast<const std::uint8_t *>(picture.data()), Width, Height,
                                    V4L2_PIX_FMT_YUYV, yuy2.data());
    CaptureFrame frame;
    frame.data = yuy2.data();
    frame.length = yuy2.size();
    frame.pixelFormat = V4L2_PIX_FMT_YUYV;
    frame.width = Width;
    frame.height = Height;
    frame.stride = stride;

    std::vector<std::uint8_t> layerOut(std::size_t(Width) * Height * 4), scalarOut(layerOut.size());
    QElapsedTimer timer;

    // Interleave the two so both see the same machine state.
    qint64 layerTotal = 0, scalarTotal = 0;
    for (int round = 0; round < Rounds; ++round) {
        timer.start();
        capture::convertToBgraBottomUp(frame, layerOut.data());
        layerTotal += timer.nsecsElapsed();
        timer.start();
        scalarYuy2ToBgraBottomUp(yuy2.data(), scalarOut.data());
        scalarTotal += timer.nsecsElapsed();
    }

    // Both must produce the same picture (within rounding).
    int worst = 0;
    for (std::size_t i = 0; i < layerOut.size(); ++i)
        if (i % 4 != 3)
            worst = std::max(worst, std::abs(int(layerOut[i]) - int(scalarOut[i])));

    const double layer = double(layerTotal) / Rounds / 1000.0;
    const double scalar = double(scalarTotal) / Rounds / 1000.0;
    std::printf("YUYV 720x576 -> BGRA bottom-up, capture conversion (libyuv): %8.1f us\n", layer);
    std::printf("YUYV 720x576 -> BGRA bottom-up, scalar loop:                  %8.1f us\n", scalar);
    std::printf("speed-up scalar / capture conversion:                         %8.2f\n", scalar / layer);
    std::printf("largest channel difference between the two:                   %8d\n", worst);
    return 0;
}
