#include "capture/virtual/testpatternpainter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// 3×5 glyphs of the caption font, rows top to bottom.
const char *glyph(char c)
{
    switch (c) {
    case '0': return "111101101101111";
    case '1': return "010110010010111";
    case '2': return "111001111100111";
    case '3': return "111001111001111";
    case '4': return "101101111001001";
    case '5': return "111100111001111";
    case '6': return "111100111101111";
    case '7': return "111001001001001";
    case '8': return "111101111101111";
    case '9': return "111101111001111";
    case 'B': return "110101110101110";
    case 'C': return "111100100100111";
    case 'D': return "110101101101110";
    case 'E': return "111100111100111";
    case 'I': return "111010010010111";
    case 'M': return "101111111101101";
    case 'N': return "111101101101101";
    case 'O': return "111101101101111";
    case 'P': return "111101111100100";
    case 'R': return "111101110101101";
    case 'S': return "111100111001111";
    case 'T': return "111010010010010";
    case 'U': return "101101101101111";
    case 'V': return "101101101101010";
    case '-': return "000000111000000";
    default: return "000000000000000";
    }
}

const char *inputLabel(CaptureInputKind input)
{
    switch (input) {
    case CaptureInputKind::Composite: return "COMPOSITE";
    case CaptureInputKind::SVideo: return "S-VIDEO";
    case CaptureInputKind::Tuner: return "TUNER";
    case CaptureInputKind::Other: break;
    }
    return "INPUT";
}

constexpr std::uint32_t rgb(int r, int g, int b)
{
    return 0xff000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

void fillRect(std::vector<std::uint32_t> &image, int width, int height, int x, int y, int w, int h,
              std::uint32_t colour)
{
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width, x + w), y1 = std::min(height, y + h);
    if (x1 <= x0)
        return; // wholly beside the picture
    for (int row = y0; row < y1; ++row)
        std::fill(image.begin() + std::ptrdiff_t(row) * width + x0, image.begin() + std::ptrdiff_t(row) * width + x1,
                  colour);
}

void drawText(std::vector<std::uint32_t> &image, int width, int height, int x, int y, int scale, const char *text,
              std::uint32_t colour)
{
    for (; *text; ++text, x += 4 * scale) {
        const char *bits = glyph(*text);
        for (int i = 0; i < 15; ++i) {
            if (bits[i] == '1')
                fillRect(image, width, height, x + (i % 3) * scale, y + (i / 3) * scale, scale, scale, colour);
        }
    }
}

int clampByte(double v)
{
    return v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5);
}

double normalised(const CaptureControlRange &range, int value)
{
    if (range.maximum == range.minimum)
        return 0.0;
    return double(value - range.minimum) / double(range.maximum - range.minimum);
}

} // namespace

std::uint32_t TestPatternPainter::patternColour(CaptureInputKind input, int x, int y, int width, int height)
{
    const int pictureHeight = height - height / 8;
    if (x < 0 || y < 0 || x >= width || y >= pictureHeight)
        return 0;
    switch (input) {
    case CaptureInputKind::Composite: {
        // Colour bars at 75 %.
        static const std::uint32_t bars[8] = {rgb(191, 191, 191), rgb(191, 191, 0), rgb(0, 191, 191), rgb(0, 191, 0),
                                              rgb(191, 0, 191),   rgb(191, 0, 0),   rgb(0, 0, 191),   rgb(0, 0, 0)};
        return bars[std::min(7, x * 8 / width)];
    }
    case CaptureInputKind::SVideo: {
        // Four horizontal bands.
        static const std::uint32_t bands[4] = {rgb(0, 0, 191), rgb(191, 0, 0), rgb(0, 191, 0), rgb(128, 128, 128)};
        return bands[std::min(3, y * 4 / pictureHeight)];
    }
    default: {
        // A chequerboard of 8 × 6 fields for every other input.
        const bool light = ((x * 8 / width) + (y * 6 / pictureHeight)) % 2 == 0;
        return light ? rgb(191, 191, 191) : rgb(64, 64, 64);
    }
    }
}

TestPatternPainter::Band TestPatternPainter::movingBarRows(int height)
{
    // About 19/32 to 23/32 of the height: clear of the rows tests and the
    // user's eye read the pattern at (the upper half, the bands' middles, the
    // row above the caption strip). Whole pairs of lines: each field has half.
    return {height * 19 / 32 / 2 * 2, height * 23 / 32 / 2 * 2};
}

int TestPatternPainter::movingBarLeft(std::chrono::nanoseconds time, int width)
{
    if (width <= 0)
        return 0;
    const std::int64_t crossing = std::chrono::nanoseconds(MovingBarCrossing).count();
    const std::int64_t phase = (time.count() % crossing + crossing) % crossing;
    return int(phase * width / crossing);
}

int TestPatternPainter::movingBarWidth(int width)
{
    return std::max(2, width / 12);
}

void TestPatternPainter::paintBase(CaptureInputKind input, int width, int height,
                                   const std::vector<CaptureControlRange> &ranges, const std::vector<int> &values)
{
    m_width = width;
    m_height = height;
    m_base.assign(std::size_t(std::max(0, width)) * std::max(0, height), rgb(0, 0, 0));
    m_barRows.clear();
    m_effect = ControlEffect();
    if (width <= 0 || height <= 0)
        return;
    const int pictureHeight = height - height / 8;
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < width; ++x)
            m_base[std::size_t(y) * width + x] = patternColour(input, x, y, width, height);
    }
    const int scale = std::max(1, height / 96);
    drawText(m_base, width, height, scale * 2, pictureHeight + (height / 8 - 5 * scale) / 2, scale, inputLabel(input),
             rgb(255, 255, 255));
    const Band band = movingBarRows(height);
    m_barRows.assign(m_base.begin() + std::ptrdiff_t(band.top) * width,
                     m_base.begin() + std::ptrdiff_t(band.bottom) * width);

    // Picture controls, applied in YUV (BT.601) so they act like a decoder's.
    // Each control's value and default on a 0…1 scale; a control the device
    // lacks stays at the middle of its scale, where it changes nothing.
    constexpr int count = int(CaptureControl::Sharpness) + 1;
    double n[count], d[count];
    std::fill(n, n + count, 0.5);
    std::fill(d, d + count, 0.5);
    bool atDefaults = true;
    for (std::size_t i = 0; i < ranges.size() && i < values.size(); ++i) {
        const int index = int(ranges[i].control);
        n[index] = normalised(ranges[i], values[i]);
        d[index] = normalised(ranges[i], ranges[i].defaultValue);
        if (values[i] != ranges[i].defaultValue)
            atDefaults = false;
    }
    if (atDefaults)
        return;
    const auto shift = [&](CaptureControl control) { return n[int(control)] - d[int(control)]; };
    const auto ratio = [&](CaptureControl control) {
        const int i = int(control);
        return d[i] > 0 ? n[i] / d[i] : 2.0 * n[i];
    };
    const double angle = shift(CaptureControl::Hue) * 2.0 * M_PI;
    m_effect.none = false;
    m_effect.brightness = shift(CaptureControl::Brightness) * 160.0;
    m_effect.contrast = ratio(CaptureControl::Contrast);
    m_effect.saturation = ratio(CaptureControl::Saturation);
    m_effect.cosHue = std::cos(angle);
    m_effect.sinHue = std::sin(angle);
    m_effect.sharpen = std::max(0.0, shift(CaptureControl::Sharpness)) * 4.0;
    applyControls(m_base, 0, height);
}

void TestPatternPainter::applyControls(std::vector<std::uint32_t> &image, int top, int bottom) const
{
    if (m_effect.none)
        return;
    const ControlEffect &e = m_effect;
    const int width = m_width;
    const std::size_t columns = std::size_t(width);
    std::vector<double> luma(columns), cb(columns), cr(columns);
    for (int y = top; y < bottom; ++y) {
        std::uint32_t *row = image.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            const int r = (row[x] >> 16) & 0xff, g = (row[x] >> 8) & 0xff, b = row[x] & 0xff;
            const double yy = 16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0;
            const double u = (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0;
            const double v = (112.439 * r - 94.154 * g - 18.285 * b) / 256.0;
            luma[std::size_t(x)] = (yy - 128.0) * e.contrast + 128.0 + e.brightness;
            cb[std::size_t(x)] = (u * e.cosHue - v * e.sinHue) * e.saturation;
            cr[std::size_t(x)] = (u * e.sinHue + v * e.cosHue) * e.saturation;
        }
        for (int x = 0; x < width; ++x) {
            double yy = luma[std::size_t(x)];
            if (e.sharpen > 0) {
                const double left = luma[std::size_t(std::max(0, x - 1))];
                const double right = luma[std::size_t(std::min(width - 1, x + 1))];
                yy += e.sharpen * (2.0 * yy - left - right) / 2.0;
            }
            const double c = 1.164 * (yy - 16.0);
            const double u = cb[std::size_t(x)], v = cr[std::size_t(x)];
            row[x] = rgb(clampByte(c + 1.596 * v), clampByte(c - 0.813 * v - 0.391 * u), clampByte(c + 2.018 * u));
        }
    }
}

const std::vector<std::uint32_t> &TestPatternPainter::paintFrame(std::uint64_t number, std::chrono::nanoseconds topTime,
                                                                 std::chrono::nanoseconds bottomTime)
{
    const int width = m_width;
    const int height = m_height;
    m_work = m_base;

    // The moving bar: its rows drawn again from the plain pattern, the bar put
    // on each row where its field's time puts it, then the controls, so the
    // bar looks as the decoder would make it look.
    const Band band = movingBarRows(height);
    std::copy(m_barRows.begin(), m_barRows.end(), m_work.begin() + std::ptrdiff_t(band.top) * width);
    const int barWidth = std::min(width, movingBarWidth(width));
    const int lefts[2] = {movingBarLeft(topTime, width), movingBarLeft(bottomTime, width)};
    for (int y = band.top; y < band.bottom; ++y) {
        const int left = lefts[y % 2];
        fillRect(m_work, width, height, left, y, barWidth, 1, rgb(255, 255, 255));
        fillRect(m_work, width, height, left - width, y, barWidth, 1, rgb(255, 255, 255)); // round the right edge
    }
    applyControls(m_work, band.top, band.bottom);

    // Caption strip: a block sliding along the bottom and the frame counter.
    const int pictureHeight = height - height / 8;
    const int strip = height - pictureHeight;
    const int scale = std::max(1, height / 96);
    const int block = std::max(2, strip / 2);
    const int travel = std::max(1, width / 2 - block);
    const int offset = int((number * std::uint64_t(std::max(1, width / 90))) % std::uint64_t(travel));
    fillRect(m_work, width, height, width / 4 + offset, pictureHeight + (strip - block) / 2, block, block,
             rgb(255, 255, 0));
    const std::string counter = std::to_string(number % 1000000);
    drawText(m_work, width, height, width - int(counter.size() + 1) * 4 * scale,
             pictureHeight + (strip - 5 * scale) / 2, scale, counter.c_str(), rgb(255, 255, 255));
    return m_work;
}
