// The comparison filters decide which differences are changes: alignment
// must find a drawing's shift to the pixel and refuse to guess on sheets
// that give no clear answer; tolerance, minimum area and ignored areas must
// take out exactly the differences they name and keep the real change.

#include "bench/straightforward_ink_tolerance.h"
#include "compare/comparison.h"
#include "compare/comparison_filters.h"
#include "compare/overlay.h"
#include "support/test_images.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace tessaline;
using compare::ChangeRegion;
using compare::Comparison;
using compare::ComparisonFilters;
using compare::ComposedSheet;
using compare::GraySheet;
using compare::Measure;

namespace {

// These are the same colours that test_change_regions passes directly.
constexpr compare::Rgba kOld{0, 0, 255, 255}, kNew{255, 0, 0, 255}, kBoth{0, 0, 0, 255},
    kHighlight{255, 250, 0, 255};
// Uses the colours, highlight on and sigma 10, the same values the direct image_op_blur call in
// AllOffOrNeutralComposeAsThePlainComposition uses, so the plain composition can be compared with
// it.
const compare::Composition kComposition{kOld, kNew, kBoth, kHighlight, true, 10};
constexpr int kWidth = 2400;
constexpr int kHeight = 1700;

// Wraps the sheet's own buffer and row stride without copying, so OpenCV drawing writes straight
// into the sheet.
cv::Mat matOf(GraySheet& sheet) {
    return cv::Mat(sheet.height(), sheet.width(), CV_8UC1, sheet.data(), sheet.stride());
}

// A drawing: frame, title block, outlines, holes, hatching and lettering,
// with everything moved by (ox, oy). Nothing lies within 60 pixels of an
// edge, so moves of that much lose nothing.
GraySheet drawing(int ox, int oy, int width = kWidth, int height = kHeight) {
    GraySheet sheet = test::filledSheet(width, height, 255);
    cv::Mat m = matOf(sheet);
    const cv::Point o(ox, oy);
    const cv::Scalar ink(0);
    // Drawing uses OpenCV's default 8-connected lines, without antialiasing, so ink is exactly 0
    // on 255 paper. The thickening in InkTolerance tests for exactly 0.
    cv::rectangle(m, cv::Point(60, 60) + o, cv::Point(width - 61, height - 61) + o, ink, 3);
    cv::rectangle(m, cv::Point(width - 700, height - 260) + o,
                  cv::Point(width - 61, height - 61) + o, ink, 2);
    for (int i = 1; i < 4; ++i)
        cv::line(m, cv::Point(width - 700, height - 260 + 50 * i) + o,
                 cv::Point(width - 61, height - 260 + 50 * i) + o, ink, 1);
    cv::putText(m, "PUMP HOUSING REV C", cv::Point(width - 680, height - 220) + o,
                cv::FONT_HERSHEY_SIMPLEX, 1.0, ink, 2);
    cv::rectangle(m, cv::Point(300, 300) + o, cv::Point(1100, 900) + o, ink, 2);
    cv::circle(m, cv::Point(700, 600) + o, 180, ink, 2);
    cv::circle(m, cv::Point(700, 600) + o, 40, ink, 1);
    for (int i = 0; i < 12; ++i)
        cv::line(m, cv::Point(1300 + 20 * i, 300) + o, cv::Point(1300 + 20 * i + 200, 700) + o, ink,
                 1);
    cv::line(m, cv::Point(300, 1100) + o, cv::Point(1600, 1100) + o, ink, 1);
    cv::line(m, cv::Point(300, 1080) + o, cv::Point(300, 1120) + o, ink, 1);
    cv::line(m, cv::Point(1600, 1080) + o, cv::Point(1600, 1120) + o, ink, 1);
    cv::putText(m, "1300", cv::Point(900, 1090) + o, cv::FONT_HERSHEY_SIMPLEX, 0.8, ink, 1);
    cv::ellipse(m, cv::Point(1900, 1000) + o, cv::Size(200, 120), 30, 0, 360, ink, 2);
    return sheet;
}

// Fills a rectangle row by row with memset. Nothing is clipped to the sheet.
void block(GraySheet& sheet, int x, int y, int w, int h, std::uint8_t value = 0) {
    for (int row = y; row < y + h; ++row)
        std::memset(sheet.row(row) + x, value, static_cast<std::size_t>(w));
}

// The alignment stays empty unless the filters ask for alignment, as AllOffOrNeutral checks.
struct Composed {
    ComposedSheet sheet;
    std::vector<ChangeRegion> regions;
    std::optional<compare::SheetAlignment> alignment;
};

// Wraps each sheet as a one-page document, builds a Comparison at `dpi` and composes page 0,
// collecting regions and alignment. The sheets are taken by value and moved in, so callers pass
// clones to keep their own.
Composed compose(GraySheet oldSheet, GraySheet newSheet, const ComparisonFilters& filters,
                 double dpi = 150) {
    std::vector<compare::DrawingSheet> oldPages, newPages;
    oldPages.emplace_back(std::move(oldSheet));
    newPages.emplace_back(std::move(newSheet));
    const Comparison run(std::move(oldPages), std::move(newPages), kComposition, filters, {dpi});
    Composed out;
    Comparison::Scratch scratch;
    run.compose(0, out.sheet, scratch, &out.regions, &out.alignment);
    return out;
}

// Returns filters with only alignment switched on.
ComparisonFilters aligning() {
    ComparisonFilters f;
    f.align = true;
    return f;
}

// Used only in failure messages.
std::string boxes(const std::vector<ChangeRegion>& regions) {
    std::string text;
    for (const ChangeRegion& r : regions)
        text += "[" + std::to_string(r.box.x) + "," + std::to_string(r.box.y) + " " +
                std::to_string(r.box.width) + "x" + std::to_string(r.box.height) + "] ";
    return text;
}

} // namespace

TEST(Alignment, FindsADrawingsShiftToThePixel) {
    struct Case {
        int dx, dy;
        bool realChange;
    };
    // The last case adds a real change, which must survive alignment as exactly one region.
    const Case cases[] = {
        {0, 0, false}, {13, -7, false}, {-40, 25, false}, {3, 0, false}, {-22, 31, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        // New pixel (x, y) lies on old pixel (x + dx, y + dy).
        GraySheet newSheet = drawing(-c.dx, -c.dy);
        if (c.realChange)
            block(newSheet, 1500 - c.dx, 1300 - c.dy, 60, 8);
        const compare::SheetAlignment found = compare::findAlignment(drawing(0, 0), newSheet);
        EXPECT_EQ(found.dx, c.dx);
        EXPECT_EQ(found.dy, c.dy);
        // value_or(-1) prints -1 if there is no confidence at all.
        EXPECT_TRUE(found.applied) << found.confidence.value_or(-1);
        EXPECT_GE(found.confidence, 0.5);

        const Composed composed = compose(drawing(0, 0), std::move(newSheet), aligning());
        ASSERT_TRUE(composed.alignment);
        // Composing with alignment must apply the same shift and confidence that findAlignment
        // reports on its own.
        EXPECT_EQ(*composed.alignment, found);
        if (!c.realChange) {
            EXPECT_TRUE(composed.regions.empty()) << boxes(composed.regions);
        } else {
            ASSERT_EQ(composed.regions.size(), 1u) << boxes(composed.regions);
            EXPECT_EQ(composed.regions[0].box, (compare::SheetBox{1500, 1300, 60, 8}));
        }
    }
}

TEST(Alignment, GivesNoShiftWhereTheSheetsSayNothingClear) {
    // Lines every 24 pixels over the whole sheet, the new ones 12 across
    // and 5 down: every multiple of the period fits as well.
    auto gridSheet = [](int phaseX, int phaseY) {
        GraySheet sheet = test::filledSheet(kWidth, kHeight, 255);
        // Lines are spaced 24 px apart, and the new grid is offset by half a period across.
        for (int y = phaseY; y < kHeight; y += 24)
            block(sheet, 0, y, kWidth, 1);
        for (int x = phaseX; x < kWidth; x += 24)
            block(sheet, x, 0, 1, kHeight);
        return sheet;
    };
    const GraySheet grid = gridSheet(0, 0);
    const GraySheet shiftedGrid = gridSheet(12, 5);
    // Two drawings that share nothing.
    GraySheet other = test::filledSheet(kWidth, kHeight, 255);
    // Forty 3 by 200 bars, spread by steps of 53 across and 37 down modulo 1200, all stay inside
    // the sheet.
    for (int i = 0; i < 40; ++i)
        block(other, 100 + 53 * i, 200 + (i * 37) % 1200, 3, 200);
    struct Case {
        const char* name;
        const GraySheet* oldSheet;
        const GraySheet* newSheet;
    };
    const GraySheet blank = test::filledSheet(kWidth, kHeight, 255);
    const GraySheet someDrawing = drawing(0, 0);
    const Case cases[] = {{"blank", &blank, &blank},
                          {"blank against a drawing", &someDrawing, &blank},
                          {"periodic", &grid, &shiftedGrid},
                          {"different content", &someDrawing, &other}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const compare::SheetAlignment found = compare::findAlignment(*c.oldSheet, *c.newSheet);
        // An absent confidence also compares below the floor, because std::optional orders nullopt
        // before any value.
        EXPECT_LT(found.confidence, compare::kAlignConfidenceFloor);
        EXPECT_FALSE(found.applied);
        // Composed as it lies.
        const Composed aligned = compose(c.oldSheet->clone(), c.newSheet->clone(), aligning());
        const Composed plain = compose(c.oldSheet->clone(), c.newSheet->clone(), {});
        EXPECT_TRUE(test::sameSheet(aligned.sheet, plain.sheet));
        EXPECT_EQ(aligned.regions, plain.regions);
    }
}

// A strip of a drawing, `width` x `height`, moved by (ox, oy): a frame 12
// pixels in, ticks of three lengths at uneven steps, lettering and circles.
GraySheet strip(int width, int height, int ox, int oy) {
    GraySheet sheet = test::filledSheet(width, height, 255);
    cv::Mat m = matOf(sheet);
    const cv::Point o(ox, oy);
    const cv::Scalar ink(0);
    const int mid = height / 2;
    cv::rectangle(m, cv::Point(12, 12) + o, cv::Point(width - 13, height - 13) + o, ink, 2);
    // Tick steps of 17 + (i * 7) % 23 are uneven, so no shift by a period fits as well as the true
    // one. Tick lengths of 6, 14 and 22 are capped so they stay below the middle.
    for (int x = 40, i = 0; x < width - 40; x += 17 + (i * 7) % 23, ++i)
        cv::line(m, cv::Point(x, height - 14) + o,
                 cv::Point(x, height - 14 - std::min(mid - 14, 6 + 8 * (i % 3))) + o, ink, 1);
    for (int x = 60, i = 0; x + 300 < width; x += 410 + 37 * (i % 4), ++i) {
        cv::putText(m, "SECTION " + std::to_string(i), cv::Point(x, std::min(mid, 50)) + o,
                    cv::FONT_HERSHEY_SIMPLEX, std::min(1.0, height / 200.0), ink, 1);
        // The radius is clamped between 3 and 30 so circles fit inside low strips.
        cv::circle(m, cv::Point(x + 250, mid) + o, std::max(3, std::min(30, mid - 16)), ink, 1);
    }
    return sheet;
}

// Swapping rows and columns turns a wide strip into a tall one. A strip drawn at (-5, -1) becomes
// content moved by (-1, -5), which is why that case expects dx 1 and dy 5.
GraySheet transposed(const GraySheet& sheet) {
    GraySheet out = test::filledSheet(sheet.height(), sheet.width(), 255);
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x)
            out.row(x)[y] = sheet.row(y)[x];
    return out;
}

// Sheets too low (or narrow) for the usual refinement tiles: the shift is
// still found to the pixel where the sheet can show one, and where it
// cannot the sheet is compared as it lies, with no confidence at all.
TEST(Alignment, ThinSheetsAlignToThePixelOrGiveNoConfidence) {
    // The band carries the same marks as the line, on its row 6. The gaps of 20 + (i * 13) % 50
    // are uneven.
    GraySheet line = test::filledSheet(3000, 1, 255);
    GraySheet band = test::filledSheet(3000, 20, 255);
    for (int x = 100, i = 0; x < 2900; x += 20 + (i * 13) % 50, ++i) {
        block(line, x, 0, 8 + i % 5, 1);
        block(band, x, 6, 8 + i % 5, 1);
    }
    struct Case {
        const char* name;
        GraySheet oldSheet, newSheet;
        std::optional<int> dx, dy; // nothing: no confidence
    };
    Case cases[] = {
        {"2400 x 200 by (3, -2)", strip(2400, 200, 0, 0), strip(2400, 200, -3, 2), 3, -2},
        {"4000 x 120 by (-7, 4)", strip(4000, 120, 0, 0), strip(4000, 120, 7, -4), -7, 4},
        {"200 x 2400 by (1, 5)", transposed(strip(2400, 200, 0, 0)),
         transposed(strip(2400, 200, -5, -1)), 1, 5},
        {"3000 x 20 against 3000 x 1", band.clone(), line.clone(), {}, {}},
        {"3000 x 20 against itself", band.clone(), band.clone(), {}, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const compare::SheetAlignment found = compare::findAlignment(c.oldSheet, c.newSheet);
        if (c.dx) {
            EXPECT_EQ(found.dx, *c.dx);
            EXPECT_EQ(found.dy, *c.dy);
            EXPECT_TRUE(found.applied) << found.confidence.value_or(-1);
            const Composed composed = compose(c.oldSheet.clone(), c.newSheet.clone(), aligning());
            EXPECT_TRUE(composed.regions.empty()) << boxes(composed.regions);
        } else {
            // This holds only when confidence is absent, not merely zero.
            EXPECT_FALSE(found.confidence) << *found.confidence;
            EXPECT_FALSE(found.applied);
            const Composed aligned = compose(c.oldSheet.clone(), c.newSheet.clone(), aligning());
            const Composed plain = compose(c.oldSheet.clone(), c.newSheet.clone(), {});
            EXPECT_TRUE(test::sameSheet(aligned.sheet, plain.sheet));
            EXPECT_EQ(aligned.regions, plain.regions);
        }
    }
}

// Positive dx moves content right and positive dy moves it down, and uncovered pixels become 255.
// A shift of 5 on a 3-wide sheet leaves only paper.
TEST(Alignment, ShiftSheetMovesInkAndLeavesPaperBehind) {
    const GraySheet sheet = test::sheetFromRows({{0, 10, 20}, {30, 40, 50}});
    const struct {
        int dx, dy;
        std::vector<std::vector<int>> expected;
    } cases[] = {{0, 0, {{0, 10, 20}, {30, 40, 50}}},
                 {1, 0, {{255, 0, 10}, {255, 30, 40}}},
                 {-1, 1, {{255, 255, 255}, {10, 20, 255}}},
                 {5, 0, {{255, 255, 255}, {255, 255, 255}}}};
    for (const auto& c : cases) {
        GraySheet out;
        compare::shiftSheet(sheet, c.dx, c.dy, out);
        const GraySheet expected = test::sheetFromRows(c.expected);
        // The output keeps the input's size, so memcmp over expected.byteCount() compares like
        // with like.
        ASSERT_EQ(out.width(), 3);
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), expected.byteCount()), 0)
            << c.dx << "," << c.dy;
    }
}

// A one-pixel move lies inside that radius, but a new 30 px line does not.
TEST(InkTolerance, TakesOutWhatLiesWithinItAndKeepsARealChange) {
    // 0.3 mm at 150 dpi: 1.77 pixels.
    ComparisonFilters tolerant;
    // The second field false means millimetres. The MinimumArea test switches it to read square
    // millimetres.
    tolerant.inkTolerance = Measure{0.3, false};
    struct Case {
        const char* name;
        GraySheet newSheet;
        std::size_t regions;
    };
    GraySheet thicker = drawing(0, 0);
    {
        // Every line a pixel thicker to the right and below.
        const GraySheet base = drawing(0, 0);
        // A pixel becomes ink if the base had ink just above it or just to its left, so every line
        // grows one pixel right and down.
        for (int y = 1; y < kHeight; ++y)
            for (int x = 1; x < kWidth; ++x)
                if (base.row(y - 1)[x] == 0 || base.row(y)[x - 1] == 0)
                    thicker.row(y)[x] = 0;
    }
    GraySheet withNewLine = drawing(0, 0);
    // 30 px at 150 dpi is 30 / 150 * 25.4 = 5.08 mm.
    block(withNewLine, 1200, 1400, 30, 1); // 5 mm at 150 dpi
    std::vector<Case> cases;
    cases.push_back({"a pixel thicker", std::move(thicker), 0});
    cases.push_back({"a pixel across", drawing(1, 0), 0});
    cases.push_back({"a pixel down and across", drawing(1, 1), 0});
    cases.push_back({"a new 5 mm line", std::move(withNewLine), 1});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Composed plain = compose(drawing(0, 0), c.newSheet.clone(), {});
        const Composed tolerated = compose(drawing(0, 0), std::move(c.newSheet), tolerant);
        // Without tolerance, every case must show some change. Otherwise a count of 0 below would
        // prove nothing.
        EXPECT_FALSE(plain.regions.empty());
        EXPECT_EQ(tolerated.regions.size(), c.regions) << boxes(tolerated.regions);
    }
    // The tolerated ink keeps its colour: new-only ink stays NEW_COLOR.
    GraySheet moved = drawing(1, 0);
    const Composed tolerated = compose(drawing(0, 0), moved.clone(), tolerant);
    const GraySheet old = drawing(0, 0);
    for (int x = 0; x + 1 < kWidth; ++x)
        if (moved.row(300)[x] == 0 && old.row(300)[x] != 0) {
            EXPECT_EQ(test::pixelAt(tolerated.sheet, x, 300), (std::vector<int>{255, 0, 0}));
            break;
        }
}

TEST(InkTolerance, InPixelsAndZeroTolerateWhatTheyShould) {
    GraySheet moved = drawing(2, 0);
    const struct {
        Measure tolerance;
        bool anyLeft;
    } cases[] = {{{0, false}, true}, {{1, true}, true}, {{2, true}, false}, {{0.4, false}, false}};
    for (const auto& c : cases) {
        ComparisonFilters f;
        f.inkTolerance = c.tolerance;
        const Composed composed = compose(drawing(0, 0), moved.clone(), f);
        EXPECT_EQ(!composed.regions.empty(), c.anyLeft) << compare::measureText(c.tolerance);
    }
}

TEST(InkTolerance, CountsTheDifferencesTheStraightforwardSearchCounts) {
    // The fast tolerance (a least value over the disc, worked out chord by
    // chord) against the search of every disc, byte for byte, over drawings,
    // gray noise, ink at the sheet's edges and across the columns that are
    // worked out together, sheets of two sizes, and radii in pixels and
    // millimetres, whole, fractional and on the edge of a whole one.
    std::mt19937 random(11);
    // Grays are 255 / (levels - 1) times a random step. levels 2 gives 0 or 255, and levels 4
    // gives 0, 85, 170 and 255.
    const auto noise = [&random](int width, int height, int levels) {
        GraySheet sheet = test::filledSheet(width, height, 255);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                sheet.row(y)[x] = static_cast<std::uint8_t>(255 / (levels - 1) *
                                                            static_cast<int>(random() % levels));
        return sheet;
    };
    // Sets `marks` random pixels to `value`. The same pixel can be hit twice.
    const auto sprinkled = [&random](GraySheet sheet, int marks, std::uint8_t value) {
        for (int i = 0; i < marks; ++i)
            sheet.row(static_cast<int>(
                random() % static_cast<unsigned>(
                               sheet.height())))[random() % static_cast<unsigned>(sheet.width())] =
                value;
        return sheet;
    };
    struct Case {
        const char* name;
        std::function<GraySheet()> oldSheet;
        std::function<GraySheet()> newSheet;
    };
    const Case cases[] = {
        {"a drawing moved", [] { return drawing(0, 0, 900, 700); },
         [] {
             return drawing(3, 2, 900, 700);
         }},
        {"gray noise", [&] { return noise(160, 120, 256); },
         [&] {
             return noise(160, 120, 256);
         }},
        {"bilevel noise", [&] { return noise(170, 110, 2); },
         [&] {
             return noise(170, 110, 2);
         }},
        {"black against white with a few marks, across the column tiles and to the edges",
         [] { return test::filledSheet(2100, 12, 0); },
         [&] {
             return sprinkled(test::filledSheet(2100, 12, 255), 6, 0);
         }},
        {"white against sparse ink, on either side",
         [&] { return sprinkled(test::filledSheet(2200, 16, 255), 40, 0); },
         [&] {
             return sprinkled(test::filledSheet(2200, 16, 255), 40, 90);
         }},
        {"an old sheet larger than the new one", [&] { return noise(150, 95, 4); },
         [&] {
             return noise(120, 80, 4);
         }},
        {"a new sheet larger than the old one", [&] { return noise(120, 70, 4); },
         [&] {
             return noise(140, 90, 4);
         }},
        {"one row", [&] { return noise(300, 1, 3); },
         [&] {
             return noise(300, 1, 3);
         }},
        {"one column", [&] { return noise(1, 200, 3); },
         [&] {
             return noise(1, 200, 3);
         }},
    };
    // The radii include just under 3 and exactly 3. sqrt(50) falls on lattice points such as (5,
    // 5) and (1, 7), which tests a disc edge that passes through whole pixels.
    const Measure tolerances[] = {
        {0.4, true},          {1, true},    {1.5, true},
        {2.9999999999, true}, {3, true},    {std::sqrt(50.0), true},
        {7.3, true},          {100, true},  {0.3, false},
        {1, false},           {2.5, false}, {10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraySheet oldSheet = c.oldSheet();
        const GraySheet newSheet = c.newSheet();
        // At 72 dpi the millimetre radii give different pixel radii, for example 0.3 mm becomes
        // 0.85 px.
        for (const double dpi : {150.0, 72.0}) {
            for (const Measure& tolerance : tolerances) {
                SCOPED_TRACE(compare::measureText(tolerance) + " at " + std::to_string(dpi));
                ComparisonFilters f;
                f.inkTolerance = tolerance;
                // This ignored area is 20 by 7 px at (10, 5) and uses sheet field 0, which the
                // IgnoredAreas cases show applies to this page. Both counters must honour it.
                f.ignored.push_back({0, 10, 5, 20, 7, true});
                // Measures are resolved for sheet 0 at this dpi. Both counters get the same
                // SheetFilters.
                const compare::SheetFilters sheet = compare::filtersForSheet(f, 0, dpi);
                GraySheet fast;
                GraySheet reference;
                compare::countedDifferences(oldSheet, newSheet, sheet, fast);
                bench::straightforwardCountedDifferences(oldSheet, newSheet, sheet, reference);
                ASSERT_EQ(fast.width(), reference.width());
                ASSERT_EQ(fast.height(), reference.height());
                // Only `width` bytes of each row are compared, so anything past the width in a
                // row's stride does not count.
                for (int y = 0; y < fast.height(); ++y)
                    ASSERT_EQ(std::memcmp(fast.row(y), reference.row(y),
                                          static_cast<std::size_t>(fast.width())),
                              0)
                        << "row " << y;
            }
        }
    }
}

TEST(MinimumArea, DropsASpeckAndItsHaloAndKeepsABlock) {
    GraySheet newSheet = drawing(0, 0);
    // The 2 x 2 speck is 4 px, below the 10 px minimum. The 20 x 20 block is 400 px and stays.
    block(newSheet, 1500, 1400, 2, 2);
    block(newSheet, 400, 1300, 20, 20);
    ComparisonFilters f;
    f.minArea = Measure{10, true};
    const Composed plain = compose(drawing(0, 0), newSheet.clone(), {});
    const Composed filtered = compose(drawing(0, 0), newSheet.clone(), f);
    ASSERT_EQ(plain.regions.size(), 2u);
    ASSERT_EQ(filtered.regions.size(), 1u);
    EXPECT_EQ(filtered.regions[0].box, (compare::SheetBox{400, 1300, 20, 20}));
    // After the speck is dropped, the block is renumbered 1.
    EXPECT_EQ(filtered.regions[0].number, 1);
    // Beside the speck: the halo is gone, its ink is still new ink.
    EXPECT_EQ(test::pixelAt(plain.sheet, 1504, 1400), (std::vector<int>{255, 250, 0}));
    EXPECT_EQ(test::pixelAt(filtered.sheet, 1504, 1400), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(test::pixelAt(filtered.sheet, 1500, 1400), (std::vector<int>{255, 0, 0}));
    // The block keeps its halo.
    EXPECT_EQ(test::pixelAt(filtered.sheet, 425, 1310), (std::vector<int>{255, 250, 0}));
    // In square millimetres: 20 x 20 pixels at 150 dpi are 11.47 mm2.
    f.minArea = Measure{11.4, false};
    EXPECT_EQ(compose(drawing(0, 0), newSheet.clone(), f).regions.size(), 1u);
    f.minArea = Measure{11.5, false};
    EXPECT_TRUE(compose(drawing(0, 0), newSheet.clone(), f).regions.empty());
}

TEST(IgnoredAreas, TakeOutTheChangesInsideOnly) {
    GraySheet newSheet = drawing(0, 0);
    // The block covers 1500..1539 across and 1400..1439 down.
    block(newSheet, 1500, 1400, 40, 40); // inside the area
    block(newSheet, 400, 1300, 40, 40);  // outside
    const struct {
        const char* name;
        compare::IgnoredArea area;
        std::size_t regions;
    } cases[] = {
        // 1400 px at 150 dpi = 237.07 mm; the area covers 1450-1600 px.
        {"in millimetres", {0, 245.53, 228.6, 25.4, 50.8, false}, 1},
        {"in pixels", {0, 1450, 1350, 150, 150, true}, 1},
        {"for this sheet", {1, 1450, 1350, 150, 150, true}, 1},
        {"for another sheet", {2, 1450, 1350, 150, 150, true}, 2},
        {"over part of it", {0, 1450, 1350, 70, 150, true}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComparisonFilters f;
        f.ignored.push_back(c.area);
        const Composed composed = compose(drawing(0, 0), newSheet.clone(), f);
        ASSERT_EQ(composed.regions.size(), c.regions) << boxes(composed.regions);
        // The outside block at y 1300 comes before the inside one at y 1400 in reading order, so
        // it is region 0 in every case.
        EXPECT_EQ(composed.regions[0].box, (compare::SheetBox{400, 1300, 40, 40}));
        // Ignored ink keeps its colour.
        EXPECT_EQ(test::pixelAt(composed.sheet, 1520, 1420), (std::vector<int>{255, 0, 0}));
    }
}

TEST(ComparisonFilters, AllOffOrNeutralComposeAsThePlainComposition) {
    // The new sheet is moved by (2, 1) and has a block added, so the plain composition has many
    // regions to match.
    GraySheet newSheet = drawing(2, 1);
    block(newSheet, 400, 1300, 20, 20);
    std::vector<ChangeRegion> regions;
    const GraySheet old = drawing(0, 0);
    const ComposedSheet plain =
        compare::image_op_blur(&old, &newSheet, true, kOld, kNew, kBoth, kHighlight, 10, &regions);
    ComparisonFilters neutral;
    neutral.inkTolerance = Measure{0, false};
    neutral.minArea = Measure{0, true};
    // The ignored area names sheet 7, but only one page is composed, so the area never applies.
    neutral.ignored.push_back({7, 0, 0, 100, 100, true});
    for (const ComparisonFilters& f : {ComparisonFilters{}, neutral}) {
        const Composed composed = compose(drawing(0, 0), newSheet.clone(), f);
        std::string why;
        EXPECT_TRUE(test::sameSheet(composed.sheet, plain, &why)) << why;
        EXPECT_EQ(composed.regions, regions);
        // With alignment off, no alignment is reported.
        EXPECT_FALSE(composed.alignment);
    }
}

TEST(ComparisonFilters, TextFormsReadBackAndBadOnesSayWhy) {
    const struct {
        const char* text;
        bool area;
        bool ok;
        // A plain number reads back with mm, since millimetres are the default unit.
        const char* readBack;
    } cases[] = {
        {"0.3", false, true, "0.3mm"},
        {"0.3mm", false, true, "0.3mm"},
        {"2px", false, true, "2px"},
        {"4", false, true, "4mm"},
        {"", false, false, ""},
        {"-1", false, false, ""},
        {"+1", false, false, ""},
        {"1e3", false, false, ""},
        {"abc", false, false, ""},
        {"2 px", false, false, ""},
        {"px", false, false, ""},
        {"10,20,30,40", true, true, "10,20,30,40mm"},
        {"10,20,30,40px", true, true, "10,20,30,40px"},
        {"2:10,20,30.5,40mm", true, true, "2:10,20,30.5,40mm"},
        {"10px,20px,30px,40px", true, false, ""},
        {"10,20,30", true, false, ""},
        {"10,20,30,40,50", true, false, ""},
        {"10,20,0,40", true, false, ""},
        {"0:10,20,30,40", true, false, ""},
        {"x:10,20,30,40", true, false, ""},
        {"10,-20,30,40", true, false, ""},
        // Plain decimals however small or large: an exponent would not read.
        {"0.00001", false, true, "0.00001mm"},
        {"0.0000000001px", false, true, "0.0000000001px"},
        {"1000000000", false, true, "1000000000mm"},
        {"0.30000000000000004", false, true, "0.30000000000000004mm"},
        {"0.00001,0,1000000000,0.5px", true, true, "0.00001,0,1000000000,0.5px"},
        // More than any sheet calls for.
        {"1000000000.5", false, false, ""},
        {"100000000000000000000mm", false, false, ""},
        {"0,0,10,100000000000000000000", true, false, ""},
    };
    // A case passes if the parse succeeds or fails as expected and the read-back text matches. An
    // accepted value must also parse back from its own text to an equal value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        std::string readBack;
        bool ok = false;
        if (c.area) {
            const auto area = compare::parseIgnoredArea(c.text, error);
            ok = area.has_value();
            if (area) {
                readBack = compare::ignoredAreaText(*area);
                EXPECT_EQ(compare::parseIgnoredArea(readBack, error), area);
            }
        } else {
            const auto measure = compare::parseMeasure(c.text, error);
            ok = measure.has_value();
            if (measure) {
                readBack = compare::measureText(*measure);
                EXPECT_EQ(compare::parseMeasure(readBack, error), measure);
            }
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(readBack, c.readBack);
        // An error message is written exactly when parsing fails.
        EXPECT_EQ(error.empty(), c.ok);
        if (!c.ok) {
            // Every error quotes the input text as given.
            EXPECT_NE(error.find('"' + std::string(c.text) + '"'), std::string::npos) << error;
        }
    }
}
