/*
 * Checks view::resample against the double-precision reference filter for Lanczos across
 * reductions, copies and enlargements, thread counts and flat colours. It then checks Nearest
 * repetition, a row whose byte offsets pass the range of an int, and TileMaker cutting boxes out
 * of a level. The sources are seeded, so every run compares the same pixels.
 */
#include "support/big_memory.h"
#include "view/pyramid.h"
#include "view/reference_resample.h"
#include "view/resample.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace tessaline;
using compare::ComposedSheet;
using test::largestDifference;
using view::Filter;
using view::viewOf;

namespace {

// Paper with thin lines, a solid block and noise: edges of every kind for the
// filter to ring on.
ComposedSheet drawingLike(int width, int height, unsigned seed) {
    ComposedSheet sheet(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = sheet.row(y) + 3 * x;
            const bool line = x % 7 == 3 || y % 11 == 5;
            const bool block = x > width / 3 && x < width / 2 && y > height / 4;
            p[0] = line ? 0 : block ? 200 : 255;
            p[1] = line ? 30 : block ? 10 : static_cast<std::uint8_t>(random() % 256);
            p[2] = block ? 250 : static_cast<std::uint8_t>(255 - (x * 5 + y * 3) % 256);
        }
    return sheet;
}

// A uniform sheet: any output byte that differs from the input colour comes from the filter's
// arithmetic, not from the picture.
ComposedSheet filled(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    ComposedSheet sheet(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            sheet.row(y)[3 * x] = r;
            sheet.row(y)[3 * x + 1] = g;
            sheet.row(y)[3 * x + 2] = b;
        }
    return sheet;
}

struct SizeCase {
    std::string what;
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
};

// Covers exact and odd halvings, small reductions, a single column removed, equal sizes,
// enlargement, strong reduction to a few rows, and reduction down to one pixel.
const std::vector<SizeCase> kSizes = {
    {"exact halves", 64, 48, 32, 24},
    {"halves of odd sizes", 65, 49, 32, 24},
    {"a redraw's reduction", 100, 90, 85, 76},
    {"one column fewer", 101, 50, 100, 50},
    {"same size", 40, 30, 40, 30},
    {"enlarged", 7, 5, 20, 13},
    {"strongly reduced", 600, 40, 37, 3},
    {"to a single pixel", 3, 2, 1, 1},
    {"wider than the lanes of a pass", 333, 20, 170, 9},
};

} // namespace

TEST(ResampleLanczos, MatchesThePlainDoublePrecisionFilter) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.what);
        const ComposedSheet source = drawingLike(c.sourceWidth, c.sourceHeight, 7);
        ComposedSheet fast(c.targetWidth, c.targetHeight), plain(c.targetWidth, c.targetHeight);
        // The last argument is the number of threads; a single thread keeps this comparison about
        // the filter alone.
        view::resample(viewOf(source), viewOf(fast), Filter::Lanczos, 1);
        test::referenceResample(viewOf(source), viewOf(plain));
        EXPECT_LE(largestDifference(fast, plain), 1);
    }
}

TEST(ResampleLanczos, SplittingRowsOverThreadsChangesNothing) {
    const ComposedSheet source = drawingLike(700, 500, 3);
    ComposedSheet one(333, 241), three(333, 241);
    view::resample(viewOf(source), viewOf(one), Filter::Lanczos, 1);
    view::resample(viewOf(source), viewOf(three), Filter::Lanczos, 3);
    // Splitting the rows must give byte-identical output, not merely output within the tolerance.
    EXPECT_EQ(largestDifference(one, three), 0);
}

TEST(ResampleLanczos, KeepsFlatColoursExactly) {
    // Rounding errors must not tint white paper or lift black ink.
    const std::vector<std::array<std::uint8_t, 3>> colours = {
        {255, 255, 255}, {0, 0, 0}, {17, 130, 250}};
    for (const auto& colour : colours)
        for (const SizeCase& c : kSizes) {
            SCOPED_TRACE(c.what + " in " + std::to_string(colour[0]));
            const ComposedSheet source =
                filled(c.sourceWidth, c.sourceHeight, colour[0], colour[1], colour[2]);
            ComposedSheet target(c.targetWidth, c.targetHeight);
            // Called without a thread count, so the default must keep flat colours exact as well.
            view::resample(viewOf(source), viewOf(target), Filter::Lanczos);
            const ComposedSheet expected =
                filled(c.targetWidth, c.targetHeight, colour[0], colour[1], colour[2]);
            EXPECT_EQ(largestDifference(target, expected), 0);
        }
}

TEST(ResampleLanczos, SameSizeIsAnExactCopy) {
    const ComposedSheet source = drawingLike(123, 45, 11);
    ComposedSheet target(123, 45);
    // At equal sizes Lanczos must reproduce the source exactly, with none of the one-unit
    // tolerance allowed elsewhere.
    view::resample(viewOf(source), viewOf(target), Filter::Lanczos);
    EXPECT_EQ(largestDifference(source, target), 0);
}

TEST(ResampleNearest, RepeatsEachSourcePixelOverItsArea) {
    const ComposedSheet source = drawingLike(4, 3, 5);
    ComposedSheet target(12, 9);
    // 4 x 3 to 12 x 9 is a factor of exactly 3 on both axes, so target pixel (x, y) takes source
    // pixel (x / 3, y / 3).
    view::resample(viewOf(source), viewOf(target), Filter::Nearest);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(target.row(y)[3 * x + c], source.row(y / 3)[3 * (x / 3) + c])
                    << x << ", " << y;
}

TEST(ResampleNearest, KeepsEveryColumnInOrderAtUnevenRatios) {
    // 5 source columns over 13 target columns: runs of 2 or 3, none skipped.
    ComposedSheet source(5, 1);
    // Each column's bytes are 50 times its index, so dividing a target byte by 50 recovers the
    // source column it came from.
    for (int x = 0; x < 5; ++x)
        for (int c = 0; c < 3; ++c)
            source.row(0)[3 * x + c] = static_cast<std::uint8_t>(50 * x);
    ComposedSheet target(13, 2);
    view::resample(viewOf(source), viewOf(target), Filter::Nearest);
    std::vector<int> runs(5, 0);
    int previous = 0;
    for (int x = 0; x < 13; ++x) {
        const int column = target.row(1)[3 * x] / 50;
        ASSERT_GE(column, previous);
        previous = column;
        ++runs[column];
    }
    // 13 / 5 = 2.6, so each source column must fill 2 or 3 target columns; a run of 0 would mean a
    // column was skipped.
    for (int run : runs) {
        EXPECT_GE(run, 2);
        EXPECT_LE(run, 3);
    }
}

TEST(ResampleNearest, WritesRowsWhoseByteOffsetsExceedAnInt) {
    const tessaline::test::BigMemoryTurn turn;
    // Three bytes a pixel: from pixel 715,827,883 on, the offset into a row
    // no longer fits in an int. Two source pixels stretched over such a row
    // (some 5 GB with the column plan).
    constexpr int kWidth = 716000000;
    ComposedSheet source(2, 1);
    const std::uint8_t colours[6] = {255, 0, 0, 0, 0, 255};
    std::copy(colours, colours + 6, source.row(0));
    ComposedSheet target(kWidth, 1);
    view::resample(viewOf(source), viewOf(target), Filter::Nearest);
    // At three bytes a pixel, pixel 715,827,882 starts at byte 2,147,483,646, still within an int,
    // and pixel 715,827,883 at 2,147,483,649, past it. The two pixels either side of the halfway
    // point and both ends are checked as well.
    for (const int x : {0, kWidth / 2 - 1, kWidth / 2, 715827882, 715827883, kWidth - 1}) {
        SCOPED_TRACE(x);
        // The size_t cast keeps the test's own offset from overflowing.
        const std::uint8_t* pixel = target.row(0) + 3 * static_cast<std::size_t>(x);
        const std::uint8_t* expected = colours + (x < kWidth / 2 ? 0 : 3);
        EXPECT_EQ(std::vector<int>(pixel, pixel + 3), std::vector<int>(expected, expected + 3));
    }
}

TEST(TileMaker, CutsTheBoxOutOfTheLevelAndKeepsSliversAtTheEdge) {
    const ComposedSheet level = drawingLike(50, 40, 9);
    view::TileMaker maker;
    // Box {10, 5, 30, 25} is 20 x 20, the tile's own size, so Lanczos must copy columns 10 to 29
    // of rows 5 to 24 exactly; byte 30 of a level row is the first byte of column 10.
    const ComposedSheet& tile = maker.make(level, {10, 5, 30, 25}, 20, 20, Filter::Lanczos);
    for (int y = 0; y < 20; ++y)
        for (std::size_t i = 0; i < 60; ++i)
            ASSERT_EQ(tile.row(y)[i], level.row(y + 5)[30 + i]);

    // A box that truncation left empty, at the level's right edge, still gives
    // the last column.
    const ComposedSheet& sliver = maker.make(level, {50, 0, 50, 40}, 3, 40, Filter::Nearest);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 3; ++x)
            ASSERT_EQ(sliver.row(y)[3 * x], level.row(y)[3 * 49]);
}
