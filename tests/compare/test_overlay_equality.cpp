// The fast composition against the reference one (also the benchmarks'
// yardstick): byte for byte on drawings, noise, gray values, odd sizes and
// differences next to every place where the fast path splits its work; and
// made in pieces of rows, or into a reused buffer, the same again.

#include "compare/overlay.h"
#include "support/reference_overlay.h"
#include "support/test_images.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <string>

using namespace tessaline;
using compare::ComposedSheet;
using compare::GraySheet;
using compare::image_op_blur;
using compare::Rgba;

namespace {

const Rgba kOld{0, 0, 255, 255}, kNew{255, 0, 0, 255}, kBoth{0, 0, 0, 255},
    kHighlight{255, 250, 0, 255}, kWhite{255, 255, 255, 255};

struct Colours {
    const char* name;
    Rgba oldColor, newColor, bothColor, highlightColor;
};

const Rgba kHalfGreen{17, 200, 90, 128};

// The composition of these colours, or of the default ones, with or without
// the halo.
compare::Composition compositionOf(const Colours& c, bool highlight) {
    return {c.oldColor, c.newColor, c.bothColor, c.highlightColor, highlight, 10};
}
compare::Composition compositionOf(bool highlight) {
    return compositionOf({"comb", kOld, kNew, kBoth, kHighlight}, highlight);
}

// The three display modes as the comparison run passes them, the two that
// show new ink with a colour whose alpha mixes it into what lies beneath,
// and colours that all mix.
const Colours kColourSets[] = {
    {"comb", kOld, kNew, kBoth, kHighlight},
    {"old", kOld, kWhite, kBoth, kHighlight},
    {"new", kWhite, kNew, kBoth, kHighlight},
    {"comb, half-transparent new", kOld, kHalfGreen, kBoth, kHighlight},
    {"new, half-transparent", kWhite, kHalfGreen, kBoth, kHighlight},
    {"translucent", kHalfGreen, {255, 0, 0, 0}, {40, 40, 40, 200}, {0, 250, 255, 90}},
};

void box(GraySheet& s, int x0, int y0, int x1, int y1, std::uint8_t value) {
    for (int y = std::max(0, y0); y < std::min(s.height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(s.width(), x1); ++x)
            s.row(y)[x] = value;
}

// Lines and text-like blocks on paper; with `grayEdges` every block has a
// one-pixel rim of a middle gray, as anti-aliased rendering gives.
GraySheet drawing(int w, int h, unsigned seed, bool grayEdges = false) {
    GraySheet s = test::filledSheet(w, h, 255);
    std::mt19937 random(seed);
    box(s, 2, 2, w - 2, 3, 0);
    box(s, 2, 2, 3, h - 2, 0);
    for (int i = 0; i < w * h / 400; ++i) {
        const int x = static_cast<int>(random() % static_cast<unsigned>(w));
        const int y = static_cast<int>(random() % static_cast<unsigned>(h));
        const int bw = 2 + static_cast<int>(random() % 12), bh = 2 + static_cast<int>(random() % 6);
        if (grayEdges)
            box(s, x - 1, y - 1, x + bw + 1, y + bh + 1, static_cast<std::uint8_t>(random() % 256));
        box(s, x, y, x + bw, y + bh, 0);
    }
    return s;
}

GraySheet noise(int w, int h, unsigned seed, int inkPercent, bool pure) {
    GraySheet s(w, h);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool ink = static_cast<int>(random() % 100) < inkPercent;
            s.row(y)[x] = !ink ? 255 : pure ? 0 : static_cast<std::uint8_t>(random() % 256);
        }
    return s;
}

// `from` with `changes` blocks of ink added or erased at random places.
GraySheet revised(const GraySheet& from, unsigned seed, int changes) {
    GraySheet s = from.clone();
    std::mt19937 random(seed);
    for (int i = 0; i < changes; ++i) {
        const int x = static_cast<int>(random() % static_cast<unsigned>(s.width()));
        const int y = static_cast<int>(random() % static_cast<unsigned>(s.height()));
        box(s, x, y, x + 1 + static_cast<int>(random() % 20),
            y + 1 + static_cast<int>(random() % 8), random() % 2 ? 0 : 255);
    }
    return s;
}

// The composition made in pieces of uneven heights, as the result writer asks
// for rows, and made into a buffer that held a larger sheet of other pixels.
void expectSameInPiecesAndInAReusedBuffer(const ComposedSheet& fast, const GraySheet* oldSheet,
                                          const GraySheet* newSheet, bool highlight,
                                          const Colours& c) {
    const compare::SheetComposition composition(oldSheet, newSheet, compositionOf(c, highlight));
    ASSERT_EQ(composition.width(), fast.width());
    ASSERT_EQ(composition.height(), fast.height());
    ComposedSheet pieces(fast.width(), fast.height());
    for (int y = 0, rows = 1; y < fast.height(); y += rows, rows = rows % 13 + 6)
        composition.composeRows(y, std::min(fast.height(), y + rows), pieces.row(y));
    std::string why;
    EXPECT_TRUE(test::sameSheet(fast, pieces, &why)) << "in pieces: " << why;

    ComposedSheet reused(fast.width() + 7, fast.height() + 5);
    std::fill(reused.data(), reused.data() + reused.byteCount(), std::uint8_t{0x5a});
    image_op_blur(oldSheet, newSheet, highlight, c.oldColor, c.newColor, c.bothColor,
                  c.highlightColor, 10, reused);
    EXPECT_TRUE(test::sameSheet(fast, reused, &why)) << "into a reused buffer: " << why;
}

// Fast and the reference for every colour set, highlight off and on, both
// sheets and each sheet alone.
void expectSameAsReferences(const GraySheet& o, const GraySheet& n) {
    for (const Colours& c : kColourSets) {
        for (bool highlight : {false, true}) {
            for (int sides = 0; sides < 3; ++sides) {
                const GraySheet* oldSheet = sides == 2 ? nullptr : &o;
                const GraySheet* newSheet = sides == 1 ? nullptr : &n;
                SCOPED_TRACE(std::string(c.name) + (highlight ? ", highlight" : ", no highlight") +
                             (sides == 0   ? ", both sheets"
                              : sides == 1 ? ", old alone"
                                           : ", new alone"));
                const ComposedSheet fast =
                    image_op_blur(oldSheet, newSheet, highlight, c.oldColor, c.newColor,
                                  c.bothColor, c.highlightColor, 10);
                std::string why;
                EXPECT_TRUE(test::sameSheet(
                    fast,
                    test::referenceOverlay(oldSheet, newSheet, highlight, c.oldColor, c.newColor,
                                           c.bothColor, c.highlightColor, 10),
                    &why))
                    << why;
                expectSameInPiecesAndInAReusedBuffer(fast, oldSheet, newSheet, highlight, c);
            }
        }
    }
}

TEST(OverlayEquality, MatchesTheReferenceByteForByte) {
    struct Case {
        const char* name;
        std::function<std::pair<GraySheet, GraySheet>()> make;
    };
    const std::vector<Case> cases = {
        {"identical drawings",
         [] {
             GraySheet o = drawing(203, 171, 1);
             return std::pair{o.clone(), std::move(o)};
         }},
        {"sparse revisions",
         [] {
             GraySheet o = drawing(203, 171, 2);
             GraySheet n = revised(o, 3, 4);
             return std::pair{std::move(o), std::move(n)};
         }},
        {"sparse pure noise",
         [] {
             return std::pair{noise(131, 77, 21, 1, true), noise(131, 77, 22, 1, true)};
         }},
        {"dense pure noise",
         [] {
             return std::pair{noise(96, 80, 4, 60, true), noise(96, 80, 5, 60, true)};
         }},
        {"gray noise",
         [] {
             return std::pair{noise(90, 70, 6, 50, false), noise(90, 70, 7, 50, false)};
         }},
        {"anti-aliased revisions",
         [] {
             GraySheet o = drawing(150, 140, 8, true);
             GraySheet n = revised(o, 9, 6);
             return std::pair{std::move(o), std::move(n)};
         }},
        {"differences at edges and corners",
         [] {
             GraySheet o = drawing(130, 100, 10);
             GraySheet n = o.clone();
             box(n, 0, 0, 3, 3, 0);
             box(n, 127, 0, 130, 2, 0);
             box(n, 0, 98, 1, 100, 0);
             box(n, 125, 95, 130, 100, 128);
             box(n, 60, 0, 70, 1, 0);
             box(n, 129, 40, 130, 60, 0);
             return std::pair{std::move(o), std::move(n)};
         }},
        {"large solid difference",
         [] {
             GraySheet o = drawing(160, 150, 11);
             GraySheet n = o.clone();
             box(n, 20, 10, 140, 140, 0);
             return std::pair{std::move(o), std::move(n)};
         }},
        {"different sizes",
         [] {
             return std::pair{drawing(203, 150, 12), revised(drawing(180, 171, 12), 13, 3)};
         }},
        {"narrow sheets of different sizes",
         [] {
             return std::pair{noise(3, 151, 23, 30, false), noise(5, 149, 24, 30, false)};
         }},
        {"one column",
         [] {
             return std::pair{noise(1, 150, 14, 5, true), noise(1, 150, 15, 5, true)};
         }},
        {"one row",
         [] {
             return std::pair{noise(150, 1, 16, 5, false), noise(150, 1, 17, 5, false)};
         }},
        {"single pixel",
         [] {
             return std::pair{test::filledSheet(1, 1, 0), test::filledSheet(1, 1, 255)};
         }},
        {"sizes just past whole cells and bands",
         [] {
             GraySheet o = drawing(97, 129, 18);
             GraySheet n = revised(o, 19, 3);
             return std::pair{std::move(o), std::move(n)};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [o, n] = c.make();
        expectSameAsReferences(o, n);
    }
}

// Rows said to repeat the rows above compose to the same bytes; rows of
// vertical lines far from the difference are said to, rows within the halo's
// reach of it are not.
TEST(OverlayEquality, RowsSaidToRepeatTheRowsAboveComposeAlike) {
    GraySheet o = test::filledSheet(120, 200, 255);
    for (int x = 5; x < 120; x += 17)
        box(o, x, 0, x + 2, 200, 0);
    GraySheet n = o.clone();
    box(n, 40, 100, 50, 104, 0);
    for (bool highlight : {false, true}) {
        const compare::SheetComposition composition(&o, &n, compositionOf(highlight));
        ComposedSheet composed(o.width(), o.height());
        composition.composeRows(0, o.height(), composed.row(0));
        const std::size_t stride = composed.stride();
        for (int period : {1, 6, 16}) {
            for (int y = period; y + period <= o.height(); ++y) {
                if (!composition.repeatsRowsAbove(y, y + period))
                    continue;
                EXPECT_EQ(std::memcmp(composed.row(y), composed.row(y - period),
                                      stride * static_cast<std::size_t>(period)),
                          0)
                    << "rows " << y << " to " << y + period;
            }
            EXPECT_TRUE(composition.repeatsRowsAbove(20, 20 + period));
            EXPECT_TRUE(composition.repeatsRowsAbove(180, 180 + period));
            EXPECT_FALSE(composition.repeatsRowsAbove(100, 100 + period));
        }
        // Within the halo's reach (27 pixels) of the difference only when it
        // is on.
        EXPECT_EQ(composition.repeatsRowsAbove(120, 126), !highlight);
    }
}

// `sheet` stored as a reader with a row map stores it: each run of equal
// rows once, in order.
std::pair<GraySheet, compare::RowMap> storedOnce(const GraySheet& sheet) {
    GraySheet stored(sheet.width(), sheet.height());
    compare::RowMap map;
    for (int y = 0; y < sheet.height(); ++y) {
        const bool repeats =
            y > 0 && std::memcmp(sheet.row(y), sheet.row(y - 1), sheet.stride()) == 0;
        map.push_back(y == 0 ? 0 : map.back() + (repeats ? 0 : 1));
        std::memcpy(stored.row(map.back()), sheet.row(y), sheet.stride());
    }
    return {std::move(stored), std::move(map)};
}

// Sheets stored with each run of equal rows once compose to the bytes and the
// regions of the same sheets stored plainly, and the rows that the maps alone
// say repeat compose alike. The buffers' unused rows hold ink, so that a row
// read from the wrong place shows.
TEST(OverlayEquality, SheetsStoredThroughRowMapsComposeAsStoredPlainly) {
    GraySheet o = test::filledSheet(150, 260, 255);
    for (int x = 5; x < 150; x += 17)
        box(o, x, 0, x + 2, 260, 0);
    box(o, 0, 60, 150, 61, 0);
    GraySheet n = o.clone();
    box(n, 40, 100, 50, 104, 0);
    box(n, 90, 200, 140, 201, 0);
    auto [oldStored, oldMap] = storedOnce(o);
    auto [newStored, newMap] = storedOnce(n);
    ASSERT_LT(oldMap.back(), 20);
    box(oldStored, 0, oldMap.back() + 1, 150, 260, 0);
    box(newStored, 0, newMap.back() + 1, 150, 260, 0);
    for (bool highlight : {false, true}) {
        SCOPED_TRACE(highlight ? "highlight" : "no highlight");
        const compare::SheetComposition plain(&o, &n, compositionOf(highlight), true);
        const compare::SheetComposition mapped(&oldStored, &newStored, compositionOf(highlight),
                                               true, nullptr, &oldMap, &newMap);
        ComposedSheet expected(o.width(), o.height());
        ComposedSheet composed(o.width(), o.height());
        plain.composeRows(0, o.height(), expected.row(0));
        mapped.composeRows(0, o.height(), composed.row(0));
        ASSERT_EQ(std::memcmp(composed.data(), expected.data(), expected.byteCount()), 0);
        EXPECT_EQ(mapped.regions(), plain.regions());
        // Where nothing repeats at the strip's period but not row by row,
        // the maps find every repeat that comparing the rows finds.
        for (int y = 6; y + 6 <= o.height(); ++y) {
            const bool repeats = mapped.repeatsRowsAbove(y, y + 6);
            EXPECT_EQ(repeats, plain.repeatsRowsAbove(y, y + 6)) << "rows " << y << " to " << y + 6;
            if (repeats) {
                EXPECT_EQ(std::memcmp(expected.row(y), expected.row(y - 6), 6 * expected.stride()),
                          0)
                    << "rows " << y << " to " << y + 6;
            }
        }
    }
    // A map of another sheet would read the wrong rows.
    compare::RowMap shortMap(oldMap.begin(), oldMap.end() - 1);
    EXPECT_THROW(compare::SheetComposition(&oldStored, &newStored, compositionOf(true), false,
                                           nullptr, &shortMap, &newMap),
                 std::invalid_argument);
}

// A block of new ink moved across every row and every column of a drawing,
// so that some position puts it just inside and just outside the blur's reach
// of each seam where the fast path splits rows and columns, and of each edge.
TEST(OverlayEquality, HaloIsExactWhereverADifferenceLies) {
    const GraySheet o = drawing(150, 140, 20);
    auto check = [&](int x, int y) {
        GraySheet n = o.clone();
        box(n, x, y, x + 10, y + 10, 0);
        std::string why;
        EXPECT_TRUE(test::sameSheet(
            image_op_blur(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10),
            test::referenceOverlay(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10), &why))
            << "block at (" << x << ", " << y << "): " << why;
    };
    for (int y = -9; y < o.height(); ++y)
        check(61, y);
    for (int x = -9; x < o.width(); ++x)
        check(x, 61);
}

} // namespace
