#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaline::compare {

// A rectangle of sheet pixels: left, top, width and height, from the sheet's
// top-left corner.
struct SheetBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const SheetBox&, const SheetBox&) = default;
};

// One change of a sheet: a connected area (8-connected) of the pixels that
// differ between the two sheets together with the highlight halo around
// them. The halo joins differences that lie close together (closer than
// about twice its reach) into one change.
struct ChangeRegion {
    // 1..n in reading order (see numberInReadingOrder).
    int number = 0;
    // The bounding box of the region's differing pixels, where the two gray
    // values differ; the halo does not widen it.
    SheetBox box;
    // Differing pixels where the old value is darker than the new, and where
    // the new one is darker.
    std::int64_t oldOnly = 0;
    std::int64_t newOnly = 0;
    friend bool operator==(const ChangeRegion&, const ChangeRegion&) = default;
};

// One row's stretch of consecutive changed pixels (differing or in the halo),
// columns [x0, x1), with what it holds of differing pixels.
struct ChangedRun {
    int y = 0;
    int x0 = 0;
    int x1 = 0;
    // The first and one past the last differing column; equal when the run
    // is halo alone.
    int diffX0 = 0;
    int diffX1 = 0;
    std::int64_t oldOnly = 0;
    std::int64_t newOnly = 0;
};

// Collects the changed runs of one row from one stretch of columns: `o` and
// `n` are the two sheets' values and `halo` the halo mask (non-zero: in the
// halo; null: no halo) of columns [x0, x0 + count) of row y. Appends to `runs`.
void collectChangedRuns(const std::uint8_t* o, const std::uint8_t* n, const std::uint8_t* halo,
                        int x0, int count, int y, std::vector<ChangedRun>& runs);

// The most change regions a sheet lists. A sheet of a hostile or broken
// drawing may hold hundreds of thousands of regions (a mark every few dozen
// rows of a sheet millions of rows tall), more than anyone reads and enough
// to fill the memory of the report and the window; beyond this many, the
// regions are counted (UnlistedRegions) but not listed.
constexpr std::size_t kMostListedRegions = 10000;

// The change regions of a sheet that were found but not listed, and their
// differing pixels (as ChangeRegion counts them).
struct UnlistedRegions {
    std::int64_t count = 0;
    std::int64_t oldOnly = 0;
    std::int64_t newOnly = 0;
    friend bool operator==(const UnlistedRegions&, const UnlistedRegions&) = default;
};

// One row's differing columns [x0, x1) of a change region (pixels between
// them may be equal).
struct DifferenceSpan {
    int y = 0;
    int x0 = 0;
    int x1 = 0;
    friend bool operator==(const DifferenceSpan&, const DifferenceSpan&) = default;
};

// What a search for change regions keeps.
struct RegionRules {
    // Regions whose differing pixels are fewer than this are left out: not
    // listed, not counted.
    double minArea = 0;
    // Whether the differing spans of the regions left out are kept.
    bool keepDropped = false;
    // The most regions listed (taken as at least 1).
    std::size_t mostListed = kMostListedRegions;
};

// A connected piece of a change region, as far as it was seen.
struct RegionPart {
    // The bounding box of its differing pixels, [x0, x1) x [y0, y1), once
    // `differs`.
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    bool differs = false;
    std::int64_t oldOnly = 0;
    std::int64_t newOnly = 0;
    // With RegionRules::keepDropped, while it is smaller than the least
    // area: its differing spans.
    std::vector<DifferenceSpan> spans;
};

// The changed runs of a band's first or last row, each with the part
// (an index into RegionBand::open) it belongs to.
struct EdgeRun {
    int x0 = 0;
    int x1 = 0;
    std::size_t part = 0;
};

// The change regions of a band of rows found on its own (findBandRegions).
struct RegionBand {
    // Its rows, [y0, y1).
    int y0 = 0;
    int y1 = 0;
    // Regions wholly inside: listed (at most RegionRules::mostListed, in no
    // order and not numbered), counted, and dropped for their area.
    std::vector<ChangeRegion> listed;
    UnlistedRegions unlisted;
    std::vector<DifferenceSpan> dropped;
    // Parts that reach row y0 or row y1 - 1, and may go on in the band above
    // or below, with their runs on those two rows.
    std::vector<RegionPart> open;
    std::vector<EdgeRun> top;
    std::vector<EdgeRun> bottom;
};

// Finds the change regions of rows [y0, y1) from their changed runs: sorted
// by row, then column, all within those rows, no two runs of a row touching.
// Joins the runs row after row, holding only the parts that reach the last
// row seen, so its memory grows with the band's width and the regions it
// lists, never with its height or its number of runs. Regions with no
// differing pixel (halo alone) are left out.
RegionBand findBandRegions(int y0, int y1, const ChangedRun* runs, std::size_t count,
                           const RegionRules& rules);

// The change regions of a sheet, from bands of its rows found in any order,
// on any threads (findBandRegions): a sheet can be searched as it is
// composed, a band at a time, and no band's runs need to be kept. Holds what
// is open at the edges of the bands it was given, and the regions listed.
class ChangeRegionCollector {
public:
    explicit ChangeRegionCollector(RegionRules rules = {});

    // Bands found with the same rules; no two share a row. Rows in no band
    // hold no change.
    void add(RegionBand band);

    // Once every band was added: the regions listed, numbered in reading
    // order (see numberInReadingOrder). All of them when they are no more
    // than RegionRules::mostListed; else that many with the most differing
    // pixels (of equally large ones, those whose box begins higher, then
    // further left), and the others are counted in unlisted(). Nothing may
    // be added after.
    std::vector<ChangeRegion> finish();
    // After finish().
    const UnlistedRegions& unlisted() const { return m_unlisted; }
    // With RegionRules::keepDropped, after finish(): the differing spans of
    // the regions left out for their area, in no particular order.
    const std::vector<DifferenceSpan>& dropped() const { return m_dropped; }

private:
    RegionRules m_rules;
    std::vector<RegionBand> m_bands;
    std::vector<ChangeRegion> m_listed;
    UnlistedRegions m_unlisted;
    std::vector<DifferenceSpan> m_dropped;
};

// Sorts regions into reading order and numbers them 1..n: top to bottom by
// rows of regions, left to right within a row. A row begins with the
// topmost region not yet placed (the leftmost of equal tops); every other
// region whose box begins above the bottom of that first box belongs to the
// same row. Within a row, regions go by their left edge, then their top.
void numberInReadingOrder(std::vector<ChangeRegion>& regions);

} // namespace tessaline::compare
