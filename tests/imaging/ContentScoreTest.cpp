// The content score tells a flat frame from a picture with content.
#include "ImageFixtures.h"

#include "engine/Imaging.h"
#include "engine/ThumbResult.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace zvtest;

namespace {

// A 32-bit DIB of the given row order whose pixel (x, y) in memory order gets colour(x, y).
HBITMAP PaintedDib(uint32_t width, uint32_t height, bool topDown, const std::function<Bgra(uint32_t, uint32_t)>& colour)
{
    void* bits = nullptr;
    HBITMAP dib = MakeDib(width, topDown ? -static_cast<int32_t>(height) : static_cast<int32_t>(height), 32, &bits);
    if (!dib) return nullptr;
    auto* p = static_cast<uint8_t*>(bits);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const Bgra c = colour(x, y);
            uint8_t* px = p + (static_cast<size_t>(y) * width + x) * 4;
            px[0] = c.b;
            px[1] = c.g;
            px[2] = c.r;
            px[3] = c.a;
        }
    return dib;
}

double Score(HBITMAP bitmap)
{
    zv::ThumbResult r;
    r.bitmap = bitmap;
    return zv::ContentScore(r);
}

const Bgra kBlack = {0, 0, 0, 255};
const Bgra kWhite = {255, 255, 255, 255};

TEST(ContentScore, FlatPictureScoresZeroAndHalfBlackHalfWhiteScoresTheMaximum)
{
    EXPECT_NEAR(Score(PaintedDib(64, 64, true, [](uint32_t, uint32_t) { return Bgra{90, 120, 30, 255}; })), 0.0, 1e-9);
    auto halves = [](uint32_t x, uint32_t) { return x < 64 ? kBlack : kWhite; };
    EXPECT_NEAR(Score(PaintedDib(128, 64, true, halves)), 127.5, 1e-9);
    EXPECT_NEAR(Score(PaintedDib(128, 64, false, halves)), 127.5, 1e-9) << "bottom-up rows are read in memory order";
}

TEST(ContentScore, TexturedPictureScoresFarAboveAFlatOne)
{
    uint32_t seed = 12345;
    auto noise = [&seed](uint32_t, uint32_t) {
        seed = seed * 1103515245u + 12345u;
        const uint8_t v = static_cast<uint8_t>(seed >> 24);
        return Bgra{v, v, v, 255};
    };
    const double textured = Score(PaintedDib(1000, 700, true, noise));
    const double flat = Score(PaintedDib(1000, 700, true, [](uint32_t, uint32_t) { return kWhite; }));
    EXPECT_GT(textured, 40.0);
    EXPECT_NEAR(flat, 0.0, 1e-9);
}

TEST(ContentScore, ReadsOnlyThePixelsOfItsSampleGrid)
{
    // 128 pixels a side: every second row and column, starting at 0. White only off the grid is
    // never seen; white on every second sampled column is half the samples.
    auto offGrid = [](uint32_t x, uint32_t y) { return (x % 2 || y % 2) ? kWhite : kBlack; };
    EXPECT_NEAR(Score(PaintedDib(128, 128, true, offGrid)), 0.0, 1e-9);
    auto everyFourthColumn = [](uint32_t x, uint32_t) { return x % 4 == 0 ? kWhite : kBlack; };
    EXPECT_NEAR(Score(PaintedDib(128, 128, true, everyFourthColumn)), 127.5, 1e-9);
    // Up to 127 pixels a side every pixel is a sample: black only where both are even.
    const double black = 64.0 * 64.0 / (127.0 * 127.0);
    EXPECT_NEAR(Score(PaintedDib(127, 127, true, offGrid)), 2 * black * (1 - black) * 255, 1e-6);
}

TEST(ContentScore, AlphaIsIgnored)
{
    auto halves = [](uint32_t x, uint32_t) { return x < 64 ? Bgra{0, 0, 0, 0} : Bgra{255, 255, 255, 7}; };
    EXPECT_NEAR(Score(PaintedDib(128, 64, true, halves)), 127.5, 1e-9);
}

TEST(ContentScore, AnythingButA32BitDibSectionScoresZero)
{
    EXPECT_EQ(Score(nullptr), 0.0);

    void* bits = nullptr;
    HBITMAP rgb24 = MakeDib(64, -64, 24, &bits);
    ASSERT_NE(rgb24, nullptr);
    std::memset(bits, 0, 64 * 64 * 3);
    std::memset(bits, 0xFF, 64 * 32 * 3);  // half white: would score if it were read
    EXPECT_EQ(Score(rgb24), 0.0);

    HBITMAP ddb = CreateBitmap(64, 64, 1, 32, nullptr);
    ASSERT_NE(ddb, nullptr);
    EXPECT_EQ(Score(ddb), 0.0) << "a bitmap without reachable pixels";
}

} // namespace
