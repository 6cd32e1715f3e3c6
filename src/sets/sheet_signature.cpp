#include "sets/sheet_signature.h"

#include "common/error.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tessaline::sets {

using compare::GraySheet;

namespace {

constexpr std::size_t kLeastSheetsForSharedInk = 3;
constexpr int kColumns = SheetSignature::columns;
constexpr int kRows = SheetSignature::rows;
constexpr int kCells = SheetSignature::cells;
using Grid = std::array<float, kCells>;

// Where cell `index` of `count` begins along a side of `length` pixels.
int cellStart(int index, int count, int length) {
    return static_cast<int>(static_cast<long long>(index) * length / count);
}

// Ink pixels among row[x0, x1). Written so that the compiler vectorises it.
std::uint32_t grayInk(const std::uint8_t* row, int x0, int x1) {
    std::uint32_t count = 0;
    for (int x = x0; x < x1; ++x)
        count += row[x] < 128 ? 1u : 0u;
    return count;
}

// Set bits for pixels [x0, x1) of a packed row, pixel x at bit 7 - x % 8 of
// byte x / 8.
std::uint32_t packedInk(const std::uint8_t* row, int x0, int x1) {
    std::uint32_t count = 0;
    int x = x0;
    while (x < x1 && x % 8 != 0) {
        count += (row[x / 8] >> (7 - x % 8)) & 1u;
        ++x;
    }
    for (; x + 64 <= x1; x += 64) {
        std::uint64_t word;
        std::memcpy(&word, row + x / 8, sizeof word);
        count += static_cast<std::uint32_t>(std::popcount(word));
    }
    for (; x + 8 <= x1; x += 8)
        count += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(row[x / 8])));
    for (; x < x1; ++x)
        count += (row[x / 8] >> (7 - x % 8)) & 1u;
    return count;
}

// Sub-cells per cell along each side.
constexpr int kFine = 4;
constexpr int kFineColumns = kColumns * kFine;
constexpr int kFineRows = kRows * kFine;

// Marks the sub-cells that hold any ink and counts them cell by cell;
// rowInk(stored row, x0, x1) counts one row's ink in a range, storedRow(y)
// says which stored row is the sheet's row y.
template <typename StoredRow, typename RowInk>
SheetSignature countInk(int width, int height, const StoredRow& storedRow, const RowInk& rowInk) {
    SheetSignature signature;
    signature.width = std::max(width, 0);
    signature.height = std::max(height, 0);
    if (width <= 0 || height <= 0)
        return signature;
    std::array<int, kFineColumns + 1> starts{};
    for (int c = 0; c <= kFineColumns; ++c)
        starts[static_cast<std::size_t>(c)] = cellStart(c, kFineColumns, width);
    std::array<std::uint32_t, kFineColumns> inked{};
    constexpr float kSubCell = 1.0f / (kFine * kFine);
    for (int r = 0; r < kFineRows; ++r) {
        const int y0 = cellStart(r, kFineRows, height);
        const int y1 = cellStart(r + 1, kFineRows, height);
        inked.fill(0);
        // A run of rows stored once is looked at once.
        for (int y = y0; y < y1;) {
            const int stored = storedRow(y);
            int next = y + 1;
            while (next < y1 && storedRow(next) == stored)
                ++next;
            for (int c = 0; c < kFineColumns; ++c)
                if (inked[static_cast<std::size_t>(c)] == 0)
                    inked[static_cast<std::size_t>(c)] =
                        rowInk(stored, starts[static_cast<std::size_t>(c)],
                               starts[static_cast<std::size_t>(c) + 1]);
            y = next;
        }
        for (int c = 0; c < kFineColumns; ++c)
            if (inked[static_cast<std::size_t>(c)] != 0)
                signature.ink[static_cast<std::size_t>((r / kFine) * kColumns + c / kFine)] +=
                    kSubCell;
    }
    return signature;
}

} // namespace

SheetSignature sheetSignature(const GraySheet& page, const compare::RowMap* map) {
    const bool mapped = map && !map->empty();
    // Entries never decrease, so the last is the highest stored row used.
    if (mapped && (map->back() < 0 || map->back() >= page.height()))
        throw Error("A row map beyond the " + std::to_string(page.height()) + " rows stored");
    const int height = mapped ? static_cast<int>(map->size()) : page.height();
    return countInk(
        page.width(), height,
        [&](int y) { return mapped ? (*map)[static_cast<std::size_t>(y)] : y; },
        [&](int stored, int x0, int x1) { return grayInk(page.row(stored), x0, x1); });
}

SheetSignature packedSheetSignature(int width, int height, const GraySheet& packedRows) {
    if (packedRows.width() !=
            static_cast<int>(compare::DrawingSheet::packedRowBytes(std::max(width, 0))) ||
        packedRows.height() != height)
        throw Error("Packed rows of the wrong size for a " + std::to_string(width) + " x " +
                    std::to_string(height) + " sheet");
    return countInk(
        width, height, [](int y) { return y; },
        [&](int stored, int x0, int x1) { return packedInk(packedRows.row(stored), x0, x1); });
}

SheetSignature sheetSignature(const compare::DrawingSheet& page, GraySheet& scratch) {
    return sheetSignature(page.gray(scratch));
}

// ---------------------------------------------------------------------------

SharedInk sharedInk(std::span<const SheetSignature> sheets,
                    std::span<const SheetSignature> others) {
    SharedInk shared;
    // A set's own frame is taken from its own sheets when there are enough:
    // the other set may be drawn on a new frame, or read at another
    // resolution, which draws the same frame with other pixels.
    const bool alone = sheets.size() >= kLeastSheetsForSharedInk;
    const std::size_t count = sheets.size() + (alone ? 0 : others.size());
    if (count < kLeastSheetsForSharedInk)
        return shared;
    // What seven in eight sheets have counts as shared: a cover sheet or a
    // sheet drawn on another frame does not take the frame out of it.
    const std::size_t rank = (count - 1) / 8;
    std::vector<float> values(count);
    for (std::size_t cell = 0; cell < static_cast<std::size_t>(kCells); ++cell) {
        std::size_t i = 0;
        for (const SheetSignature& s : sheets)
            values[i++] = s.ink[cell];
        if (!alone)
            for (const SheetSignature& s : others)
                values[i++] = s.ink[cell];
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                         values.end());
        shared.ink[cell] = values[rank];
    }
    return shared;
}

namespace {

// Less its mean, scaled to length 1; false (and all zero) when it is flat.
bool toUnit(Grid& grid) {
    double mean = 0;
    for (float v : grid)
        mean += v;
    mean /= kCells;
    double norm = 0;
    for (float& v : grid) {
        v = static_cast<float>(v - mean);
        norm += static_cast<double>(v) * v;
    }
    norm = std::sqrt(norm);
    if (norm < 1e-6) {
        grid.fill(0.0f);
        return false;
    }
    for (float& v : grid)
        v = static_cast<float>(v / norm);
    return true;
}

double dot(const Grid& a, const Grid& b) {
    float sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

// Beyond the shared ink, a sheet with less than this share of its ink counts as having nothing of its own.
constexpr double kOwnInkShare = 0.03;

} // namespace

ComparableSignature comparableSignature(const SheetSignature& signature, const SharedInk& shared) {
    ComparableSignature out;
    Grid whole{};
    Grid own{};
    double wholeSum = 0;
    double ownSum = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kCells); ++i) {
        whole[i] = signature.ink[i];
        own[i] = std::max(0.0f, whole[i] - shared.ink[i]);
        wholeSum += whole[i];
        ownSum += own[i];
    }
    out.wholeUnit = whole;
    out.blank = !toUnit(out.wholeUnit);
    out.unit = own;
    out.onlyShared = ownSum <= kOwnInkShare * wholeSum || !toUnit(out.unit);
    if (out.onlyShared)
        out.unit.fill(0.0f);
    return out;
}

double similarity(const ComparableSignature& a, const ComparableSignature& b) {
    if (a.onlyShared != b.onlyShared)
        return 0;
    if (a.blank && b.blank)
        return 1;
    const double r = a.onlyShared ? dot(a.wholeUnit, b.wholeUnit) : dot(a.unit, b.unit);
    return std::clamp(r, 0.0, 1.0);
}

double similarity(const SheetSignature& a, const SheetSignature& b, const SharedInk& shared) {
    return similarity(comparableSignature(a, shared), comparableSignature(b, shared));
}

} // namespace tessaline::sets
