#pragma once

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

// Joins runs into regions. `runs` is sorted by row, then column, and no two
// runs of a row touch. Regions with no differing pixel (halo alone) are left
// out. The result is numbered in reading order. With `regionOfRun`, it
// receives for each run the index in the result of its region, or -1 for a
// run of a region left out.
std::vector<ChangeRegion> joinChangedRuns(const std::vector<ChangedRun>& runs,
                                          std::vector<int>* regionOfRun = nullptr);

// Sorts regions into reading order and numbers them 1..n: top to bottom by
// rows of regions, left to right within a row. A row begins with the
// topmost region not yet placed (the leftmost of equal tops); every other
// region whose box begins above the bottom of that first box belongs to the
// same row. Within a row, regions go by their left edge, then their top.
void numberInReadingOrder(std::vector<ChangeRegion>& regions);

} // namespace tessaline::compare
