/*
 * Works out the counted-differences sheet by brute force. The new sheet is copied row by row, and
 * each differing pixel is set back to the old value when the other sheet has ink at least as dark
 * within the tolerance disc. Rows are split into 64-row bands run in parallel, and ignored areas
 * are applied last. Pixels outside the overlap of the two sheets keep the new sheet's values.
 */
#include "straightforward_ink_tolerance.h"

#include "common/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessaline::bench {

using compare::GraySheet;
using compare::SheetBox;
using compare::SheetFilters;

void straightforwardCountedDifferences(const GraySheet& oldSheet, const GraySheet& newSheet,
                                       const SheetFilters& filters, GraySheet& counted) {
    const int width = std::min(oldSheet.width(), newSheet.width());
    const int height = std::min(oldSheet.height(), newSheet.height());
    counted.reshape(newSheet.width(), newSheet.height());
    if (counted.empty())
        return;
    // The disc of the tolerance: for each row offset, how far it reaches
    // along the row.
    const int radius = static_cast<int>(std::floor(filters.inkTolerance + 1e-9));
    // Indexed by row offset plus radius; a tolerance of 2 gives reaches 0, 1, 2, 1, 0 for offsets
    // -2 to 2.
    std::vector<int> reachAlong;
    for (int d = -radius; d <= radius; ++d)
        reachAlong.push_back(static_cast<int>(std::floor(
            std::sqrt(std::max(0.0, filters.inkTolerance * filters.inkTolerance - double(d) * d)) +
            1e-9)));
    // Whether the other sheet has a value at most `value` within the disc
    // around (x, y). Rows nearest first: most tolerated ink is a pixel away.
    auto covered = [&](const GraySheet& other, int x, int y, std::uint8_t value) {
        for (int k = 0; k <= radius; ++k)
            for (int side = 0; side < (k == 0 ? 1 : 2); ++side) {
                const int d = side == 0 ? k : -k;
                const int row = y + d;
                if (row < 0 || row >= height)
                    continue;
                const std::uint8_t* r = other.row(row);
                const int offset = d + radius;
                const int along = reachAlong[static_cast<std::size_t>(offset)];
                // Columns are limited to the overlap width, so the search never reads beyond the
                // narrower sheet.
                const int xb = std::max(0, x - along), xe = std::min(width - 1, x + along);
                for (int i = xb; i <= xe; ++i)
                    if (r[i] <= value)
                        return true;
            }
        return false;
    };
    constexpr int kBand = 64;
    // The bands cover disjoint rows, so each task writes only its own rows of `counted`.
    parallelFor((newSheet.height() + kBand - 1) / kBand, [&](int band) {
        const int yEnd = std::min(newSheet.height(), (band + 1) * kBand);
        for (int y = band * kBand; y < yEnd; ++y) {
            std::uint8_t* out = counted.row(y);
            const std::uint8_t* n = newSheet.row(y);
            std::memcpy(out, n, newSheet.stride());
            // Rows below the old sheet, or a tolerance of zero or less, keep the plain copy of the
            // new sheet.
            if (y >= height || filters.inkTolerance <= 0)
                continue;
            const std::uint8_t* o = oldSheet.row(y);
            // Identical rows skip the per-pixel search entirely.
            if (std::memcmp(o, n, static_cast<std::size_t>(width)) == 0)
                continue;
            for (int x = 0; x < width; ++x) {
                if (o[x] == n[x])
                    continue;
                // The lighter pixel's value is looked for in the other sheet. With old 0 and new
                // 255, the new sheet is searched for a 0 nearby, meaning the ink merely moved; if
                // found, the old value is kept.
                const bool tolerated =
                    o[x] < n[x] ? covered(newSheet, x, y, o[x]) : covered(oldSheet, x, y, n[x]);
                if (tolerated)
                    out[x] = o[x];
            }
        }
    });
    // The ignored areas are not what this yardstick measures: the product's own.
    compare::keepOldInIgnoredAreas(oldSheet, filters, counted);
}

} // namespace tessaline::bench
