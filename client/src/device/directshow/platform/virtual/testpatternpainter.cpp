/*
 * Draws a synthetic video picture in two stages. paintBase() fills m_base with the input's pattern
 * and label and applies the picture properties to each pixel; paintFrame() copies m_base to m_work
 * and adds the moving block and the frame counter. The costly pixel pass thus runs once per
 * change, while a frame costs one copy and a few small rectangles. paintBase() has to come first,
 * because paintFrame() takes the size from it. The bottom height / 8 rows are the caption strip in
 * both stages.
 */
#include "device/directshow/platform/virtual/testpatternpainter.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace platform {
namespace virt {

namespace {

// 3×5 glyphs of the caption font, rows top to bottom.
const char *glyph(char c)
{
    // Cell i of a string is column i % 3, row i / 3, so '1' reads 010 110 010 010 111. Characters
    // without a case come out blank: a new label in inputLabel() may need new glyphs here.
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

const char *inputLabel(LONG type)
{
    switch (type) {
    case PhysConn_Video_Composite: return "COMPOSITE";
    case PhysConn_Video_SVideo: return "S-VIDEO";
    case PhysConn_Video_Tuner: return "TUNER";
    case PhysConn_Video_USB: return "USB";
    case PhysConn_Video_1394: return "1394";
    default: return "INPUT";
    }
}

constexpr std::uint32_t rgb(int r, int g, int b)
{
    return 0xff000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b);
}

// Clips to the image edges: x = -2 with w = 5 fills columns 0 to 2. The row offset is widened
// before it is multiplied by the width.
void fillRect(std::vector<std::uint32_t> &image, int width, int height, int x, int y, int w, int h,
              std::uint32_t colour)
{
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width, x + w), y1 = std::min(height, y + h);
    for (int row = y0; row < y1; ++row)
        std::fill(image.begin() + std::ptrdiff_t(row) * width + x0, image.begin() + std::ptrdiff_t(row) * width + x1,
                  colour);
}

void drawText(std::vector<std::uint32_t> &image, int width, int height, int x, int y, int scale, const char *text,
              std::uint32_t colour)
{
    // A character advances by four cells, three for the glyph and one as a gap: 24 pixels at scale
    // 6.
    for (; *text; ++text, x += 4 * scale) {
        const char *bits = glyph(*text);
        for (int i = 0; i < 15; ++i) {
            if (bits[i] == '1')
                fillRect(image, width, height, x + (i % 3) * scale, y + (i / 3) * scale, scale, scale, colour);
        }
    }
}

// Rounds to the nearest integer and limits to 0..255, since the adjusted YUV values can leave the
// RGB range.
int clampByte(double v)
{
    return v < 0 ? 0 : v > 255 ? 255 : int(v + 0.5);
}

double normalised(const PropertyRange &range, LONG value)
{
    // A range with a single value has no span to divide by and counts as 0. Otherwise the result
    // is the position in the range: 0 in -128..127 gives 128 / 255, about 0.502.
    if (range.maximum == range.minimum)
        return 0.0;
    return double(value - range.minimum) / double(range.maximum - range.minimum);
}

} // namespace

std::uint32_t TestPatternPainter::patternColour(LONG inputType, int x, int y, int width, int height)
{
    const int pictureHeight = height - height / 8;
    // Besides cutting off the strip, this check keeps the divisions below from meeting a zero
    // width or picture height.
    if (x < 0 || y < 0 || x >= width || y >= pictureHeight)
        return 0;
    switch (inputType) {
    case PhysConn_Video_Composite: {
        // Colour bars at 75 %.
        static const std::uint32_t bars[8] = {rgb(191, 191, 191), rgb(191, 191, 0), rgb(0, 191, 191), rgb(0, 191, 0),
                                              rgb(191, 0, 191),   rgb(191, 0, 0),   rgb(0, 0, 191),   rgb(0, 0, 0)};
        // At width 720 a bar is 90 pixels wide, and x = 719 gives 5752 / 720 = 7, the last bar.
        return bars[std::min(7, x * 8 / width)];
    }
    case PhysConn_Video_SVideo: {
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

void TestPatternPainter::paintBase(LONG inputType, int width, int height,
                                   const std::array<PropertyRange, VideoProcAmpPropertyCount> &ranges,
                                   const std::array<LONG, VideoProcAmpPropertyCount> &values)
{
    m_width = width;
    m_height = height;
    // Negative sizes count as 0, so the base becomes empty before the early return.
    m_base.assign(std::size_t(std::max(0, width)) * std::max(0, height), rgb(0, 0, 0));
    if (width <= 0 || height <= 0)
        return;
    const LONG input = inputType;
    const int pictureHeight = height - height / 8;
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < width; ++x)
            m_base[std::size_t(y) * width + x] = patternColour(input, x, y, width, height);
    }
    // Text grows with the picture: 576 rows give scale 6, so a glyph is 30 rows high and starts 21
    // rows into the 72-row strip.
    const int scale = std::max(1, height / 96);
    // The label is drawn before the property pass and is adjusted with the pattern; the block and
    // counter of paintFrame() are not.
    drawText(m_base, width, height, scale * 2, pictureHeight + (height / 8 - 5 * scale) / 2, scale, inputLabel(input),
             rgb(255, 255, 255));

    // Picture properties, applied in YUV (BT.601) so they act like a decoder's.
    bool atDefaults = true;
    double n[VideoProcAmpPropertyCount], d[VideoProcAmpPropertyCount];
    for (int i = 0; i < VideoProcAmpPropertyCount; ++i) {
        n[i] = normalised(ranges[std::size_t(i)], values[std::size_t(i)]);
        d[i] = normalised(ranges[std::size_t(i)], ranges[std::size_t(i)].defaultValue);
        if (ranges[std::size_t(i)].supported && values[std::size_t(i)] != ranges[std::size_t(i)].defaultValue)
            atDefaults = false;
    }
    // Returning here keeps the exact colours of patternColour(), without the rounding of a trip
    // through YUV.
    if (atDefaults)
        return;
    const double brightness = (n[VideoProcAmp_Brightness] - d[VideoProcAmp_Brightness]) * 160.0;
    // Contrast and saturation are factors relative to the default: 150 in 0..200 with default 100
    // gives 0.75 / 0.5 = 1.5. A default at the minimum cannot be a divisor, so twice the position
    // is used.
    const double contrast = d[VideoProcAmp_Contrast] > 0 ? n[VideoProcAmp_Contrast] / d[VideoProcAmp_Contrast]
                                                         : 2.0 * n[VideoProcAmp_Contrast];
    const double saturation = d[VideoProcAmp_Saturation] > 0 ? n[VideoProcAmp_Saturation] / d[VideoProcAmp_Saturation]
                                                             : 2.0 * n[VideoProcAmp_Saturation];
    // The whole hue range is one full turn: 90 in -180..180 with default 0 gives a quarter turn.
    const double angle = (n[VideoProcAmp_Hue] - d[VideoProcAmp_Hue]) * 2.0 * M_PI;
    // Values below the default do not blur; they count as no sharpening.
    const double sharpen = std::max(0.0, n[VideoProcAmp_Sharpness] - d[VideoProcAmp_Sharpness]) * 4.0;
    const double cosA = std::cos(angle), sinA = std::sin(angle);

    const std::size_t columns = std::size_t(width);
    // A row's luma is computed completely before pixels are written back, because sharpening reads
    // both neighbours.
    std::vector<double> luma(columns), cb(columns), cr(columns);
    for (int y = 0; y < height; ++y) {
        std::uint32_t *row = m_base.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            const int r = (row[x] >> 16) & 0xff, g = (row[x] >> 8) & 0xff, b = row[x] & 0xff;
            const double yy = 16.0 + (65.738 * r + 129.057 * g + 25.064 * b) / 256.0;
            // Chroma is kept centred on 0, without the usual offset of 128, so hue can rotate it
            // and saturation scale it directly.
            const double u = (-37.945 * r - 74.494 * g + 112.439 * b) / 256.0;
            const double v = (112.439 * r - 94.154 * g - 18.285 * b) / 256.0;
            // Contrast pivots on mid-grey: with factor 1.5, luma 148 becomes 158 before brightness
            // is added.
            luma[std::size_t(x)] = (yy - 128.0) * contrast + 128.0 + brightness;
            cb[std::size_t(x)] = (u * cosA - v * sinA) * saturation;
            cr[std::size_t(x)] = (u * sinA + v * cosA) * saturation;
        }
        for (int x = 0; x < width; ++x) {
            double yy = luma[std::size_t(x)];
            if (sharpen > 0) {
                const double left = luma[std::size_t(std::max(0, x - 1))];
                const double right = luma[std::size_t(std::min(width - 1, x + 1))];
                // Adds the difference from the neighbours' mean: with sharpen 1, a 120 between two
                // 100s becomes 140, and flat areas stay unchanged. At the row ends the pixel
                // stands in for its missing neighbour.
                yy += sharpen * (2.0 * yy - left - right) / 2.0;
            }
            const double c = 1.164 * (yy - 16.0);
            const double u = cb[std::size_t(x)], v = cr[std::size_t(x)];
            row[x] = rgb(clampByte(c + 1.596 * v), clampByte(c - 0.813 * v - 0.391 * u), clampByte(c + 2.018 * u));
        }
    }
}

const std::vector<std::uint32_t> &TestPatternPainter::paintFrame(std::uint64_t number)
{
    const int width = m_width;
    const int height = m_height;
    // Starting from a fresh copy removes the previous frame's block and counter.
    m_work = m_base;

    // Caption strip: a block sliding along the bottom and the frame counter.
    const int pictureHeight = height - height / 8;
    const int strip = height - pictureHeight;
    const int scale = std::max(1, height / 96);
    const int block = std::max(2, strip / 2);
    const int travel = std::max(1, width / 2 - block);
    // At 720x576 the block is 36 pixels wide, travels 324 and moves 8 per frame, so frame 41 wraps
    // to 328 % 324 = 4. The lower limit of 1 on travel keeps the modulo valid for narrow pictures.
    const int offset = int((number * std::uint64_t(std::max(1, width / 90))) % std::uint64_t(travel));
    fillRect(m_work, width, height, width / 4 + offset, pictureHeight + (strip - block) / 2, block, block,
             rgb(255, 255, 0));
    // At most six digits are shown, so frame 1000000 reads 0. The text is right-aligned with one
    // character cell of margin.
    const std::string counter = std::to_string(number % 1000000);
    drawText(m_work, width, height, width - int(counter.size() + 1) * 4 * scale,
             pictureHeight + (strip - 5 * scale) / 2, scale, counter.c_str(), rgb(255, 255, 255));
    return m_work;
}

} // namespace virt
} // namespace platform
