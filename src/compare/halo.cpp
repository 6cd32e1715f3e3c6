#include "compare/halo.h"

#include "common/error.h"
#include "common/vector_clones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace tessaline::compare {

namespace {

// Keeps the kernel's reach (three of these) well within what sheet
// coordinates may add to kMaxSheetSide without overflowing an int.
constexpr int kMaxSigma = 1 << 20;

// Fraction bits of a tap. With them, the sum of the taps stays within a few
// dozen of 2^11, and a blurred sum (at most 255 times the square of that)
// within 32 bits.
constexpr int kTapBits = 11;

// Scratch space of one thread, kept between calls: fresh pages cost more to
// fault in than the blur of a small rectangle.
struct Scratch {
    std::vector<std::uint8_t> line;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint8_t> rowHasDifference;
    std::vector<std::uint32_t> zeros;
    std::vector<std::uint32_t> sums;
};

// Two rows of horizontal sums under equal taps of the vertical pass (a row
// of zeros stands in for one without differences).
struct RowPair {
    std::uint32_t tap;
    const std::uint32_t* above;
    const std::uint32_t* below;
};

// The two loops below carry nearly all of the blur's work, so they get a
// copy for AVX2 beside the baseline one (common/vector_clones.h).

// One row of the horizontal pass: `line` holds the difference from `radius`
// columns left of the row's first sum to `radius` columns right of its last.
// The kernel is symmetric, so the two pixels under equal taps are added
// before their one multiplication.
TESSALINE_VECTOR_CLONES
void blurAlongRow(const std::uint8_t* line, std::uint32_t* sums, int width,
                  const std::uint32_t* taps, int radius) {
    const std::uint8_t* centre = line + radius;
    const std::uint32_t middle = taps[radius];
    for (int x = 0; x < width; ++x)
        sums[x] = middle * centre[x];
    for (int i = 0; i < radius; ++i) {
        const std::uint32_t t = taps[i];
        const std::uint8_t* left = line + i;
        const std::uint8_t* right = line + 2 * radius - i;
        for (int x = 0; x < width; ++x)
            sums[x] += t * (static_cast<std::uint32_t>(left[x]) + right[x]);
    }
}

// Adds two pairs of rows of the vertical pass at once, so that each sweep
// over the sums carries four rows' worth of work.
TESSALINE_VECTOR_CLONES
void addRowPairs(std::uint32_t* sums, RowPair p, RowPair q, int width) {
    // Taken apart into locals, so that the compiler knows the stores to the
    // sums cannot change them.
    const std::uint32_t pTap = p.tap, qTap = q.tap;
    const std::uint32_t *a = p.above, *b = p.below, *c = q.above, *d = q.below;
    for (int x = 0; x < width; ++x)
        sums[x] += pTap * (a[x] + b[x]) + qTap * (c[x] + d[x]);
}

Scratch& threadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

std::vector<std::uint32_t> gaussianTaps(int radius, int sigma) {
    const std::size_t size = 2 * static_cast<std::size_t>(radius) + 1;
    std::vector<std::uint32_t> taps(size, 0);
    if (radius == 0) {
        taps[0] = 1u << kTapBits;
        return taps;
    }
    std::vector<double> g(size);
    double sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const double k = static_cast<double>(static_cast<long>(i) - radius);
        g[i] = std::exp(-k * k / (2.0 * sigma * sigma));
        sum += g[i];
    }
    for (std::size_t i = 0; i < size; ++i)
        taps[i] = static_cast<std::uint32_t>(std::lround(g[i] / sum * (1 << kTapBits)));
    return taps;
}

} // namespace

HaloBlur::HaloBlur(int sigma) {
    if (sigma < 0)
        throw Error("The halo's standard deviation must not be negative");
    if (sigma > kMaxSigma)
        throw Error("The halo's standard deviation must not exceed " + std::to_string(kMaxSigma) +
                    " pixels");
    m_radius = static_cast<int>(std::ceil(3.0 * sigma));
    m_taps = gaussianTaps(m_radius, sigma);
    std::uint64_t sum = 0;
    for (const std::uint32_t tap : m_taps)
        sum += tap;
    m_threshold = sum * sum;
}

void HaloBlur::mark(const SheetPair& pair, const PixelRect& rect, std::uint8_t* mask) const {
    const int r = m_radius;
    const int width = rect.width();
    const int firstRow = std::max(0, rect.y0 - r);
    const int endRow = std::min(pair.height, rect.y1 + r);
    const int firstColumn = std::max(0, rect.x0 - r);
    const int endColumn = std::min(pair.width, rect.x1 + r);
    auto tap = [&](int i) {
        return m_taps[static_cast<std::size_t>(i)];
    };

    Scratch& s = threadScratch();
    // One row of the difference, reaching r columns beyond the rectangle on
    // each side; what lies beyond the sheet stays zero.
    s.line.assign(static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(r), 0);
    std::uint8_t* line = s.line.data() + (firstColumn - (rect.x0 - r));
    s.rows.resize(static_cast<std::size_t>(endRow - firstRow) * width);
    s.rowHasDifference.assign(static_cast<std::size_t>(endRow - firstRow), 0);
    s.zeros.assign(static_cast<std::size_t>(width), 0);

    // Horizontal pass over every row the vertical pass reads. Rows without a
    // difference blur to zero and are skipped by both passes.
    for (int y = firstRow; y < endRow; ++y) {
        const std::uint8_t* o = pair.oldRow(y);
        const std::uint8_t* n = pair.newRow(y);
        std::uint8_t any = 0;
        for (int x = firstColumn; x < endColumn; ++x) {
            const std::uint8_t d = o[x] ^ n[x];
            line[x - firstColumn] = d;
            any |= d;
        }
        if (!any)
            continue;
        s.rowHasDifference[static_cast<std::size_t>(y - firstRow)] = 1;
        blurAlongRow(s.line.data(), s.rows.data() + static_cast<std::size_t>(y - firstRow) * width,
                     width, m_taps.data(), r);
    }

    // Vertical pass, symmetric in the same way, into exact 32-bit sums.
    auto sumsRow = [&](int row) -> const std::uint32_t* {
        if (row < firstRow || row >= endRow ||
            !s.rowHasDifference[static_cast<std::size_t>(row - firstRow)])
            return s.zeros.data();
        return s.rows.data() + static_cast<std::size_t>(row - firstRow) * width;
    };
    s.sums.resize(static_cast<std::size_t>(width));
    std::uint32_t* sums = s.sums.data();
    // The rows under each tap pair, those without differences left out.
    std::vector<RowPair> window;
    window.reserve(static_cast<std::size_t>(r) + 2);
    for (int y = rect.y0; y < rect.y1; ++y) {
        std::uint8_t* out = mask + static_cast<std::size_t>(y - rect.y0) * width;
        window.clear();
        for (int j = 0; j <= r; ++j) {
            const RowPair p{tap(j), sumsRow(y - r + j),
                            j < r ? sumsRow(y + r - j) : s.zeros.data()};
            if (p.tap != 0 && (p.above != s.zeros.data() || p.below != s.zeros.data()))
                window.push_back(p);
        }
        if (window.empty()) {
            std::memset(out, 0, static_cast<std::size_t>(width));
            continue;
        }
        if (window.size() % 2)
            window.push_back({0, s.zeros.data(), s.zeros.data()});
        std::fill(sums, sums + width, std::uint32_t{0});
        for (std::size_t i = 0; i < window.size(); i += 2)
            addRowPairs(sums, window[i], window[i + 1], width);
        for (int x = 0; x < width; ++x)
            out[x] = 2 * static_cast<std::uint64_t>(sums[x]) >= m_threshold ? 255 : 0;
    }
}

} // namespace tessaline::compare
