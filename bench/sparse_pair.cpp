/*
 * Builds a deterministic pair of synthetic sheets for benchmarks. The old sheet is white paper
 * with a six-pixel border, a grid of two-pixel lines every 400 pixels and 4000 random blocks of
 * ink. The new sheet is a copy in which random 120 x 120 squares are blanked and refilled with six
 * strokes until the requested fraction is covered. `box` is the only drawing step, and the fixed
 * seed gives the same pair for the same arguments.
 */
#include "sparse_pair.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace tessaline::bench {

using compare::GraySheet;

namespace {

// The half-open rectangle is clamped to the sheet, so callers may pass corners outside it; an
// empty or inverted rectangle writes nothing.
void box(GraySheet& s, int x0, int y0, int x1, int y1, std::uint8_t v) {
    x0 = std::clamp(x0, 0, s.width());
    x1 = std::clamp(x1, 0, s.width());
    y0 = std::clamp(y0, 0, s.height());
    y1 = std::clamp(y1, 0, s.height());
    for (int y = y0; y < y1; ++y)
        std::memset(s.row(y) + x0, v, static_cast<std::size_t>(std::max(0, x1 - x0)));
}

} // namespace

std::pair<GraySheet, GraySheet> sparsePair(int width, int height, double changedFraction) {
    GraySheet oldSheet(width, height);
    std::memset(oldSheet.data(), 255, oldSheet.byteCount());
    box(oldSheet, 20, 20, width - 20, 26, 0);
    box(oldSheet, 20, height - 26, width - 20, height - 20, 0);
    box(oldSheet, 20, 20, 26, height - 20, 0);
    box(oldSheet, width - 26, 20, width - 20, height - 20, 0);
    for (int x = 300; x < width - 300; x += 400)
        box(oldSheet, x, 100, x + 2, height - 100, 0);
    for (int y = 300; y < height - 300; y += 400)
        box(oldSheet, 100, y, width - 100, y + 2, 0);
    // One generator with a fixed seed feeds both the ink blocks and the changes, so the changes
    // are reproducible too.
    std::mt19937 random(42);
    for (int i = 0; i < 4000; ++i) {
        int x = static_cast<int>(random() % static_cast<unsigned>(width - 60));
        int y = static_cast<int>(random() % static_cast<unsigned>(height - 20));
        box(oldSheet, x, y, x + 8 + static_cast<int>(random() % 50), y + 10, 0);
    }
    GraySheet newSheet = oldSheet.clone();
    // Changes in clusters of 120 x 120 pixels until the fraction is reached.
    const double target = changedFraction * width * height;
    // Each square counts as 14400 pixels even where squares overlap, so the loop stops after
    // ceil(target / 14400) squares; 1000 x 1000 at 0.05 gives a target of 50000 and 4 squares.
    for (double changed = 0; changed < target; changed += 120.0 * 120.0) {
        int x = static_cast<int>(random() % static_cast<unsigned>(width - 120));
        int y = static_cast<int>(random() % static_cast<unsigned>(height - 120));
        box(newSheet, x, y, x + 120, y + 120, 255);
        for (int k = 0; k < 6; ++k)
            box(newSheet, x + 10, y + 10 + 18 * k, x + 20 + static_cast<int>(random() % 90),
                y + 20 + 18 * k, 0);
    }
    return {std::move(oldSheet), std::move(newSheet)};
}

} // namespace tessaline::bench
