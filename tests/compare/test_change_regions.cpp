// Change regions come out of the composition's banded, sparse pass; they must
// be exactly the 8-connected areas of (difference or halo) that a plain flood
// fill over whole sheets finds, numbered in reading order.

#include "compare/change_regions.h"
#include "compare/overlay.h"
#include "support/reference_overlay.h"
#include "support/test_images.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace tessaline;
using compare::ChangeRegion;
using compare::GraySheet;
using compare::SheetBox;

namespace {

// Old-only ink is drawn blue, new-only red, shared black, and the halo yellow. The same kSigma
// reaches both the composition and test::referenceHalo, so both sides spread each difference the
// same distance.
constexpr compare::Rgba kOld{0, 0, 255, 255}, kNew{255, 0, 0, 255}, kBoth{0, 0, 0, 255},
    kHighlight{255, 250, 0, 255};
constexpr int kSigma = 10;

// Only the regions written through the last argument are used; the composed sheet that
// image_op_blur returns is thrown away. Passing highlight = false checks that the regions do not
// depend on whether the halo is painted.
std::vector<ChangeRegion> regionsOf(const GraySheet& oldSheet, const GraySheet& newSheet,
                                    bool highlight = true) {
    std::vector<ChangeRegion> regions;
    compare::image_op_blur(&oldSheet, &newSheet, highlight, kOld, kNew, kBoth, kHighlight, kSigma,
                           &regions);
    return regions;
}

// Fills a w by h rectangle with `value`, which defaults to 0 (black ink). Nothing is clipped, so
// callers must keep the box inside the sheet.
void paint(GraySheet& sheet, int x, int y, int w, int h, std::uint8_t value = 0) {
    for (int row = y; row < y + h; ++row)
        std::fill(sheet.row(row) + x, sheet.row(row) + x + w, value);
}

// The plain way: threshold the whole-sheet blur of the difference, add every
// differing pixel, flood-fill 8-connected areas, keep those with a difference.
std::vector<ChangeRegion> referenceRegions(const GraySheet& o, const GraySheet& n) {
    const int w = o.width(), h = o.height();
    // XOR is nonzero exactly where the two sheets differ, so this marks every differing pixel for
    // the halo and for `changed`.
    GraySheet difference(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            difference.row(y)[x] = o.row(y)[x] ^ n.row(y)[x];
    const GraySheet halo = test::referenceHalo(difference, kSigma);
    // Holds one label per pixel in row-major order, with 0 meaning not yet reached. The size_t
    // cast keeps w * h from overflowing int.
    std::vector<int> label(static_cast<std::size_t>(w) * h, 0);
    // A pixel belongs to an area if it differs itself or if the halo of a nearby difference covers
    // it.
    auto changed = [&](int x, int y) {
        return difference.row(y)[x] != 0 || halo.row(y)[x] != 0;
    };
    std::vector<ChangeRegion> regions;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!changed(x, y) || label[static_cast<std::size_t>(y) * w + x])
                continue;
            // Areas that hold no difference are never pushed, so the next area can reuse their id.
            // That does no harm, because a label is only tested against 0.
            const int id = static_cast<int>(regions.size()) + 1;
            // The box starts inverted, so the first differing pixel sets all four edges. If the
            // area has no difference at all, x1 stays at -1.
            int x0 = w, y0 = h, x1 = -1, y1 = -1;
            ChangeRegion region;
            // The fill uses an explicit stack, not recursion, because one area can cover most of a
            // 700 x 530 sheet. The order in which pixels are visited does not change the box or
            // the counts.
            std::vector<std::pair<int, int>> stack{{x, y}};
            label[static_cast<std::size_t>(y) * w + x] = id;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                const int a = o.row(py)[px], b = n.row(py)[px];
                // Halo-only pixels join the area and carry the fill onward, but they add nothing
                // to the box or the counts.
                if (a != b) {
                    x0 = std::min(x0, px), y0 = std::min(y0, py);
                    x1 = std::max(x1, px), y1 = std::max(y1, py);
                    // A darker old pixel counts as old-only ink. For example, old 0 against new
                    // 255 gives a < b, which matches the "one block removed" case expecting 60 old
                    // and 0 new.
                    ++(a < b ? region.oldOnly : region.newOnly);
                }
                // The loop visits all nine cells, the pixel itself included. The pixel is already
                // labelled, so it is skipped.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int qx = px + dx, qy = py + dy;
                        if (qx < 0 || qy < 0 || qx >= w || qy >= h || !changed(qx, qy))
                            continue;
                        int& l = label[static_cast<std::size_t>(qy) * w + qx];
                        if (!l) {
                            l = id;
                            stack.emplace_back(qx, qy);
                        }
                    }
            }
            // The box is worked out before the check below, so its value only matters when the
            // area held a difference.
            region.box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
            // Areas made only of halo are not regions.
            if (x1 >= 0)
                regions.push_back(region);
        }
    // Numbers come from the same compare::numberInReadingOrder call, so this reference checks the
    // areas, boxes and counts, not the numbering rule.
    compare::numberInReadingOrder(regions);
    return regions;
}

// Writes one line per region with its number, box and counts. Comparing these strings makes a
// failing test print both whole lists.
std::string describe(const std::vector<ChangeRegion>& regions) {
    std::string s;
    for (const ChangeRegion& r : regions)
        s += "#" + std::to_string(r.number) + " [" + std::to_string(r.box.x) + "," +
             std::to_string(r.box.y) + " " + std::to_string(r.box.width) + "x" +
             std::to_string(r.box.height) + "] old " + std::to_string(r.oldOnly) + " new " +
             std::to_string(r.newOnly) + "\n";
    return s;
}

} // namespace

// For example, "two changes closer than twice the halo's reach" puts blocks at x 20..24 and
// 45..49, with a 20 px gap between them. They come out as one region at x 20 with width 30 and 25
// pixels each way. In the reading-order case, the tall block at y 30 and the small one at y 50
// share a row, so the one further left (x 20) comes first.
TEST(ChangeRegions, GroupDifferencesAsTheirHaloJoinsThem) {
    struct Case {
        const char* name;
        std::vector<std::pair<SheetBox, bool>> edits; // box, ink added (else removed)
        std::vector<ChangeRegion> expected;
    };
    // Old ink is a black 4 px frame line along the top; "removed" edits erase
    // from a sheet where the old one had ink there.
    const Case cases[] = {
        {"identical sheets", {}, {}},
        {"one block added", {{{100, 50, 10, 6}, true}}, {{1, {100, 50, 10, 6}, 0, 60}}},
        {"one block removed", {{{100, 50, 10, 6}, false}}, {{1, {100, 50, 10, 6}, 60, 0}}},
        {"a lone pixel, which the halo does not reach beyond",
         {{{7, 9, 1, 1}, true}},
         {{1, {7, 9, 1, 1}, 0, 1}}},
        {"two far changes",
         {{{20, 20, 5, 5}, true}, {{200, 150, 5, 5}, false}},
         {{1, {20, 20, 5, 5}, 0, 25}, {2, {200, 150, 5, 5}, 25, 0}}},
        {"two changes closer than twice the halo's reach are one",
         {{{20, 20, 5, 5}, true}, {{45, 20, 5, 5}, false}},
         {{1, {20, 20, 30, 5}, 25, 25}}},
        {"reading order: a row by left edge, then the next row",
         {{{200, 30, 4, 40}, true}, {{20, 50, 4, 4}, true}, {{120, 150, 4, 4}, true}},
         {{1, {20, 50, 4, 4}, 0, 16}, {2, {200, 30, 4, 40}, 0, 160}, {3, {120, 150, 4, 4}, 0, 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sheets start as white 300 x 220. An added edit inks the new sheet and a removed
        // edit inks the old one.
        GraySheet oldSheet = test::filledSheet(300, 220, 255);
        GraySheet newSheet = test::filledSheet(300, 220, 255);
        for (const auto& [box, added] : c.edits)
            paint(added ? newSheet : oldSheet, box.x, box.y, box.width, box.height);
        EXPECT_EQ(describe(regionsOf(oldSheet, newSheet)), describe(c.expected));
        // The halo is part of the regions whether or not it is painted.
        EXPECT_EQ(describe(regionsOf(oldSheet, newSheet, false)), describe(c.expected));
    }
}

TEST(ChangeRegions, AreWhatAPlainFloodFillOfTheWholeSheetFinds) {
    // Scattered marks of every gray, at random, over a sheet several bands
    // high and wide enough for many cells: regions cross band and cell edges.
    std::mt19937 random(7);
    // The seed is fixed, so every run paints the same marks at each of three densities.
    for (const int marks : {3, 40, 400}) {
        SCOPED_TRACE(marks);
        GraySheet oldSheet = test::filledSheet(700, 530, 255);
        GraySheet newSheet = test::filledSheet(700, 530, 255);
        for (int i = 0; i < marks; ++i) {
            // Marks are 1 to 12 px on a side. Taking the position modulo (700 - w) and (530 - h)
            // keeps each mark inside the sheet.
            const int w = 1 + static_cast<int>(random() % 12),
                      h = 1 + static_cast<int>(random() % 12);
            const int x = static_cast<int>(random() % (700 - w)),
                      y = static_cast<int>(random() % (530 - h));
            // Each mark goes onto one sheet at random, with a gray from 0 to 254, so it never
            // matches the white paper.
            paint(random() % 2 ? oldSheet : newSheet, x, y, w, h,
                  static_cast<std::uint8_t>(random() % 255));
        }
        EXPECT_EQ(describe(regionsOf(oldSheet, newSheet)),
                  describe(referenceRegions(oldSheet, newSheet)));
    }
}

TEST(ChangeRegions, NoneWhenASheetIsMissingAndTheComposedPixelsAreUnchanged) {
    GraySheet oldSheet = test::filledSheet(120, 90, 255);
    GraySheet newSheet = test::filledSheet(120, 90, 255);
    paint(newSheet, 30, 30, 8, 8);
    // The list is filled with a dummy region first, to show that a missing old sheet clears it
    // rather than leaving it as it was.
    std::vector<ChangeRegion> regions{{1, {}, 1, 1}};
    compare::image_op_blur(nullptr, &newSheet, true, kOld, kNew, kBoth, kHighlight, kSigma,
                           &regions);
    EXPECT_TRUE(regions.empty());
    // The composed pixels must be the same whether or not regions are collected, with the halo
    // painted or not.
    for (const bool highlight : {true, false}) {
        const auto with = compare::image_op_blur(&oldSheet, &newSheet, highlight, kOld, kNew, kBoth,
                                                 kHighlight, kSigma, &regions);
        const auto without = compare::image_op_blur(&oldSheet, &newSheet, highlight, kOld, kNew,
                                                    kBoth, kHighlight, kSigma);
        std::string why;
        EXPECT_TRUE(test::sameSheet(with, without, &why)) << why;
    }
}

namespace {

// A grid of changed pixels as the composition sees it: 0 unchanged, 1 halo
// alone, 2 old darker, 3 new darker.
using Grid = std::vector<std::vector<int>>;

// Turns each maximal horizontal stretch of nonzero cells into one ChangedRun. For example, row
// {0,1,2,3,0} gives a run ending at x1 = 4, with difference span 2..4, one old and one new.
std::vector<compare::ChangedRun> runsOf(const Grid& grid) {
    std::vector<compare::ChangedRun> runs;
    for (int y = 0; y < static_cast<int>(grid.size()); ++y) {
        const std::vector<int>& row = grid[static_cast<std::size_t>(y)];
        for (int x = 0; x < static_cast<int>(row.size());) {
            if (!row[static_cast<std::size_t>(x)]) {
                ++x;
                continue;
            }
            // diffX0 == diffX1 means the run has no difference yet. The first difference sets
            // diffX0, and diffX1 always ends up one past the last difference.
            compare::ChangedRun run{y, x, x, 0, 0, 0, 0};
            for (; x < static_cast<int>(row.size()) && row[static_cast<std::size_t>(x)]; ++x) {
                const int v = row[static_cast<std::size_t>(x)];
                // Halo cells (value 1) lengthen the run but not its difference span or counts.
                if (v < 2)
                    continue;
                if (run.diffX0 == run.diffX1)
                    run.diffX0 = x;
                run.diffX1 = x + 1;
                ++(v == 2 ? run.oldOnly : run.newOnly);
            }
            run.x1 = x;
            runs.push_back(run);
        }
    }
    return runs;
}

// Holds what the collector reports: the listed regions, the totals of those left out by
// mostListed, and the spans of those dropped for area.
struct Found {
    std::vector<ChangeRegion> regions;
    compare::UnlistedRegions unlisted;
    std::vector<compare::DifferenceSpan> dropped;
};

// The plain way: flood fill of the grid; regions with a difference, of at
// least `minArea`, the `mostListed` largest (of equal ones the higher, then
// the one further left), numbered in reading order.
Found referenceFound(const Grid& grid, double minArea, std::size_t mostListed) {
    // Reading grid[0] needs at least one row. The trials always make h >= 1.
    const int h = static_cast<int>(grid.size()), w = static_cast<int>(grid[0].size());
    std::vector<int> label(static_cast<std::size_t>(w) * h, 0);
    Found found;
    std::vector<ChangeRegion> all;
    auto at = [&](int x, int y) {
        return grid[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    };
    // Here the id goes up for every area, difference or not. As in referenceRegions, only nonzero
    // matters.
    int id = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!at(x, y) || label[static_cast<std::size_t>(y) * w + x])
                continue;
            ++id;
            ChangeRegion region;
            int x0 = w, y0 = h, x1 = -1, y1 = -1;
            // Each differing pixel is saved as a one-pixel span, so a dropped area can be compared
            // pixel by pixel with the collector's spans.
            std::vector<compare::DifferenceSpan> spans;
            std::vector<std::pair<int, int>> stack{{x, y}};
            label[static_cast<std::size_t>(y) * w + x] = id;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                if (at(px, py) >= 2) {
                    x0 = std::min(x0, px), y0 = std::min(y0, py);
                    x1 = std::max(x1, px), y1 = std::max(y1, py);
                    ++(at(px, py) == 2 ? region.oldOnly : region.newOnly);
                    spans.push_back({py, px, px + 1});
                }
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int qx = px + dx, qy = py + dy;
                        if (qx < 0 || qy < 0 || qx >= w || qy >= h || !at(qx, qy))
                            continue;
                        int& l = label[static_cast<std::size_t>(qy) * w + qx];
                        if (!l) {
                            l = id;
                            stack.emplace_back(qx, qy);
                        }
                    }
            }
            // An area with no difference is neither kept nor dropped, so its halo cells are not
            // reported anywhere.
            if (x1 < 0)
                continue;
            region.box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
            // The area is the count of differing pixels. With minArea 0 nothing is dropped, and
            // with minArea 3 an area of 2 differing pixels goes to `dropped`.
            if (static_cast<double>(region.oldOnly + region.newOnly) < minArea) {
                found.dropped.insert(found.dropped.end(), spans.begin(), spans.end());
                continue;
            }
            all.push_back(region);
        }
    // Sorts largest first, breaking ties by the higher top and then the further-left box, which
    // decides which areas fill the mostListed places.
    std::stable_sort(all.begin(), all.end(), [](const ChangeRegion& a, const ChangeRegion& b) {
        const auto sa = a.oldOnly + a.newOnly, sb = b.oldOnly + b.newOnly;
        if (sa != sb)
            return sa > sb;
        return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x < b.box.x;
    });
    // For example, with mostListed 1 and areas of 5, 3 and 3 pixels, the 5 is listed. The unlisted
    // count becomes 2, and their old and new totals add up.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i < mostListed) {
            found.regions.push_back(all[i]);
            continue;
        }
        ++found.unlisted.count;
        found.unlisted.oldOnly += all[i].oldOnly;
        found.unlisted.newOnly += all[i].newOnly;
    }
    // Numbering comes after the cut, so listed regions are numbered 1..n in reading order, with no
    // gaps for unlisted ones.
    compare::numberInReadingOrder(found.regions);
    return found;
}

// Every differing pixel of the spans, one a span, in order.
std::vector<compare::DifferenceSpan> pixelsOf(const Grid& grid,
                                              std::vector<compare::DifferenceSpan> spans) {
    // Splitting spans into single pixels and sorting them makes two lists equal whenever they
    // cover the same differing pixels, however the spans were cut.
    std::vector<compare::DifferenceSpan> pixels;
    for (const compare::DifferenceSpan& span : spans)
        for (int x = span.x0; x < span.x1; ++x)
            if (grid[static_cast<std::size_t>(span.y)][static_cast<std::size_t>(x)] >= 2)
                pixels.push_back({span.y, x, x + 1});
    std::sort(pixels.begin(), pixels.end(),
              [](const auto& a, const auto& b) { return a.y != b.y ? a.y < b.y : a.x0 < b.x0; });
    return pixels;
}

// The grid cut into bands at `cuts` (rows), found band by band and given to
// the collector in `order`.
Found foundInBands(const Grid& grid, const compare::RegionRules& rules, std::vector<int> cuts,
                   std::mt19937& random) {
    // runsOf walks rows top-down, so runs are ordered by y. The two find_if calls rely on that to
    // bound each band's runs as one slice.
    const std::vector<compare::ChangedRun> runs = runsOf(grid);
    // Adding 0 and the grid height makes the bands cover every row exactly once.
    cuts.insert(cuts.begin(), 0);
    cuts.push_back(static_cast<int>(grid.size()));
    std::vector<compare::RegionBand> bands;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int y0 = cuts[i], y1 = cuts[i + 1];
        // Two equal cuts would make an empty band, which is skipped.
        if (y0 == y1)
            continue;
        auto first =
            std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.y >= y0; });
        auto last =
            std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.y >= y1; });
        bands.push_back(compare::findBandRegions(y0, y1, runs.data() + (first - runs.begin()),
                                                 static_cast<std::size_t>(last - first), rules));
    }
    // Bands reach the collector in random order, so it must join areas across bands however they
    // arrive.
    std::shuffle(bands.begin(), bands.end(), random);
    compare::ChangeRegionCollector collector(rules);
    for (compare::RegionBand& band : bands)
        collector.add(std::move(band));
    Found found;
    // finish() is called before unlisted() and dropped() are read.
    found.regions = collector.finish();
    found.unlisted = collector.unlisted();
    found.dropped = collector.dropped();
    return found;
}

} // namespace

TEST(ChangeRegions, FoundInBandsOfAnyCutAndOrderAreWhatAFloodFillOfTheWholeFinds) {
    // Random changed pixels, and worms that run down through many bands and
    // join others, on grids cut into bands at random rows (into single rows
    // too), given to the collector in random order: the regions, the count
    // of those not listed and the differing pixels of those dropped for
    // their area are the whole grid's.
    std::mt19937 random(5);
    for (int trial = 0; trial < 60; ++trial) {
        // Grids are 5 to 44 wide and 1 to 50 high, so one-row grids are included.
        const int w = 5 + static_cast<int>(random() % 40), h = 1 + static_cast<int>(random() % 50);
        Grid grid(static_cast<std::size_t>(h), std::vector<int>(static_cast<std::size_t>(w), 0));
        // About density tenths of the cells change, each becoming halo (1), old darker (2) or new
        // darker (3).
        const int density = 1 + static_cast<int>(random() % 5);
        for (auto& row : grid)
            for (int& v : row)
                if (static_cast<int>(random() % 10) < density)
                    v = 1 + static_cast<int>(random() % 3);
        // Each worm starts in a random column and steps at most one column per row, clamped to the
        // grid. It crosses every row, so areas must be joined across every cut.
        for (int worm = 0; worm < 3; ++worm) {
            int x = static_cast<int>(random() % static_cast<unsigned>(w));
            for (auto& row : grid) {
                x = std::clamp(x + static_cast<int>(random() % 3) - 1, 0, w - 1);
                row[static_cast<std::size_t>(x)] = 1 + static_cast<int>(random() % 3);
            }
        }
        compare::RegionRules rules;
        // minArea runs from 0 to 3 and mostListed from 1 to 12. keepDropped is set so the
        // collector reports dropped spans to compare.
        rules.minArea = static_cast<double>(random() % 4);
        rules.keepDropped = true;
        rules.mostListed = 1 + random() % 12;
        const Found expected = referenceFound(grid, rules.minArea, rules.mostListed);
        std::vector<int> cuts;
        // Each row boundary becomes a cut with probability 1/4, so single-row bands occur.
        for (int y = 1; y < h; ++y)
            if (random() % 4 == 0)
                cuts.push_back(y);
        // Each trial runs once as a single band and once with the random cuts.
        for (const std::vector<int>& bandCuts : {std::vector<int>{}, cuts}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", " +
                         std::to_string(bandCuts.size() + 1) + " bands");
            const Found found = foundInBands(grid, rules, bandCuts, random);
            EXPECT_EQ(describe(found.regions), describe(expected.regions));
            EXPECT_EQ(found.unlisted, expected.unlisted);
            EXPECT_EQ(pixelsOf(grid, found.dropped), pixelsOf(grid, expected.dropped));
        }
    }
}
