#include "picture/signalmeasure.h"

#include <algorithm>
#include <cmath>

namespace picture {

SignalMeasure measureSignal(const QByteArray &frame, const QSize &size)
{
    SignalMeasure measure;
    const int width = size.width();
    const int height = size.height();
    if (width <= 0 || height <= 0 || frame.size() < qint64(width) * height * 4)
        return measure;
    const auto *pixels = reinterpret_cast<const unsigned char *>(frame.constData());
    // The middle 90 % of each way: the first and last lines and columns of a
    // grabber's frame are often blanking or half lines.
    const int left = width / 20, top = height / 20;
    const int spanX = width - 2 * left, spanY = height - 2 * top;
    double chroma = 0, sum = 0, squares = 0;
    for (int row = 0; row < GridRows; ++row) {
        const int y = top + (spanY - 1) * row / (GridRows - 1);
        for (int column = 0; column < GridColumns; ++column) {
            const int x = left + (spanX - 1) * column / (GridColumns - 1);
            const unsigned char *p = pixels + (qint64(y) * width + x) * 4; // B, G, R, A
            const int high = std::max({p[0], p[1], p[2]});
            const int low = std::min({p[0], p[1], p[2]});
            chroma += high - low;
            const double luma = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
            sum += luma;
            squares += luma * luma;
        }
    }
    constexpr int points = GridColumns * GridRows;
    measure.chroma = chroma / points;
    const double mean = sum / points;
    measure.lumaSpread = std::sqrt(std::max(0.0, squares / points - mean * mean));
    return measure;
}

} // namespace picture
