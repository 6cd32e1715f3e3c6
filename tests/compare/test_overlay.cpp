#include "compare/overlay.h"
#include "support/test_images.h"

#include <gtest/gtest.h>

using namespace tessaline;
using compare::GraySheet;
using compare::image_op_blur;
using compare::Rgba;
using test::filledSheet;
using test::pixelAt;

namespace {

const Rgba kOld{0, 0, 255, 255}, kNew{255, 0, 0, 255}, kBoth{0, 0, 0, 255},
    kHighlight{255, 250, 0, 255}, kWhite{255, 255, 255, 255};

// A 60 x 60 pair whose pixel (40, 30) holds the given values on paper. With
// `haloAround` the left 20 columns are old-only ink, a large difference whose
// halo covers the probe 20 pixels away.
std::pair<GraySheet, GraySheet> probePair(int oldValue, int newValue, bool haloAround) {
    GraySheet o = filledSheet(60, 60, 255), n = filledSheet(60, 60, 255);
    if (haloAround)
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 20; ++x)
                o.row(y)[x] = 0;
    o.row(30)[40] = static_cast<std::uint8_t>(oldValue);
    n.row(30)[40] = static_cast<std::uint8_t>(newValue);
    return {std::move(o), std::move(n)};
}

struct ColourCase {
    int oldValue, newValue;
    std::string mode;
    std::vector<int> outside, inside;
};

TEST(OverlayColours, FollowTheMaskedFillRuleForPureAndGrayValues) {
    const std::vector<int> white{255, 255, 255}, blue{0, 0, 255}, red{255, 0, 0}, black{0, 0, 0},
        yellow{255, 250, 0};
    const std::vector<ColourCase> cases = {
        // Pure values in the three display modes.
        {0, 255, "comb", blue, blue},
        {255, 0, "comb", red, red},
        {0, 0, "comb", black, black},
        {255, 255, "comb", white, yellow},
        {0, 255, "old", blue, blue},
        {255, 0, "old", white, white},
        {0, 0, "old", black, black},
        {255, 255, "old", white, yellow},
        {0, 255, "new", white, white},
        {255, 0, "new", red, red},
        {0, 0, "new", black, black},
        // Anti-aliased values with the default colours.
        {128, 255, "comb", blue, {128, 125, 127}},
        {255, 128, "comb", red, {255, 125, 0}},
        {128, 128, "comb", {64, 0, 64}, {96, 32, 32}},
        {128, 127, "comb", {128, 0, 127}, {192, 62, 63}},
        {0, 128, "comb", {64, 0, 64}, {64, 0, 64}},
        {128, 0, "comb", {128, 0, 0}, {128, 0, 0}},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.oldValue) + "/" + std::to_string(c.newValue) + " " + c.mode);
        const Rgba oldColor = c.mode == "new" ? kWhite : kOld;
        const Rgba newColor = c.mode == "old" ? kWhite : kNew;
        // Outside: highlighting off. Inside: on, next to a large difference.
        auto [o1, n1] = probePair(c.oldValue, c.newValue, false);
        auto outside = image_op_blur(&o1, &n1, false, oldColor, newColor, kBoth, kHighlight, 10);
        EXPECT_EQ(pixelAt(outside, 40, 30), c.outside);
        auto [o2, n2] = probePair(c.oldValue, c.newValue, true);
        auto inside = image_op_blur(&o2, &n2, true, oldColor, newColor, kBoth, kHighlight, 10);
        EXPECT_EQ(pixelAt(inside, 40, 30), c.inside);
    }
}

TEST(OverlayColours, AlphaZeroColourLeavesPixelTransparentForTheNextFill) {
    // Old ink painted with alpha 0 leaves the pixel transparent, so the new
    // colour that follows through a partial mask is set outright (red), not
    // mixed with the blue; the both fill then mixes with it.
    auto [o, n] = probePair(0, 128, false);
    auto result =
        image_op_blur(&o, &n, false, Rgba{0, 0, 255, 0}, kNew, Rgba{0, 0, 0, 0}, kHighlight, 10);
    EXPECT_EQ(pixelAt(result, 40, 30), (std::vector<int>{128, 0, 0}));
    // Every fill transparent: each partial fill sets its colour outright, so
    // the last one wins alone (the same colours at alpha 255 give 64, 0, 64).
    auto [o2, n2] = probePair(128, 128, false);
    auto allClear = image_op_blur(&o2, &n2, false, Rgba{0, 0, 255, 0}, Rgba{255, 0, 0, 0},
                                  Rgba{0, 0, 0, 0}, kHighlight, 10);
    EXPECT_EQ(pixelAt(allClear, 40, 30), (std::vector<int>{0, 0, 0}));
}

TEST(OverlaySize, DifferentSizesAreCutToTheCommonTopLeftRectangle) {
    GraySheet o = filledSheet(1000, 800, 255), n = filledSheet(900, 1000, 255);
    o.row(799)[899] = 0;
    n.row(0)[0] = 0;
    auto result = image_op_blur(&o, &n, false, kOld, kNew, kBoth, kHighlight, 10);
    ASSERT_EQ(result.width(), 900);
    ASSERT_EQ(result.height(), 800);
    EXPECT_EQ(pixelAt(result, 899, 799), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixelAt(result, 0, 0), (std::vector<int>{255, 0, 0}));
}

TEST(OverlayOneSided, MissingSheetMeansPaperAndNoHaloButABlankSheetKeepsIt) {
    GraySheet o = filledSheet(80, 50, 255);
    for (int x = 30; x < 50; ++x)
        o.row(25)[x] = 0;
    auto onlyOld = image_op_blur(&o, nullptr, true, kOld, kNew, kBoth, kHighlight, 10);
    ASSERT_EQ(onlyOld.width(), 80);
    EXPECT_EQ(pixelAt(onlyOld, 35, 25), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(pixelAt(onlyOld, 35, 20), (std::vector<int>{255, 255, 255}));

    auto onlyNew = image_op_blur(nullptr, &o, true, kOld, kNew, kBoth, kHighlight, 10);
    EXPECT_EQ(pixelAt(onlyNew, 35, 25), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixelAt(onlyNew, 35, 20), (std::vector<int>{255, 255, 255}));

    GraySheet blank = filledSheet(80, 50, 255);
    auto withBlank = image_op_blur(&o, &blank, true, kOld, kNew, kBoth, kHighlight, 10);
    EXPECT_EQ(pixelAt(withBlank, 35, 20), (std::vector<int>{255, 250, 0}));
}

TEST(OverlayHalo, IdenticalSheetsHaveNoHalo) {
    auto [o, n] = probePair(0, 0, true);
    auto result = image_op_blur(&o, &o, true, kOld, kNew, kBoth, kHighlight, 10);
    EXPECT_EQ(pixelAt(result, 10, 10), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(pixelAt(result, 30, 10), (std::vector<int>{255, 255, 255}));
}

// How far the halo reaches from a difference, along a row through it.
int haloReach(const GraySheet& o, const GraySheet& n, int y, int fromX) {
    auto result = image_op_blur(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10);
    int reach = 0;
    for (int x = fromX + 1; x < result.width(); ++x) {
        if (pixelAt(result, x, y) != std::vector<int>{255, 250, 0})
            break;
        reach = x - fromX;
    }
    return reach;
}

TEST(OverlayHalo, ReachLandsAroundTwoAndAHalfStandardDeviations) {
    GraySheet paper = filledSheet(200, 200, 255);
    GraySheet solid = filledSheet(200, 200, 255);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 100; ++x)
            solid.row(y)[x] = 0;
    const int solidReach = haloReach(solid, paper, 100, 99);
    EXPECT_GE(solidReach, 23);
    EXPECT_LE(solidReach, 29);

    GraySheet line = filledSheet(200, 200, 255);
    for (int y = 0; y < 200; ++y)
        line.row(y)[100] = 0;
    const int lineReach = haloReach(line, paper, 100, 100);
    EXPECT_GE(lineReach, 22);
    EXPECT_LE(lineReach, 26);

    GraySheet dot = filledSheet(200, 200, 255);
    dot.row(100)[100] = 0;
    EXPECT_LE(haloReach(dot, paper, 100, 100), 3);
}

} // namespace
