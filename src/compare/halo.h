#pragma once

#include "compare/sheet.h"

#include <cstdint>
#include <vector>

namespace tessaline::compare {

// The two gray sheets of one composition, read within their common top-left
// width x height. An absent sheet reads as paper: `paper` then points at
// `width` values of 255.
struct SheetPair {
    const GraySheet* oldSheet = nullptr;
    const GraySheet* newSheet = nullptr;
    int width = 0;
    int height = 0;
    const std::uint8_t* paper = nullptr;

    const std::uint8_t* oldRow(int y) const { return oldSheet ? oldSheet->row(y) : paper; }
    const std::uint8_t* newRow(int y) const { return newSheet ? newSheet->row(y) : paper; }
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

// Where the highlight halo lies: the pixels at which the 8-bit Gaussian blur
// of the difference image (old XOR new), with standard deviation sigma, a
// kernel reaching ceil(3 sigma) pixels each way and nothing but zeros beyond
// the sheet, comes to 1 or more.
//
// The blur is OpenCV's bit-exact 8-bit GaussianBlur worked out by hand: the
// same integer taps (its kernel with 8 fraction bits, rounded by error
// diffusion), a horizontal pass into 16-bit sums, a vertical pass into 32-bit
// sums rounded at bit 16. Done by hand so that a rectangle costs its own
// pixels only: the library pays a fixed price per row for its borders, and
// that price dominates on the narrow rectangles around differences. A pixel
// farther than radius() from every difference is never in the halo.
class HaloBlur {
public:
    // Throws tessaline::Error when sigma is negative or above 2^20.
    explicit HaloBlur(int sigma);

    // How far the blur reaches, in pixels.
    int radius() const { return m_radius; }

    // Writes 255 (in the halo) or 0 for each pixel of `rect` to `mask`, row
    // after row, rect.width() bytes a row. `rect` lies within the pair's sheets.
    void mark(const SheetPair& pair, const PixelRect& rect, std::uint8_t* mask) const;

private:
    int m_radius = 0;
    // 2 * radius + 1 taps that sum to 256.
    std::vector<std::uint16_t> m_taps;
};

} // namespace tessaline::compare
