#include "view/resample.h"

#include "common/parallel.h"
#include "common/vector_clones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

// The row kernels are written as plain loops over 16-bit lanes that the
// compiler turns into vector code, with a copy for AVX2 beside the baseline
// one (common/vector_clones.h).

namespace tessaline::view {

namespace {

// Fixed point. Weights carry 14 fraction bits, so that the few weights above
// 1 near the edges still fit a 16-bit lane. Samples enter centred on 128 and
// shifted up by 8 bits, which uses the whole signed 16-bit range; the product
// rounded to its top 16 bits (the multiply-high-round instruction) leaves the
// vertical pass with 7 fraction bits and the horizontal pass with 6. Sums of
// Lanczos weights in absolute value stay below 1.3, so no lane overflows.
constexpr int kWeightOne = 1 << 14;
constexpr int kLanes = 16;
// Elements of a row the vertical pass finishes before moving on, so that its
// accumulators stay in the first-level cache.
constexpr int kVerticalChunk = 4096;
// Below this many target pixels a second thread costs more than it saves.
constexpr long kPixelsPerThread = 1 << 16;

inline std::int16_t mulhrs(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>((((static_cast<std::int32_t>(a) * b) >> 14) + 1) >> 1);
}

inline std::int16_t centred(std::uint8_t sample) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(sample << 8) ^ 0x8000u);
}

inline std::uint8_t fromQ6(int value) {
    return static_cast<std::uint8_t>(std::clamp(128 + ((value + 32) >> 6), 0, 255));
}

inline std::uint8_t fromQ7(int value) {
    return static_cast<std::uint8_t>(std::clamp(128 + ((value + 64) >> 7), 0, 255));
}

double sinc(double x) {
    if (x == 0.0)
        return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    return x > -3.0 && x < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// For every target index along one axis, the run of source indices that it
// reads and their weights, which sum to exactly kWeightOne so that flat areas
// (white paper above all) come out unchanged.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<std::int16_t> weights; // `stride` slots per target index
    int stride = 0;
    bool identity = false;
};

Taps lanczosTaps(int in, int out) {
    Taps taps;
    taps.identity = in == out;
    const double scale = static_cast<double>(in) / out;
    const double filterScale = std::max(scale, 1.0);
    const double support = 3.0 * filterScale;
    taps.stride = static_cast<int>(std::ceil(2.0 * support)) + 1;
    taps.first.resize(out);
    taps.count.resize(out);
    taps.weights.assign(static_cast<std::size_t>(out) * taps.stride, 0);
    std::vector<double> exact(taps.stride);
    std::vector<int> fixed(taps.stride);
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale;
        // Nearest whole column; below zero both roundings clamp to 0.
        const int lo = std::max(static_cast<int>(std::floor(centre - support + 0.5)), 0);
        const int hi = std::min(static_cast<int>(std::floor(centre + support + 0.5)), in);
        const int n = std::max(hi - lo, 1);
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            exact[k] = lanczos3((lo + k - centre + 0.5) / filterScale);
            sum += exact[k];
        }
        int total = 0;
        int largest = 0;
        for (int k = 0; k < n; ++k) {
            fixed[k] = sum != 0.0 ? static_cast<int>(std::lround(exact[k] / sum * kWeightOne)) : 0;
            total += fixed[k];
            if (std::abs(fixed[k]) > std::abs(fixed[largest]))
                largest = k;
        }
        fixed[largest] += kWeightOne - total;
        int begin = 0;
        int end = n;
        while (begin < end - 1 && fixed[begin] == 0)
            ++begin;
        while (end - 1 > begin && fixed[end - 1] == 0)
            --end;
        taps.first[i] = lo + begin;
        taps.count[i] = end - begin;
        std::int16_t* slot = taps.weights.data() + static_cast<std::size_t>(i) * taps.stride;
        for (int k = begin; k < end; ++k)
            slot[k - begin] = static_cast<std::int16_t>(fixed[k]);
    }
    return taps;
}

// The horizontal pass works on kLanes neighbouring target pixels at once: all
// the source pixels that any of them reads, each with one weight per lane
// (zero where a lane does not read it). That spends multiplies on zeros but
// needs no gathering of scattered pixels, which is what makes it vector code.
struct Band {
    int firstTarget = 0;
    int targets = 0;
    int firstSource = 0;
    int span = 0;
    std::size_t weightOffset = 0;
};

struct BandPlan {
    std::vector<Band> bands;
    std::vector<std::int16_t> weights;
};

BandPlan bandPlan(const Taps& taps) {
    BandPlan plan;
    const int out = static_cast<int>(taps.first.size());
    for (int x0 = 0; x0 < out; x0 += kLanes) {
        Band band;
        band.firstTarget = x0;
        band.targets = std::min(kLanes, out - x0);
        band.firstSource = taps.first[x0];
        int end = 0;
        for (int l = 0; l < band.targets; ++l) {
            band.firstSource = std::min(band.firstSource, taps.first[x0 + l]);
            end = std::max(end, taps.first[x0 + l] + taps.count[x0 + l]);
        }
        band.span = end - band.firstSource;
        band.weightOffset = plan.weights.size();
        plan.weights.resize(plan.weights.size() + static_cast<std::size_t>(band.span) * kLanes, 0);
        for (int l = 0; l < band.targets; ++l) {
            const int x = x0 + l;
            const std::int16_t* w = taps.weights.data() + static_cast<std::size_t>(x) * taps.stride;
            for (int k = 0; k < taps.count[x]; ++k) {
                const int j = taps.first[x] + k - band.firstSource;
                plan.weights[band.weightOffset + static_cast<std::size_t>(j) * kLanes + l] = w[k];
            }
        }
        plan.bands.push_back(band);
    }
    return plan;
}

// One target row of the vertical pass, before the horizontal one: `n` samples,
// centred, with 7 fraction bits. Sample counts are pointer-sized: three
// samples a pixel overflow an int from 715,827,883 pixels on.
TESSALINE_VECTOR_CLONES
void verticalRow(const std::uint8_t* const* rows, const std::int16_t* weights, int taps,
                 std::int16_t* out, std::ptrdiff_t n) {
    for (std::ptrdiff_t j0 = 0; j0 < n; j0 += kVerticalChunk) {
        const int len = static_cast<int>(std::min<std::ptrdiff_t>(kVerticalChunk, n - j0));
        std::int16_t* acc = out + j0;
        int k = 0;
        if (taps >= 2) {
            const std::uint8_t* a = rows[0] + j0;
            const std::uint8_t* b = rows[1] + j0;
            const std::int16_t wa = weights[0], wb = weights[1];
            for (int j = 0; j < len; ++j)
                acc[j] = static_cast<std::int16_t>(mulhrs(centred(a[j]), wa) +
                                                   mulhrs(centred(b[j]), wb));
            k = 2;
        } else {
            const std::uint8_t* a = rows[0] + j0;
            const std::int16_t wa = weights[0];
            for (int j = 0; j < len; ++j)
                acc[j] = mulhrs(centred(a[j]), wa);
            k = 1;
        }
        for (; k + 1 < taps; k += 2) {
            const std::uint8_t* a = rows[k] + j0;
            const std::uint8_t* b = rows[k + 1] + j0;
            const std::int16_t wa = weights[k], wb = weights[k + 1];
            for (int j = 0; j < len; ++j)
                acc[j] = static_cast<std::int16_t>(acc[j] + mulhrs(centred(a[j]), wa) +
                                                   mulhrs(centred(b[j]), wb));
        }
        if (k < taps) {
            const std::uint8_t* a = rows[k] + j0;
            const std::int16_t wa = weights[k];
            for (int j = 0; j < len; ++j)
                acc[j] = static_cast<std::int16_t>(acc[j] + mulhrs(centred(a[j]), wa));
        }
    }
}

TESSALINE_VECTOR_CLONES
void horizontalRow(const std::int16_t* in, const Band* bands, int bandCount,
                   const std::int16_t* weights, std::uint8_t* out) {
    for (int b = 0; b < bandCount; ++b) {
        const Band& band = bands[b];
        std::int16_t red[kLanes] = {}, green[kLanes] = {}, blue[kLanes] = {};
        const std::int16_t* pixel = in + 3 * static_cast<std::size_t>(band.firstSource);
        const std::int16_t* w = weights + band.weightOffset;
        for (int j = 0; j < band.span; ++j, pixel += 3, w += kLanes) {
            const std::int16_t r = pixel[0], g = pixel[1], bl = pixel[2];
            for (int l = 0; l < kLanes; ++l) {
                red[l] = static_cast<std::int16_t>(red[l] + mulhrs(r, w[l]));
                green[l] = static_cast<std::int16_t>(green[l] + mulhrs(g, w[l]));
                blue[l] = static_cast<std::int16_t>(blue[l] + mulhrs(bl, w[l]));
            }
        }
        std::uint8_t* target = out + 3 * static_cast<std::size_t>(band.firstTarget);
        for (int l = 0; l < band.targets; ++l) {
            target[3 * l] = fromQ6(red[l]);
            target[3 * l + 1] = fromQ6(green[l]);
            target[3 * l + 2] = fromQ6(blue[l]);
        }
    }
}

TESSALINE_VECTOR_CLONES
void narrowRow(const std::int16_t* in, std::uint8_t* out, std::ptrdiff_t n) {
    for (std::ptrdiff_t j = 0; j < n; ++j)
        out[j] = fromQ7(in[j]);
}

std::vector<int> nearestIndices(int in, int out) {
    std::vector<int> index(out);
    const double scale = static_cast<double>(in) / out;
    for (int i = 0; i < out; ++i)
        index[i] = std::min(static_cast<int>((i + 0.5) * scale), in - 1);
    return index;
}

} // namespace

struct Resampling::Plan {
    Filter filter = Filter::Lanczos;
    int sourceWidth = 0;
    // Lanczos
    Taps vertical;
    Taps horizontal;
    BandPlan bands;
    // Nearest
    std::vector<int> columns;
    std::vector<int> rows;
};

Resampling::Resampling(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight,
                       Filter filter)
    : m_plan(std::make_unique<Plan>()) {
    m_plan->filter = filter;
    m_plan->sourceWidth = sourceWidth;
    if (filter == Filter::Nearest) {
        m_plan->columns = nearestIndices(sourceWidth, targetWidth);
        m_plan->rows = nearestIndices(sourceHeight, targetHeight);
        return;
    }
    m_plan->vertical = lanczosTaps(sourceHeight, targetHeight);
    m_plan->horizontal = lanczosTaps(sourceWidth, targetWidth);
    if (!m_plan->horizontal.identity)
        m_plan->bands = bandPlan(m_plan->horizontal);
}

Resampling::~Resampling() = default;
Resampling::Resampling(Resampling&&) noexcept = default;
Resampling& Resampling::operator=(Resampling&&) noexcept = default;

Resampling::Scratch Resampling::scratch() const {
    if (m_plan->filter == Filter::Nearest)
        return {};
    return {std::vector<std::int16_t>(3 * static_cast<std::size_t>(m_plan->sourceWidth)),
            std::vector<const std::uint8_t*>(m_plan->vertical.stride)};
}

void Resampling::run(const RgbView& source, const MutableRgbView& target, int begin, int end,
                     Scratch& scratch) const {
    const Plan& plan = *m_plan;
    const std::size_t bytes = 3 * static_cast<std::size_t>(target.width);
    if (plan.filter == Filter::Nearest) {
        for (int y = begin; y < end; ++y) {
            std::uint8_t* out = target.row(y);
            // When magnifying, neighbouring target rows mostly repeat a source row.
            if (y > begin && plan.rows[y] == plan.rows[y - 1]) {
                std::memcpy(out, target.row(y - 1), bytes);
                continue;
            }
            const std::uint8_t* in = source.row(plan.rows[y]);
            for (int x = 0; x < target.width; ++x, out += 3) {
                const std::uint8_t* pixel = in + 3 * static_cast<std::size_t>(plan.columns[x]);
                out[0] = pixel[0];
                out[1] = pixel[1];
                out[2] = pixel[2];
            }
        }
        return;
    }
    if (plan.vertical.identity && plan.horizontal.identity) {
        for (int y = begin; y < end; ++y)
            std::memcpy(target.row(y), source.row(y), bytes);
        return;
    }
    const std::ptrdiff_t samples = 3 * static_cast<std::ptrdiff_t>(source.width);
    std::int16_t* columnSums = scratch.sums.data();
    const std::uint8_t** rows = scratch.rows.data();
    for (int y = begin; y < end; ++y) {
        const int taps = plan.vertical.count[y];
        for (int k = 0; k < taps; ++k)
            rows[k] = source.row(plan.vertical.first[y] + k);
        verticalRow(
            rows, plan.vertical.weights.data() + static_cast<std::size_t>(y) * plan.vertical.stride,
            taps, columnSums, samples);
        if (plan.horizontal.identity)
            narrowRow(columnSums, target.row(y), samples);
        else
            horizontalRow(columnSums, plan.bands.bands.data(),
                          static_cast<int>(plan.bands.bands.size()), plan.bands.weights.data(),
                          target.row(y));
    }
}

void Resampling::runAll(const RgbView& source, const MutableRgbView& target,
                        std::vector<Scratch>& scratch) const {
    forEachRowSlice(
        target.height, static_cast<int>(scratch.size()),
        [&](int worker, int begin, int end) { run(source, target, begin, end, scratch[worker]); });
}

int Resampling::threadsFor(int targetWidth, int targetHeight) {
    const long pixels = static_cast<long>(targetWidth) * targetHeight;
    return static_cast<int>(std::clamp<long>(pixels / kPixelsPerThread, 1, workerThreads()));
}

void resample(const RgbView& source, const MutableRgbView& target, Filter filter, int threads) {
    const Resampling resampling(source.width, source.height, target.width, target.height, filter);
    const int workers = threads > 0 ? threads : Resampling::threadsFor(target.width, target.height);
    // Scratch is made before the rows are shared out, one per worker, so
    // that no slice allocates.
    std::vector<Resampling::Scratch> scratch;
    scratch.reserve(static_cast<std::size_t>(workers));
    for (int worker = 0; worker < workers; ++worker)
        scratch.push_back(resampling.scratch());
    resampling.runAll(source, target, scratch);
}

} // namespace tessaline::view
