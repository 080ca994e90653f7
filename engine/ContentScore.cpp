/*
 * Scores how much a 32-bit bitmap's brightness varies: the mean absolute deviation of luma from
 * its mean over a sampled grid. A missing, unreadable, non-32-bit or empty bitmap scores 0, and so
 * does a flat single-colour picture.
 */
#include "engine/Imaging.h"

#include "engine/ThumbResult.h"

#include <cmath>

namespace zv {

double ContentScore(const ThumbResult& r)
{
    if (!r.bitmap) return 0.0;
    BITMAP bm = {};
    if (GetObjectW(r.bitmap, sizeof(bm), &bm) == 0) return 0.0;
    if (bm.bmBitsPixel != 32 || !bm.bmBits || bm.bmWidth <= 0 || bm.bmHeight == 0) return 0.0;

    const uint64_t rows = static_cast<uint64_t>(std::llabs(static_cast<long long>(bm.bmHeight)));
    const uint64_t cols = static_cast<uint64_t>(bm.bmWidth);
    const uint64_t stride = static_cast<uint64_t>(bm.bmWidthBytes);
    // Up to 127 samples per side whatever the size, so a frame costs the same at any resolution.
    const uint64_t rowStep = (rows > 64 ? rows : 64) / 64;
    const uint64_t colStep = (cols > 64 ? cols : 64) / 64;
    const uint64_t rowSamples = (rows + rowStep - 1) / rowStep;
    const uint64_t colSamples = (cols + colStep - 1) / colStep;
    const double count = static_cast<double>(rowSamples * colSamples);

    const BYTE* base = static_cast<const BYTE*>(bm.bmBits);
    auto luma = [&](uint64_t y, uint64_t x) {
        const BYTE* p = base + y * stride + x * 4;
        // Pixels are stored blue, green, red, so p[2] is red.
        return 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
    };

    double sum = 0.0;
    for (uint64_t y = 0; y < rows; y += rowStep)
        for (uint64_t x = 0; x < cols; x += colStep) sum += luma(y, x);
    const double mean = sum / count;

    double deviation = 0.0;
    for (uint64_t y = 0; y < rows; y += rowStep)
        for (uint64_t x = 0; x < cols; x += colStep) deviation += std::fabs(luma(y, x) - mean);
    return deviation / count;
}

} // namespace zv
