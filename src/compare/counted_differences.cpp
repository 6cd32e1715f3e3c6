#include "common/parallel.h"
#include "common/vector_clones.h"
#include "compare/comparison_filters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessaline::compare {

namespace {

// Rows of the new sheet handled as one piece of work.
constexpr int kBandRows = 64;
// Columns whose tolerance is worked out together: the tables of one band of
// rows over this many columns stay a few megabytes at the largest tolerance,
// however wide the sheet.
constexpr int kTileColumns = 2048;

// The disc of the tolerance as chords: row offset d (-radius to radius)
// reaches reach[d + radius] columns each way.
struct Disc {
    int radius = 0;
    std::vector<int> reach;
};

Disc discOf(double tolerance) {
    Disc disc;
    disc.radius = static_cast<int>(std::floor(tolerance + 1e-9));
    for (int d = -disc.radius; d <= disc.radius; ++d)
        disc.reach.push_back(static_cast<int>(
            std::floor(std::sqrt(std::max(0.0, tolerance * tolerance - double(d) * d)) + 1e-9)));
    return disc;
}

// The largest k with 2^k <= n (n >= 1).
int floorLog2(int n) {
    return std::bit_width(static_cast<unsigned>(n)) - 1;
}

// out[i] = min(a[i], a[i + shift]).
TESSALINE_VECTOR_CLONES
void pairMinima(std::uint8_t* out, const std::uint8_t* a, int count, int shift) {
    for (int i = 0; i < count; ++i)
        out[i] = std::min(a[i], a[i + shift]);
}

// low[i] = min(low[i], a[i], b[i]).
TESSALINE_VECTOR_CLONES
void lower(std::uint8_t* low, const std::uint8_t* a, const std::uint8_t* b, int count) {
    for (int i = 0; i < count; ++i)
        low[i] = std::min(low[i], std::min(a[i], b[i]));
}

// For some rows of one sheet and the columns of a tile widened by the
// radius each way, the least value of every run of 2^k columns, k = 0 to
// `levels` - 1 (a sparse table): the least value of any run of columns is
// then the lesser of two lookups. Columns beyond the sheet read as paper
// (255), which is lighter than any value a tolerance looks for, since that
// value differs from the other sheet's.
class RowMinima {
public:
    // Rows [firstRow, endRow) of `sheet`, columns [x0, x0 + columns), of
    // which those in [0, width) are the sheet's.
    void build(const GraySheet& sheet, int width, int firstRow, int endRow, int x0, int columns,
               int levels) {
        m_firstRow = firstRow;
        m_columns = static_cast<std::size_t>(columns);
        m_levels = levels;
        m_table.resize(static_cast<std::size_t>(endRow - firstRow) * m_columns *
                       static_cast<std::size_t>(levels));
        const int from = std::max(0, x0);
        const int to = std::min(width, x0 + columns);
        for (int y = firstRow; y < endRow; ++y) {
            std::uint8_t* row = at(y, 0);
            std::fill(row, row + m_columns, std::uint8_t{255});
            if (from < to)
                std::memcpy(row + (from - x0), sheet.row(y) + from,
                            static_cast<std::size_t>(to - from));
            for (int k = 1; k < levels; ++k) {
                const int half = 1 << (k - 1);
                const int count = columns - (1 << k) + 1;
                if (count > 0)
                    pairMinima(at(y, k), at(y, k - 1), count, half);
            }
        }
    }

    // Level k of row y: entry i is the least of columns [i, i + 2^k) (from
    // x0), for i up to columns - 2^k.
    const std::uint8_t* level(int y, int k) const { return m_table.data() + offset(y, k); }

private:
    std::size_t offset(int y, int k) const {
        return (static_cast<std::size_t>(y - m_firstRow) * static_cast<std::size_t>(m_levels) +
                static_cast<std::size_t>(k)) *
               m_columns;
    }
    std::uint8_t* at(int y, int k) { return m_table.data() + offset(y, k); }

    int m_firstRow = 0;
    std::size_t m_columns = 0;
    int m_levels = 1;
    std::vector<std::uint8_t> m_table;
};

struct Scratch {
    RowMinima oldMinima;
    RowMinima newMinima;
    std::vector<std::uint8_t> oldLeast;
    std::vector<std::uint8_t> newLeast;
    std::vector<int> rows;
};

Scratch& threadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// Within each row y, the least value of `minima`'s sheet that the disc
// around each column of the tile covers, into `least` (one entry per tile
// column, from `first` to `last` inclusive). Rows beyond [0, height) are not
// looked at.
void leastInDisc(const RowMinima& minima, const Disc& disc, int y, int height, int first, int last,
                 std::uint8_t* least) {
    std::fill(least + first, least + last + 1, std::uint8_t{255});
    const int count = last - first + 1;
    for (std::size_t i = 0; i < disc.reach.size(); ++i) {
        const int row = y + static_cast<int>(i) - disc.radius;
        if (row < 0 || row >= height)
            continue;
        // Tile column j has the chord [j + radius - a, j + radius + a] of
        // the widened columns: two runs of 2^k cover it.
        const int a = disc.reach[i];
        const int k = floorLog2(2 * a + 1);
        const std::uint8_t* m = minima.level(row, k);
        lower(least + first, m + first + disc.radius - a,
              m + first + disc.radius + a - (1 << k) + 1, count);
    }
}

} // namespace

// A differing pixel is tolerated when the other sheet has a value no
// lighter than it within the disc. That is the least value in the disc (a
// gray erosion) against the pixel's own: the disc is a stack of chords, the
// least value of each chord two lookups in a table of its row, so a pixel
// costs two lookups a row of the disc instead of a search of its area, and
// a whole row of them is worked out at once in vector code.
void countedDifferences(const GraySheet& oldSheet, const GraySheet& newSheet,
                        const SheetFilters& filters, GraySheet& counted) {
    const int width = std::min(oldSheet.width(), newSheet.width());
    const int height = std::min(oldSheet.height(), newSheet.height());
    counted.reshape(newSheet.width(), newSheet.height());
    if (counted.empty())
        return;
    const bool tolerates = filters.inkTolerance > 0;
    const Disc disc = tolerates ? discOf(filters.inkTolerance) : Disc{};
    const int levels = floorLog2(2 * disc.radius + 1) + 1;
    parallelFor((newSheet.height() + kBandRows - 1) / kBandRows, [&](int band) {
        const int y0 = band * kBandRows;
        const int yEnd = std::min(newSheet.height(), y0 + kBandRows);
        Scratch& scratch = threadScratch();
        std::vector<int>& rows = scratch.rows;
        rows.clear();
        for (int y = y0; y < yEnd; ++y) {
            std::memcpy(counted.row(y), newSheet.row(y), newSheet.stride());
            if (tolerates && y < height &&
                std::memcmp(oldSheet.row(y), newSheet.row(y), static_cast<std::size_t>(width)) != 0)
                rows.push_back(y);
        }
        if (rows.empty())
            return;
        for (int x0 = 0; x0 < width; x0 += kTileColumns) {
            const int x1 = std::min(width, x0 + kTileColumns);
            // Which sheet's ink can tolerate something here.
            bool oldDarker = false;
            bool newDarker = false;
            for (const int y : rows) {
                const std::uint8_t* o = oldSheet.row(y);
                const std::uint8_t* n = newSheet.row(y);
                for (int x = x0; x < x1; ++x) {
                    oldDarker |= o[x] < n[x];
                    newDarker |= n[x] < o[x];
                }
            }
            if (!oldDarker && !newDarker)
                continue;
            const int firstRow = std::max(0, rows.front() - disc.radius);
            const int endRow = std::min(height, rows.back() + disc.radius + 1);
            const int columns = x1 - x0 + 2 * disc.radius;
            // Old ink darker than the new is tolerated by new ink, and the
            // other way round.
            if (oldDarker)
                scratch.newMinima.build(newSheet, width, firstRow, endRow, x0 - disc.radius,
                                        columns, levels);
            if (newDarker)
                scratch.oldMinima.build(oldSheet, width, firstRow, endRow, x0 - disc.radius,
                                        columns, levels);
            scratch.oldLeast.resize(static_cast<std::size_t>(x1 - x0));
            scratch.newLeast.resize(static_cast<std::size_t>(x1 - x0));
            for (const int y : rows) {
                const std::uint8_t* o = oldSheet.row(y);
                const std::uint8_t* n = newSheet.row(y);
                int first = x1;
                int last = x0 - 1;
                bool oldDarkerHere = false;
                bool newDarkerHere = false;
                for (int x = x0; x < x1; ++x)
                    if (o[x] != n[x]) {
                        first = std::min(first, x);
                        last = x;
                        oldDarkerHere |= o[x] < n[x];
                        newDarkerHere |= n[x] < o[x];
                    }
                if (first > last)
                    continue;
                if (oldDarkerHere)
                    leastInDisc(scratch.newMinima, disc, y, height, first - x0, last - x0,
                                scratch.newLeast.data());
                if (newDarkerHere)
                    leastInDisc(scratch.oldMinima, disc, y, height, first - x0, last - x0,
                                scratch.oldLeast.data());
                std::uint8_t* out = counted.row(y);
                for (int x = first; x <= last; ++x) {
                    const auto j = static_cast<std::size_t>(x - x0);
                    if (o[x] < n[x] ? scratch.newLeast[j] <= o[x]
                                    : n[x] < o[x] && scratch.oldLeast[j] <= n[x])
                        out[x] = o[x];
                }
            }
        }
    });
    keepOldInIgnoredAreas(oldSheet, filters, counted);
}

void keepOldInIgnoredAreas(const GraySheet& oldSheet, const SheetFilters& filters,
                           GraySheet& counted) {
    const int width = std::min(oldSheet.width(), counted.width());
    const int height = std::min(oldSheet.height(), counted.height());
    for (const SheetBox& box : filters.ignored) {
        const int x0 = std::min(box.x, width), x1 = std::min(box.x + box.width, width);
        const int y1 = std::min(box.y + box.height, height);
        if (x1 <= x0)
            continue;
        for (int y = box.y; y < y1; ++y)
            std::memcpy(counted.row(y) + x0, oldSheet.row(y) + x0,
                        static_cast<std::size_t>(x1 - x0));
    }
}

} // namespace tessaline::compare
