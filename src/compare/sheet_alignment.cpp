#include "common/parallel.h"
#include "common/vector_clones.h"
#include "compare/comparison_filters.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessaline::compare {

namespace {

// --- alignment -----------------------------------------------------------------

// The reduced sheets' larger side: enough detail for a drawing's lines to
// correlate, small enough that the transforms cost a few milliseconds.
constexpr int kReducedSide = 512;
// The search reaches this fraction of the larger side each way, or farther
// when the caller asks (see searchRange).
constexpr double kSearchFraction = 0.025;
// Full-resolution tiles that make the shift exact, and how many of them.
constexpr int kTileSide = 256;
constexpr int kTiles = 4;
// A sheet with less ink than this fraction of its pixels is blank for the
// alignment.
constexpr double kLeastInk = 1e-5;
// Shifts this many reduced pixels or more from the one found are rivals.
constexpr int kApart = 3;
// The least side, in reduced pixels, of a sheet whose shift can be judged: a
// rival kApart away must still lie mostly on it, or every rival misses and
// any shift seems sure.
constexpr int kLeastReducedSide = 2 * kApart + 2;
// The least side of a full-resolution tile that can make the shift exact,
// and the least number of reduction steps across it: the coarse shift may
// be off by about one step, which the tile must show with room to spare.
constexpr int kLeastTileSide = 32;
constexpr int kLeastTileSteps = 4;

cv::Mat grayMat(const GraySheet& sheet) {
    return cv::Mat(sheet.height(), sheet.width(), CV_8UC1, const_cast<std::uint8_t*>(sheet.data()),
                   sheet.stride());
}

// Adds a row of values to 16-bit column sums, which hold 257 rows.
TESSALINE_VECTOR_CLONES
void addRow(std::uint16_t* sums, const std::uint8_t* row, int count) {
    for (int x = 0; x < count; ++x)
        sums[x] = static_cast<std::uint16_t>(sums[x] + row[x]);
}

// The sheet shrunk by `factor`, ink positive: each value is the mean ink of a
// factor x factor block, as floats. Blocks that the sheet's right and bottom
// edges cut are left out (at most factor - 1 pixels). Done by hand: column
// sums of the block's rows, then sums along them, which the compiler
// vectorises; OpenCV's area resampling took several times as long.
cv::Mat reducedInk(const GraySheet& sheet, int factor) {
    constexpr int kRowsPerSum = 257;
    const int cols = std::max(1, sheet.width() / factor);
    const int rows = std::max(1, sheet.height() / factor);
    cv::Mat ink(rows, cols, CV_32F);
    const int usedRows = std::min(sheet.height(), rows * factor);
    const int usedCols = std::min(sheet.width(), cols * factor);
    parallelFor(rows, [&](int r) {
        thread_local std::vector<std::uint16_t> sums;
        thread_local std::vector<std::uint64_t> wide;
        wide.assign(static_cast<std::size_t>(usedCols), 0);
        const int y1 = std::min(usedRows, (r + 1) * factor);
        for (int y0 = r * factor; y0 < y1; y0 += kRowsPerSum) {
            sums.assign(static_cast<std::size_t>(usedCols), 0);
            for (int y = y0; y < std::min(y1, y0 + kRowsPerSum); ++y)
                addRow(sums.data(), sheet.row(y), usedCols);
            for (std::size_t x = 0; x < sums.size(); ++x)
                wide[x] += sums[x];
        }
        const double count = double(y1 - r * factor) * std::min(factor, usedCols);
        auto* out = ink.ptr<float>(r);
        for (int c = 0; c < cols; ++c) {
            std::uint64_t block = 0;
            for (int i = c * factor; i < std::min(usedCols, (c + 1) * factor); ++i)
                block += wide[static_cast<std::size_t>(i)];
            out[c] = static_cast<float>(255.0 - double(block) / count);
        }
    });
    return ink;
}

// `image` placed at the top-left of a rows x cols plane of zeros.
cv::Mat padded(const cv::Mat& image, int rows, int cols) {
    cv::Mat plane = cv::Mat::zeros(rows, cols, CV_32F);
    image.copyTo(plane(cv::Rect(0, 0, image.cols, image.rows)));
    return plane;
}

// Two correlation surfaces of two planes of equal size; the value at
// (dx, dy) (taken modulo the size) tells how well a(x + dx, y + dy) matches
// b(x, y).
struct Surfaces {
    // Phase correlation: every frequency weighs the same, so the peak of a
    // drawing's shift is sharp.
    cv::Mat phase;
    // The plain correlation of both planes softened by a Gaussian of
    // kSoftening, divided by the norms of the softened planes: 1 where the
    // ink of both covers each other wholly, near 0 where it misses.
    cv::Mat cover;
};

// The softening of the coverage, in reduced pixels: a shift that falls
// between two reduced pixels still covers as it should.
constexpr double kSoftening = 1.0;

Surfaces correlationSurfaces(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat fa, fb, product;
    cv::dft(a, fa, cv::DFT_COMPLEX_OUTPUT);
    cv::dft(b, fb, cv::DFT_COMPLEX_OUTPUT);
    cv::mulSpectrums(fa, fb, product, 0, true);
    cv::Mat whitened(product.size(), product.type());
    cv::Mat softened(product.size(), product.type());
    // The Gaussian's transfer function, squared since both planes are
    // softened, and the softened planes' energies (Parseval).
    const double k = 2.0 * CV_PI * CV_PI * kSoftening * kSoftening;
    double energyA = 0, energyB = 0;
    for (int y = 0; y < product.rows; ++y) {
        const double fy = std::min(y, product.rows - y) / double(product.rows);
        const auto* p = product.ptr<cv::Vec2f>(y);
        const auto* pa = fa.ptr<cv::Vec2f>(y);
        const auto* pb = fb.ptr<cv::Vec2f>(y);
        auto* w = whitened.ptr<cv::Vec2f>(y);
        auto* sf = softened.ptr<cv::Vec2f>(y);
        for (int x = 0; x < product.cols; ++x) {
            const double fx = std::min(x, product.cols - x) / double(product.cols);
            const float magnitude = std::hypot(p[x][0], p[x][1]);
            w[x] = magnitude > 1e-6f ? p[x] / magnitude : cv::Vec2f(0, 0);
            const double g2 = std::exp(-2.0 * k * (fx * fx + fy * fy));
            sf[x] = p[x] * static_cast<float>(g2);
            energyA += g2 * (double(pa[x][0]) * pa[x][0] + double(pa[x][1]) * pa[x][1]);
            energyB += g2 * (double(pb[x][0]) * pb[x][0] + double(pb[x][1]) * pb[x][1]);
        }
    }
    Surfaces surfaces;
    cv::idft(whitened, surfaces.phase, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    cv::idft(softened, surfaces.cover, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    const double norm = std::sqrt(energyA * energyB) / double(product.total());
    if (norm > 0)
        surfaces.cover /= norm;
    return surfaces;
}

struct Peak {
    int dx = 0;
    int dy = 0;
    float value = 0;
};

// The highest value of `surface` at shifts within `reach` each way, leaving
// out those within `exclude` of `away` when given.
Peak highestWithin(const cv::Mat& surface, int reach, const Peak* away, int exclude) {
    Peak best{0, 0, -1e30f};
    for (int dy = -reach; dy <= reach; ++dy) {
        const float* row = surface.ptr<float>((dy + surface.rows) % surface.rows);
        for (int dx = -reach; dx <= reach; ++dx) {
            if (away && std::abs(dx - away->dx) <= exclude && std::abs(dy - away->dy) <= exclude)
                continue;
            const float v = row[(dx + surface.cols) % surface.cols];
            if (v > best.value)
                best = {dx, dy, v};
        }
    }
    return best;
}

// Ink pixels (darker than mid-gray) that a tile of the old sheet at `tile`
// shares with the new sheet moved by (dx, dy).
std::int64_t sharedInk(const GraySheet& oldSheet, const GraySheet& newSheet, const cv::Rect& tile,
                       int dx, int dy) {
    std::int64_t shared = 0;
    for (int y = tile.y; y < tile.y + tile.height; ++y) {
        const int ny = y - dy;
        if (ny < 0 || ny >= newSheet.height())
            continue;
        const std::uint8_t* o = oldSheet.row(y);
        const std::uint8_t* n = newSheet.row(ny);
        const int xb = std::max(tile.x, dx);
        const int xe = std::min(tile.x + tile.width, newSheet.width() + dx);
        for (int x = xb; x < xe; ++x)
            shared += (o[x] < 128) & (n[x - dx] < 128);
    }
    return shared;
}

// The tiles of the old sheet with the most ink that the new sheet, moved by
// (dx, dy), also has ink on: where the exact shift can be read best. Sets
// `tooSmall` when the sheets were reduced and no tile large enough to make
// the shift exact fits both.
std::vector<cv::Rect> inkiestTiles(const cv::Mat& oldInk, const cv::Mat& newInk, int factor,
                                   const GraySheet& oldSheet, const GraySheet& newSheet, int dx,
                                   int dy, bool& tooSmall) {
    struct Candidate {
        double ink;
        cv::Rect tile;
    };
    std::vector<Candidate> candidates;
    const int margin = factor + 2;
    const cv::Rect bounds(0, 0, oldInk.cols, oldInk.rows);
    const cv::Rect newBounds(0, 0, newInk.cols, newInk.rows);
    // Tiles of `side` from `origin` on, within `area`; `clip` takes the
    // reduced rectangles that the reduction's cut edges leave out as far as
    // they lie on it, instead of passing over the tile.
    auto gather = [&](int side, cv::Point origin, const cv::Rect& area, bool clip) {
        bool fitted = false;
        for (int y = origin.y; y + side <= area.y + area.height; y += side)
            for (int x = origin.x; x + side <= area.x + area.width; x += side) {
                const cv::Rect tile(x, y, side, side);
                // The new sheet's tile, with room for the refinement, lies
                // within the new sheet.
                const cv::Rect moved(x - dx - margin, y - dy - margin, side + 2 * margin,
                                     side + 2 * margin);
                if (moved.x < 0 || moved.y < 0 || moved.x + moved.width > newSheet.width() ||
                    moved.y + moved.height > newSheet.height())
                    continue;
                fitted = true;
                cv::Rect small(x / factor, y / factor, std::max(1, side / factor),
                               std::max(1, side / factor));
                cv::Rect smallMoved((x - dx) / factor, (y - dy) / factor, small.width,
                                    small.height);
                if (clip) {
                    small &= bounds;
                    smallMoved &= newBounds;
                    if (small.empty() || smallMoved.empty())
                        continue;
                } else if ((small & bounds) != small || (smallMoved & newBounds) != smallMoved) {
                    continue;
                }
                const double ink =
                    std::min(cv::sum(oldInk(small))[0], cv::sum(newInk(smallMoved))[0]);
                if (ink > 0)
                    candidates.push_back({ink, tile});
            }
        return fitted;
    };
    const int side = std::min({kTileSide, oldSheet.width(), oldSheet.height()});
    tooSmall = false;
    const bool fitted =
        gather(side, {0, 0}, cv::Rect(0, 0, oldSheet.width(), oldSheet.height()), false);
    // Unreduced, the search itself was at full resolution.
    if (!fitted && factor > 1) {
        // A sheet too narrow for the tiles above: tiles as large as fit in
        // the part of the old sheet that the moved new sheet covers with the
        // margin to spare.
        const int x0 = std::max(0, dx + margin);
        const int y0 = std::max(0, dy + margin);
        const int x1 = std::min(oldSheet.width(), newSheet.width() + dx - margin);
        const int y1 = std::min(oldSheet.height(), newSheet.height() + dy - margin);
        const int fits = std::min({kTileSide, x1 - x0, y1 - y0});
        tooSmall = fits < std::max(kLeastTileSide, kLeastTileSteps * factor);
        if (!tooSmall)
            gather(fits, {x0, y0}, cv::Rect(x0, y0, x1 - x0, y1 - y0), true);
    }
    const std::size_t kept = std::min<std::size_t>(kTiles, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept),
                      candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.ink > b.ink; });
    std::vector<cv::Rect> tiles;
    for (std::size_t i = 0; i < kept; ++i)
        tiles.push_back(candidates[i].tile);
    return tiles;
}

cv::Mat tileInk(const GraySheet& sheet, const cv::Rect& tile) {
    cv::Mat ink;
    grayMat(sheet)(tile).convertTo(ink, CV_32F, -1.0, 255.0);
    return ink;
}

// How much the sheets are reduced, and how far the search reaches each way
// in reduced pixels.
struct SearchRange {
    int factor = 1;
    int reach = 0;
};

// The reach is kSearchFraction of the larger side, or `leastReach` full
// pixels when that is more (a small sheet moved by a few millimetres), but
// never beyond the side, where nothing would overlap. The correlation planes
// hold the reduced sheet and the reach, and their transforms are most of
// the cost: for a reach beyond the fraction the sheets are reduced further
// where needed, so that a plane's side stays within what the fraction's
// reach gives a sheet reduced to kReducedSide.
SearchRange searchRange(int larger, int leastReach) {
    SearchRange range;
    range.factor = std::max(1, (larger + kReducedSide - 1) / kReducedSide);
    const double wanted = std::min(leastReach, larger);
    if (wanted <= kSearchFraction * larger) {
        range.reach = static_cast<int>(std::ceil(kSearchFraction * larger / range.factor)) + 1;
        return range;
    }
    const double planeSide = kReducedSide * (1 + kSearchFraction);
    range.factor =
        std::max(range.factor, static_cast<int>(std::ceil((larger + wanted) / planeSide)));
    range.reach = static_cast<int>(std::ceil(wanted / range.factor)) + 1;
    return range;
}

} // namespace

SheetAlignment findAlignment(const GraySheet& oldSheet, const GraySheet& newSheet, int leastReach) {
    SheetAlignment found;
    if (oldSheet.empty() || newSheet.empty())
        return found;
    const int larger =
        std::max({oldSheet.width(), oldSheet.height(), newSheet.width(), newSheet.height()});
    const SearchRange range = searchRange(larger, leastReach);
    const int factor = range.factor;
    const cv::Mat oldInk = reducedInk(oldSheet, factor);
    const cv::Mat newInk = reducedInk(newSheet, factor);
    // Too few reduced pixels across for any rival to be judged: no
    // confidence at all rather than a confident guess.
    if (std::min({oldInk.rows, oldInk.cols, newInk.rows, newInk.cols}) < kLeastReducedSide) {
        found.confidence.reset();
        return found;
    }
    const double least = kLeastInk * 255.0;
    if (cv::mean(oldInk)[0] < least || cv::mean(newInk)[0] < least)
        return found;

    // Planes large enough that no shift within reach wraps onto another.
    const int reach = range.reach;
    const int rows = cv::getOptimalDFTSize(std::max(oldInk.rows, newInk.rows) + reach);
    const int cols = cv::getOptimalDFTSize(std::max(oldInk.cols, newInk.cols) + reach);
    const Surfaces surfaces =
        correlationSurfaces(padded(oldInk, rows, cols), padded(newInk, rows, cols));
    const Peak first = highestWithin(surfaces.phase, reach, nullptr, 0);
    if (first.value <= 0)
        return found;
    const Peak second = highestWithin(surfaces.phase, reach, &first, 2);
    const double distinct = std::clamp(1.0 - std::max(0.0f, second.value) / first.value, 0.0, 1.0);

    // To the pixel: the tiles with the most ink, correlated at full size.
    int dx = first.dx * factor;
    int dy = first.dy * factor;
    bool tooSmall = false;
    const std::vector<cv::Rect> tiles =
        inkiestTiles(oldInk, newInk, factor, oldSheet, newSheet, dx, dy, tooSmall);
    // Without a tile the shift would stay as coarse as the reduction.
    if (tooSmall) {
        found.confidence.reset();
        return found;
    }
    if (factor > 1 && !tiles.empty()) {
        double bestResponse = -1;
        cv::Point2d residual;
        for (const cv::Rect& tile : tiles) {
            const cv::Rect moved(tile.x - dx, tile.y - dy, tile.width, tile.height);
            const cv::Mat a = tileInk(oldSheet, tile);
            const cv::Mat b = tileInk(newSheet, moved);
            cv::Mat window;
            cv::createHanningWindow(window, a.size(), CV_32F);
            double response = 0;
            const cv::Point2d shift = cv::phaseCorrelate(b, a, window, &response);
            if (response > bestResponse) {
                bestResponse = response;
                residual = shift;
            }
        }
        dx += static_cast<int>(std::lround(residual.x));
        dy += static_cast<int>(std::lround(residual.y));
    }
    // The last pixel either way, by the ink the tiles share.
    if (!tiles.empty()) {
        std::int64_t bestShared = -1;
        int bestX = dx, bestY = dy;
        for (int ey = -1; ey <= 1; ++ey)
            for (int ex = -1; ex <= 1; ++ex) {
                std::int64_t shared = 0;
                for (const cv::Rect& tile : tiles)
                    shared += sharedInk(oldSheet, newSheet, tile, dx + ex, dy + ey);
                if (shared > bestShared) {
                    bestShared = shared;
                    bestX = dx + ex;
                    bestY = dy + ey;
                }
            }
        dx = bestX;
        dy = bestY;
    }

    // How well the shift found covers, against the best cover of any shift
    // clearly apart from it.
    const Peak here{static_cast<int>(std::lround(double(dx) / factor)),
                    static_cast<int>(std::lround(double(dy) / factor)), 0};
    float covered = -1;
    for (int ey = -1; ey <= 1; ++ey)
        for (int ex = -1; ex <= 1; ++ex) {
            const int cx = ((here.dx + ex) % cols + cols) % cols;
            const int cy = ((here.dy + ey) % rows + rows) % rows;
            covered = std::max(covered, surfaces.cover.at<float>(cy, cx));
        }
    const Peak rival = highestWithin(surfaces.cover, reach, &here, kApart);
    // The share of the rival's misfit that the shift found leaves: 1 when
    // it covers wholly, 0 when it covers no better than the rival.
    const double rivalCover = std::clamp(double(rival.value), 0.0, 0.999);
    const double margin = std::clamp((double(covered) - rivalCover) / (1.0 - rivalCover), 0.0, 1.0);
    const double confidence = distinct * margin;
    found.dx = dx;
    found.dy = dy;
    // Rounded to a thousandth, so that the report reads the same number the
    // rule was applied to.
    found.confidence = std::round(confidence * 1000.0) / 1000.0;
    found.applied = *found.confidence >= kAlignConfidenceFloor;
    return found;
}

void shiftSheet(const GraySheet& sheet, int dx, int dy, GraySheet& out) {
    const int width = sheet.width();
    const int height = sheet.height();
    out.reshape(width, height);
    if (out.empty())
        return;
    const int x0 = std::clamp(dx, 0, width);
    const int x1 = std::clamp(width + dx, 0, width);
    parallelFor((height + 127) / 128, [&](int band) {
        for (int y = band * 128; y < std::min(height, (band + 1) * 128); ++y) {
            std::uint8_t* row = out.row(y);
            const int from = y - dy;
            if (from < 0 || from >= height || x1 <= x0) {
                std::memset(row, 255, static_cast<std::size_t>(width));
                continue;
            }
            std::memset(row, 255, static_cast<std::size_t>(x0));
            std::memcpy(row + x0, sheet.row(from) + (x0 - dx), static_cast<std::size_t>(x1 - x0));
            std::memset(row + x1, 255, static_cast<std::size_t>(width - x1));
        }
    });
}

} // namespace tessaline::compare
