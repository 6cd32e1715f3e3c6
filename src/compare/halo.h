#pragma once

#include "compare/sheet.h"

#include <cstdint>
#include <vector>

namespace tessaline::compare {

// The two gray sheets of one composition, read within their common top-left
// width x height. An absent sheet reads as paper: `paper` then points at
// `width` values of 255. A sheet with a row map (see RowMap) is read through
// it.
struct SheetPair {
    const GraySheet* oldSheet = nullptr;
    const GraySheet* newSheet = nullptr;
    int width = 0;
    int height = 0;
    const std::uint8_t* paper = nullptr;
    const RowMap* oldRows = nullptr;
    const RowMap* newRows = nullptr;

    const std::uint8_t* oldRow(int y) const { return rowOf(oldSheet, oldRows, y); }
    const std::uint8_t* newRow(int y) const { return rowOf(newSheet, newRows, y); }

    // True when rows [first, last] of the old (or new) sheet are known to be
    // equal without comparing them: a map says so, or the sheet is paper.
    bool oldRowsRepeat(int first, int last) const {
        return !oldSheet || (oldRows && (*oldRows)[first] == (*oldRows)[last]);
    }
    bool newRowsRepeat(int first, int last) const {
        return !newSheet || (newRows && (*newRows)[first] == (*newRows)[last]);
    }

private:
    const std::uint8_t* rowOf(const GraySheet* sheet, const RowMap* rows, int y) const {
        if (!sheet)
            return paper;
        return sheet->row(rows ? (*rows)[static_cast<std::size_t>(y)] : y);
    }
};

// Pixels of a sheet: columns [x0, x1) of rows [y0, y1).
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;

    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

// Where the highlight halo lies: the pixels at which the Gaussian blur of
// the difference image (old XOR new), with standard deviation sigma, taken to
// the nearest whole value, comes to 1 or more.
//
// The kernel reaches r = ceil(3 sigma) pixels each way and is held in 11
// fraction bits: tap k (|k| <= r) is round(2048 g(k) / sum of g), with
// g(k) = exp(-k^2 / (2 sigma^2)); sigma 0 is the single tap 2048. Rounding
// each tap on its own keeps the tail decreasing, so the halo is solid: a
// blur quantised so that its tail goes up and down would leave stripes of
// paper beside a changed line. Nothing but zeros lies beyond the sheet. The
// blurred value is never rounded in between: with S the sum of the taps, a
// pixel is in the halo when 2 * (sum over rows j, columns i of
// tap(j) tap(i) d(x + i, y + j)) >= S^2, worked out exactly in integers.
// With sigma 10 the halo reaches 27 pixels beyond a large solid difference,
// 24 beside a one-pixel line, and not at all around a lone pixel.
//
// Done by hand, in row bands and only near differences, so that a rectangle
// costs its own pixels only. A pixel farther than radius() from every
// difference is never in the halo.
class HaloBlur {
public:
    // Throws tessaline::Error when sigma is negative or above 2^20.
    explicit HaloBlur(int sigma);

    // How far the blur reaches, in pixels.
    int radius() const { return m_radius; }

    // Writes 255 (in the halo) or 0 for each pixel of `rect` to `mask`, row
    // after row, rect.width() bytes a row. `rect` lies within the pair's sheets.
    void mark(const SheetPair& pair, const PixelRect& rect, std::uint8_t* mask) const;

    // The taps, from -radius() to radius().
    const std::vector<std::uint32_t>& taps() const { return m_taps; }

private:
    int m_radius = 0;
    std::vector<std::uint32_t> m_taps;
    // Twice a blurred sum reaching this is in the halo: the square of the
    // taps' sum.
    std::uint64_t m_threshold = 0;
};

} // namespace tessaline::compare
