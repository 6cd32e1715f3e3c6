#include "sets/sheet_signature.h"

#include "common/error.h"
#include "common/parallel.h"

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

constexpr int kFine = 4;
constexpr int kFineColumns = kColumns * kFine;
constexpr int kFineRows = kRows * kFine;
// Bands of sub-cell rows handed to one thread at a time.
constexpr int kBandsPerTask = 8;

// Folds the rows of each band of sub-cells into one row and marks the
// sub-cells that the folded row shows ink in. The work of a band:
//   fold(stored row, folded, first): folds a stored row into `folded`
//     (a buffer of `foldedBytes` bytes), overwriting it when `first`;
//   inked(folded, x0, x1): whether the folded row holds ink in [x0, x1).
// storedRow(y) says which stored row is the sheet's row y; a run of rows
// stored once is folded once.
template <typename StoredRow, typename Fold, typename Inked>
SheetSignature fromFoldedBands(int width, int height, std::size_t foldedBytes,
                               const StoredRow& storedRow, const Fold& fold, const Inked& inked) {
    SheetSignature signature;
    signature.width = std::max(width, 0);
    signature.height = std::max(height, 0);
    if (width <= 0 || height <= 0)
        return signature;
    std::array<int, kFineColumns + 1> starts{};
    for (int c = 0; c <= kFineColumns; ++c)
        starts[static_cast<std::size_t>(c)] = cellStart(c, kFineColumns, width);
    // Sub-cells with ink, a bit per sub-cell column, by sub-cell row.
    std::vector<std::array<std::uint64_t, kFineColumns / 64>> marks(kFineRows);
    parallelFor(kFineRows / kBandsPerTask, [&](int task) {
        std::vector<std::uint8_t> folded(foldedBytes);
        for (int r = task * kBandsPerTask; r < (task + 1) * kBandsPerTask; ++r) {
            const int y0 = cellStart(r, kFineRows, height);
            const int y1 = cellStart(r + 1, kFineRows, height);
            if (y0 == y1)
                continue;
            int previous = -1;
            for (int y = y0; y < y1; ++y) {
                const int stored = storedRow(y);
                if (stored != previous)
                    fold(stored, folded.data(), y == y0);
                previous = stored;
            }
            for (int c = 0; c < kFineColumns; ++c)
                if (inked(folded.data(), starts[static_cast<std::size_t>(c)],
                          starts[static_cast<std::size_t>(c) + 1]))
                    marks[static_cast<std::size_t>(r)][static_cast<std::size_t>(c / 64)] |=
                        std::uint64_t{1} << (c % 64);
        }
    });
    constexpr float kSubCell = 1.0f / (kFine * kFine);
    for (int r = 0; r < kFineRows; ++r)
        for (int c = 0; c < kFineColumns; ++c)
            if ((marks[static_cast<std::size_t>(r)][static_cast<std::size_t>(c / 64)] >> (c % 64)) &
                1u)
                signature.ink[static_cast<std::size_t>(r / kFine) * kColumns +
                              static_cast<std::size_t>(c / kFine)] += kSubCell;
    return signature;
}

// The darkest of each column; ink is below 128.
void foldGray(const std::uint8_t* row, std::uint8_t* folded, std::size_t width, bool first) {
    if (first) {
        std::memcpy(folded, row, width);
        return;
    }
    for (std::size_t x = 0; x < width; ++x)
        folded[x] = std::min(folded[x], row[x]);
}

bool grayInked(const std::uint8_t* folded, int x0, int x1) {
    std::uint8_t darkest = 255;
    for (int x = x0; x < x1; ++x)
        darkest = std::min(darkest, folded[x]);
    return darkest < 128;
}

// Any set bit of each column's byte.
void foldPacked(const std::uint8_t* row, std::uint8_t* folded, std::size_t bytes, bool first) {
    if (first) {
        std::memcpy(folded, row, bytes);
        return;
    }
    for (std::size_t i = 0; i < bytes; ++i)
        folded[i] = static_cast<std::uint8_t>(folded[i] | row[i]);
}

// The bits of pixels `from` to `to` (0 to 7) of one packed byte.
unsigned pixelBits(int from, int to) {
    return (0xffu >> from) & (0xffu << (7 - to)) & 0xffu;
}

// A set bit for pixels [x0, x1), pixel x at bit 7 - x % 8 of byte x / 8.
bool packedInked(const std::uint8_t* folded, int x0, int x1) {
    if (x0 >= x1)
        return false;
    const int firstByte = x0 / 8;
    const int lastByte = (x1 - 1) / 8;
    if (firstByte == lastByte)
        return (folded[firstByte] & pixelBits(x0 % 8, (x1 - 1) % 8)) != 0;
    if ((folded[firstByte] & pixelBits(x0 % 8, 7)) != 0 ||
        (folded[lastByte] & pixelBits(0, (x1 - 1) % 8)) != 0)
        return true;
    for (int b = firstByte + 1; b < lastByte; ++b)
        if (folded[b] != 0)
            return true;
    return false;
}

} // namespace

SheetSignature sheetSignature(const GraySheet& page, const compare::RowMap* map) {
    const bool mapped = map && !map->empty();
    // Entries never decrease, so the last is the highest stored row used.
    if (mapped && (map->back() < 0 || map->back() >= page.height()))
        throw Error("A row map beyond the " + std::to_string(page.height()) + " rows stored");
    const int height = mapped ? static_cast<int>(map->size()) : page.height();
    const auto width = static_cast<std::size_t>(std::max(page.width(), 0));
    return fromFoldedBands(
        page.width(), height, width,
        [&](int y) { return mapped ? (*map)[static_cast<std::size_t>(y)] : y; },
        [&](int stored, std::uint8_t* folded, bool first) {
            foldGray(page.row(stored), folded, width, first);
        },
        grayInked);
}

SheetSignature packedSheetSignature(int width, int height, const GraySheet& packedRows) {
    const std::size_t bytes = compare::DrawingSheet::packedRowBytes(std::max(width, 0));
    if (packedRows.width() != static_cast<int>(bytes) || packedRows.height() != height)
        throw Error("Packed rows of the wrong size for a " + std::to_string(width) + " x " +
                    std::to_string(height) + " sheet");
    return fromFoldedBands(
        width, height, bytes, [](int y) { return y; },
        [&](int stored, std::uint8_t* folded, bool first) {
            foldPacked(packedRows.row(stored), folded, bytes, first);
        },
        packedInked);
}

SheetSignature sheetSignature(const compare::DrawingSheet& page, GraySheet& scratch) {
    // A packed page is read as it is held: an eighth of the bytes, and no
    // gray copy to make.
    if (const GraySheet* rows = page.packedRows())
        return packedSheetSignature(page.width(), page.height(), *rows);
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

// Sixteen partial sums, so that the compiler can keep them in vector
// registers without reordering one sum (which strict floating point forbids).
double dot(const Grid& a, const Grid& b) {
    constexpr std::size_t kLanes = 16;
    static_assert(kCells % kLanes == 0);
    std::array<float, kLanes> sums{};
    for (std::size_t i = 0; i < a.size(); i += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k)
            sums[k] += a[i + k] * b[i + k];
    double sum = 0;
    for (float s : sums)
        sum += s;
    return sum;
}

// Beyond the shared ink, a sheet with less than this share of its ink counts as having nothing of
// its own.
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
