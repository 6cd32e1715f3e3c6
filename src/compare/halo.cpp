#include "compare/halo.h"

#include "common/error.h"
#include "common/vector_clones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>

namespace tessaline::compare {

namespace {

// Keeps the kernel's reach (three of these) well within what sheet
// coordinates may add to kMaxSheetSide without overflowing an int.
constexpr int kMaxSigma = 1 << 20;

// Scratch space of one thread, kept between calls: fresh pages cost more to
// fault in than the blur of a small rectangle.
struct Scratch {
    std::vector<std::uint8_t> line;
    std::vector<std::uint16_t> rows;
    std::vector<std::uint8_t> rowHasDifference;
    std::vector<std::uint16_t> zeros;
    std::vector<std::uint16_t> high;
    std::vector<std::uint16_t> low;
};

// Two rows of horizontal sums under equal taps of the vertical pass (a row
// of zeros stands in for one without differences).
struct RowPair {
    std::uint16_t tap;
    const std::uint16_t* above;
    const std::uint16_t* below;
};

// The two loops below carry nearly all of the blur's work, so they get a
// copy for AVX2 beside the baseline one (common/vector_clones.h).

// One row of the horizontal pass: `line` holds the difference from `radius`
// columns left of the row's first sum to `radius` columns right of its last.
// The kernel is symmetric, so the two pixels under equal taps are added
// before their one multiplication; a pair's tap is at most 128 and the taps
// sum to 256, so no 16-bit sum overflows.
TESSALINE_VECTOR_CLONES
void blurAlongRow(const std::uint8_t* line, std::uint16_t* sums, int width,
                  const std::uint16_t* taps, int radius) {
    const std::uint8_t* centre = line + radius;
    for (int x = 0; x < width; ++x)
        sums[x] = static_cast<std::uint16_t>(taps[radius] * centre[x]);
    for (int i = 0; i < radius; ++i) {
        const std::uint16_t t = taps[i];
        if (t == 0)
            continue;
        const std::uint8_t* left = line + i;
        const std::uint8_t* right = line + 2 * radius - i;
        for (int x = 0; x < width; ++x)
            sums[x] = static_cast<std::uint16_t>(sums[x] + t * (left[x] + right[x]));
    }
}

// The vertical pass's sums of tap x (h >> 8) and tap x (h & 255) over a row,
// for two pairs of rows at once: each sweep over the sums then carries four
// rows' worth of work.
TESSALINE_VECTOR_CLONES
void addRowPairs(std::uint16_t* high, std::uint16_t* low, RowPair p, RowPair q, int width) {
    // Taken apart into locals, so that the compiler knows the stores to the
    // sums cannot change them.
    const unsigned pTap = p.tap, qTap = q.tap;
    const std::uint16_t *a = p.above, *b = p.below, *c = q.above, *d = q.below;
    for (int x = 0; x < width; ++x) {
        high[x] = static_cast<std::uint16_t>(high[x] + pTap * ((a[x] >> 8) + (b[x] >> 8)) +
                                             qTap * ((c[x] >> 8) + (d[x] >> 8)));
        low[x] = static_cast<std::uint16_t>(low[x] + pTap * ((a[x] & 0xff) + (b[x] & 0xff)) +
                                            qTap * ((c[x] & 0xff) + (d[x] & 0xff)));
    }
}

Scratch& threadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// The library's 8-bit taps: its double kernel scaled to 8 fraction bits from
// the outside in, each rounding error carried to the next tap, and the centre
// taking what is left so that the taps sum to exactly 256.
std::vector<std::uint16_t> fixedPointTaps(int radius, int sigma) {
    const int size = 2 * radius + 1;
    std::vector<std::uint16_t> taps(static_cast<std::size_t>(size), 0);
    if (size == 1) {
        taps[0] = 256;
        return taps;
    }
    const cv::Mat kernel = cv::getGaussianKernel(size, sigma, CV_64F);
    double error = 0;
    int sum = 0;
    for (int i = 0; i < radius; ++i) {
        const double wanted = kernel.at<double>(i) * 256 + error;
        const int tap = cvRound(wanted);
        error = wanted - tap;
        taps[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(tap);
        taps[static_cast<std::size_t>(size - 1 - i)] = static_cast<std::uint16_t>(tap);
        sum += tap;
    }
    taps[static_cast<std::size_t>(radius)] = static_cast<std::uint16_t>(256 - 2 * sum);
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
    m_taps = fixedPointTaps(m_radius, sigma);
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

    // Vertical pass, symmetric in the same way. A 32-bit sum of tap x h is
    // kept as 256 A + B, where A sums tap x (h >> 8) and B sums tap x
    // (h & 255): both stay below 2^16, which halves the vector work, and
    // 256 A + B reaches 2^15 (a blurred value of one half) exactly when
    // A + (B >> 8) reaches 128.
    auto sumsRow = [&](int row) -> const std::uint16_t* {
        if (row < firstRow || row >= endRow ||
            !s.rowHasDifference[static_cast<std::size_t>(row - firstRow)])
            return s.zeros.data();
        return s.rows.data() + static_cast<std::size_t>(row - firstRow) * width;
    };
    s.high.resize(static_cast<std::size_t>(width));
    s.low.resize(static_cast<std::size_t>(width));
    std::uint16_t* high = s.high.data();
    std::uint16_t* low = s.low.data();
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
        std::fill(high, high + width, std::uint16_t{0});
        std::fill(low, low + width, std::uint16_t{0});
        for (std::size_t i = 0; i < window.size(); i += 2)
            addRowPairs(high, low, window[i], window[i + 1], width);
        for (int x = 0; x < width; ++x)
            out[x] = high[x] + (low[x] >> 8) >= 128 ? 255 : 0;
    }
}

} // namespace tessaline::compare
