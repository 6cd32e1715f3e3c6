/*
 * Checks how a sheet is reduced into a pyramid of levels: the size chosen for each level, that
 * buildPyramid derives each level from the one before with the reference Lanczos resample, that it
 * copies level 0 and writes over reused buffers, and that makePyramid adopts the sheet it is given
 * as level 0. The sheets come from a seeded pattern, so two builds from the same seed must agree
 * byte for byte.
 */
#include "view/pyramid.h"
#include "view/reference_resample.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace tessaline;
using compare::ComposedSheet;
using test::largestDifference;
using view::LevelSize;

namespace {

// Fills the three bytes of each pixel with different deterministic patterns: a ramp steered by the
// seed, 0 on every thirteenth diagonal and 255 elsewhere, and a seeded product of the coordinates.
ComposedSheet patterned(int width, int height, int seed) {
    ComposedSheet sheet(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = sheet.row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>((x * 7 + y * seed) % 256);
            p[1] = (x + y) % 13 == 0 ? 0 : 255;
            p[2] = static_cast<std::uint8_t>((x * y + seed) % 251);
        }
    return sheet;
}

} // namespace

TEST(PyramidLevelSizes, HalveTheExactSizesWhileBothSidesExceed512) {
    struct Case {
        int width, height;
        std::vector<LevelSize> levels;
    };
    // Each level is the one before halved and truncated, and halving goes on while the exact
    // halves of both sides still exceed 512. So 6600 x 5100 reaches 825 x 637, then 412 x 318
    // because 825 and 637.5 both exceed 512, and stops there because 412.5 does not.
    const std::vector<Case> cases = {
        {999, 600, {{999, 600}, {499, 300}}},
        {800, 700, {{800, 700}, {400, 350}}},
        {512, 4000, {{512, 4000}}},
        {513, 513, {{513, 513}, {256, 256}}},
        // 512.5 still exceeds 512, though its truncation does not.
        {1025, 2050, {{1025, 2050}, {512, 1025}, {256, 512}}},
        {6600, 5100, {{6600, 5100}, {3300, 2550}, {1650, 1275}, {825, 637}, {412, 318}}},
        {50, 40, {{50, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(view::pyramidLevelSizes(c.width, c.height), c.levels);
    }
}

TEST(BuildPyramid, EachLevelIsTheLanczosReductionOfTheOneBefore) {
    const ComposedSheet sheet = patterned(1100, 1030, 3);
    std::vector<ComposedSheet> pyramid;
    view::buildPyramid(sheet, pyramid);
    // 1100 x 1030 and its half, 550 x 515, both exceed 512 on each side, which gives levels of 550
    // x 515 and 275 x 257; 275 does not, so there are three levels.
    ASSERT_EQ(pyramid.size(), 3u);
    EXPECT_EQ(largestDifference(pyramid[0], sheet), 0);
    for (std::size_t n = 1; n < pyramid.size(); ++n) {
        SCOPED_TRACE(n);
        ComposedSheet expected(pyramid[n].width(), pyramid[n].height());
        test::referenceResample(view::viewOf(pyramid[n - 1]), view::viewOf(expected));
        // Each level is compared with the reference reduction of the level before it, not of the
        // original sheet, and may differ from it by one unit.
        EXPECT_LE(largestDifference(pyramid[n], expected), 1);
    }
}

TEST(BuildPyramid, LevelZeroIsACopyAndReusedBuffersGiveTheSameLevels) {
    ComposedSheet first = patterned(999, 600, 1);
    const ComposedSheet second = patterned(999, 600, 2);
    std::vector<ComposedSheet> pyramid;
    view::buildPyramid(first, pyramid);
    // Zeroing the caller's sheet after the build shows that level 0 holds its own pixels.
    std::memset(first.data(), 0, first.byteCount());
    EXPECT_EQ(pyramid[0].row(0)[0], patterned(999, 600, 1).row(0)[0])
        << "changing the caller's sheet does not reach the pyramid";

    const std::uint8_t* levelZero = pyramid[0].data();
    view::buildPyramid(second, pyramid);
    // A rebuild from a sheet of the same size must write into the existing level-0 buffer rather
    // than allocate a new one, so its address stays the same.
    EXPECT_EQ(pyramid[0].data(), levelZero) << "same size: the buffer is written over";
    std::vector<ComposedSheet> fresh;
    view::buildPyramid(second, fresh);
    ASSERT_EQ(pyramid.size(), fresh.size());
    for (std::size_t n = 0; n < fresh.size(); ++n)
        EXPECT_EQ(largestDifference(pyramid[n], fresh[n]), 0) << n;

    // 600 x 999 also gives two levels, but with transposed sizes, so each reused level has to take
    // on the new shape.
    view::buildPyramid(patterned(600, 999, 4), pyramid);
    ASSERT_EQ(pyramid.size(), 2u);
    EXPECT_EQ(pyramid[1].width(), 300);
    EXPECT_EQ(pyramid[1].height(), 499);
}

// The pyramid the window's cache hands the view takes the sheet itself as
// level 0; its levels are those of the view's own copy.
TEST(MakePyramid, TakesTheSheetAsLevelZeroAndBuildsTheSameLevels) {
    for (const LevelSize size : {LevelSize{1100, 1030}, LevelSize{999, 600}, LevelSize{50, 40}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        ComposedSheet sheet = patterned(size.width, size.height, 5);
        std::vector<ComposedSheet> built;
        view::buildPyramid(sheet, built);
        // The pointer is read before the move, so that it can show makePyramid kept the moved
        // buffer as level 0 instead of copying it.
        const std::uint8_t* pixels = sheet.data();
        const auto made = view::makePyramid(std::move(sheet));
        EXPECT_EQ((*made)[0].data(), pixels) << "level 0 is not a copy";
        ASSERT_EQ(made->size(), built.size());
        for (std::size_t n = 0; n < built.size(); ++n)
            EXPECT_EQ(largestDifference((*made)[n], built[n]), 0) << n;
    }
}
