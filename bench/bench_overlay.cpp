// The composition kernel against its yardsticks, on an A0 sheet at 150 dpi:
// the straightforward composition (one full pass per step) and, for identical
// sheets, a floor pass that only reads both sheets and writes the RGB result.
// Each benchmark takes the number of threads as its argument; compare figures
// of the same thread count.

#include "common/parallel.h"
#include "compare/comparison.h"
#include "compare/comparison_filters.h"
#include "compare/overlay.h"
#include "sparse_pair.h"
#include "straightforward_ink_tolerance.h"
#include "support/reference_overlay.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <opencv2/core/utility.hpp>
#include <vector>

using namespace tessaline;
using compare::ComposedSheet;
using compare::GraySheet;
using compare::Rgba;

namespace {

constexpr int kWidth = 6600; // about A0 at 150 dpi
constexpr int kHeight = 5100;
const Rgba kOld{0, 0, 255, 255}, kNew{255, 0, 0, 255}, kBoth{0, 0, 0, 255},
    kHighlight{255, 250, 0, 255};

const auto& sparse() {
    static const auto pair = bench::sparsePair(kWidth, kHeight, 0.015);
    return pair;
}

bool sameBytes(const ComposedSheet& a, const ComposedSheet& b) {
    return a.width() == b.width() && a.height() == b.height() &&
           std::memcmp(a.data(), b.data(), a.byteCount()) == 0;
}

// A fast path that differs from the yardstick is not worth timing.
bool matchesYardstick(const GraySheet& o, const GraySheet& n) {
    return sameBytes(compare::image_op_blur(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10),
                     test::referenceOverlay(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10));
}

template <typename Compose>
void run(benchmark::State& state, const Compose& compose) {
    cv::setNumThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ComposedSheet result = compose();
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    cv::setNumThreads(-1);
}

void BM_image_op_blur_sparse(benchmark::State& state) {
    const auto& [o, n] = sparse();
    static const bool same = matchesYardstick(o, n);
    if (!same) {
        state.SkipWithError("differs from the straightforward composition");
        return;
    }
    run(state,
        [&] { return compare::image_op_blur(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10); });
}

// The same composition finding the change regions too: what the regions
// add to it.
void BM_image_op_blur_sparse_regions(benchmark::State& state) {
    const auto& [o, n] = sparse();
    std::vector<compare::ChangeRegion> regions;
    run(state, [&] {
        return compare::image_op_blur(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10, &regions);
    });
    state.counters["regions"] = static_cast<double>(regions.size());
}

void BM_straightforward_sparse(benchmark::State& state) {
    const auto& [o, n] = sparse();
    run(state,
        [&] { return test::referenceOverlay(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10); });
}

void BM_image_op_blur_identical(benchmark::State& state) {
    const GraySheet& o = sparse().first;
    static const bool same = matchesYardstick(o, o);
    if (!same) {
        state.SkipWithError("differs from the straightforward composition");
        return;
    }
    run(state,
        [&] { return compare::image_op_blur(&o, &o, true, kOld, kNew, kBoth, kHighlight, 10); });
}

// The least any composition must do: read both sheets and write every byte of
// the RGB result, with next to no work per pixel (the result is one gray
// per row), shared among the same threads in the same bands.
void BM_floor_identical(benchmark::State& state) {
    const GraySheet& o = sparse().first;
    run(state, [&] {
        ComposedSheet result(kWidth, kHeight);
        constexpr int kBandRows = 128;
        parallelFor((kHeight + kBandRows - 1) / kBandRows, [&](int band) {
            for (int y = band * kBandRows; y < std::min(kHeight, (band + 1) * kBandRows); ++y) {
                const std::uint8_t* a = o.row(y);
                const std::uint8_t* b = o.row(y);
                std::uint64_t all = ~std::uint64_t{0};
                for (int x = 0; x + 8 <= kWidth; x += 8) {
                    std::uint64_t u, v;
                    std::memcpy(&u, a + x, 8);
                    std::memcpy(&v, b + x, 8);
                    all &= u & v;
                }
                std::memset(result.row(y), static_cast<std::uint8_t>(all), result.stride());
            }
        });
        return result;
    });
}

void BM_straightforward_identical(benchmark::State& state) {
    const GraySheet& o = sparse().first;
    run(state,
        [&] { return test::referenceOverlay(&o, &o, true, kOld, kNew, kBoth, kHighlight, 10); });
}

// --- comparison filters, on an A0 sheet at 150 dpi ---------------------------

constexpr int kA0Width = 7020;
constexpr int kA0Height = 4965;

// The sparse pair, the new sheet moved by (-37, 21): what an alignment finds.
const auto& a0Pair() {
    static const auto pair = [] {
        auto p = bench::sparsePair(kA0Width, kA0Height, 0.015);
        GraySheet moved;
        compare::shiftSheet(p.second, -37, 21, moved);
        p.second = std::move(moved);
        return p;
    }();
    return pair;
}

// The reference in the same run: the composition of the unmoved pair.
void BM_a0_image_op_blur(benchmark::State& state) {
    static const auto pair = bench::sparsePair(kA0Width, kA0Height, 0.015);
    cv::setNumThreads(static_cast<int>(state.range(0)));
    ComposedSheet result;
    for (auto _ : state) {
        compare::image_op_blur(&pair.first, &pair.second, true, kOld, kNew, kBoth, kHighlight, 10,
                               result);
        benchmark::DoNotOptimize(result.data());
    }
    cv::setNumThreads(-1);
}

// Finding the shift (not applying it).
void BM_a0_find_alignment(benchmark::State& state) {
    const auto& [o, n] = a0Pair();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    compare::SheetAlignment found;
    for (auto _ : state) {
        found = compare::findAlignment(o, n);
        benchmark::DoNotOptimize(found);
    }
    state.counters["dx"] = found.dx;
    state.counters["dy"] = found.dy;
    state.counters["confidence"] = found.confidence.value_or(-1.0);
    cv::setNumThreads(-1);
}

// Applying it: the moved new sheet.
void BM_a0_shift_sheet(benchmark::State& state) {
    const auto& [o, n] = a0Pair();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    GraySheet moved;
    for (auto _ : state) {
        compare::shiftSheet(n, 37, -21, moved);
        benchmark::DoNotOptimize(moved.data());
    }
    cv::setNumThreads(-1);
}

// The ink tolerance of 0.3 mm (1.77 pixels) over the unmoved sparse pair, by
// `counting`: the product's search or the yardstick's.
template <typename Counting>
void inkToleranceOverSparsePair(benchmark::State& state, Counting counting) {
    static const auto pair = bench::sparsePair(kA0Width, kA0Height, 0.015);
    cv::setNumThreads(static_cast<int>(state.range(0)));
    compare::ComparisonFilters filters;
    filters.inkTolerance = compare::Measure{0.3, false};
    const compare::SheetFilters sheet = compare::filtersForSheet(filters, 0, 150);
    GraySheet counted;
    for (auto _ : state) {
        counting(pair.first, pair.second, sheet, counted);
        benchmark::DoNotOptimize(counted.data());
    }
    cv::setNumThreads(-1);
}

void BM_a0_ink_tolerance(benchmark::State& state) {
    inkToleranceOverSparsePair(state, compare::countedDifferences);
}

// The same with the yardstick: the straightforward search of every disc.
void BM_a0_ink_tolerance_straightforward(benchmark::State& state) {
    inkToleranceOverSparsePair(state, bench::straightforwardCountedDifferences);
}

// The largest tolerance, 100 pixels, on a black sheet against a white one:
// nothing is tolerated, so the straightforward search goes through the
// whole disc of every pixel (some 31,000 pixels each); the fast form does
// the same work as for any other pair. The yardstick is timed on the
// 2000 x 2000 sheets only: on A0 it takes minutes.
void BM_ink_tolerance_black_on_white(benchmark::State& state, int width, int height,
                                     bool straightforward) {
    const GraySheet black = [&] {
        GraySheet sheet(width, height);
        for (int y = 0; y < height; ++y)
            std::memset(sheet.row(y), 0, static_cast<std::size_t>(width));
        return sheet;
    }();
    GraySheet white(width, height);
    for (int y = 0; y < height; ++y)
        std::memset(white.row(y), 255, static_cast<std::size_t>(width));
    compare::SheetFilters filters;
    filters.inkTolerance = compare::kMaxInkTolerancePixels;
    cv::setNumThreads(static_cast<int>(state.range(0)));
    GraySheet counted;
    for (auto _ : state) {
        if (straightforward)
            bench::straightforwardCountedDifferences(black, white, filters, counted);
        else
            compare::countedDifferences(black, white, filters, counted);
        benchmark::DoNotOptimize(counted.data());
    }
    cv::setNumThreads(-1);
}

// One sheet of a Comparison (unpacking the pages, composing): built as
// before the filters existed, with the filters all off, and with alignment
// and the ink tolerance on (the unshifted pair, so that the alignment finds
// no shift and the composition is the same work).
enum class Filters { Plain, Off, AlignAndTolerance };
void BM_a0_comparison(benchmark::State& state, Filters which) {
    static const auto pair = bench::sparsePair(kA0Width, kA0Height, 0.015);
    compare::ComparisonFilters filters;
    if (which == Filters::AlignAndTolerance) {
        filters.align = true;
        filters.inkTolerance = compare::Measure{0.3, false};
    }
    std::vector<compare::DrawingSheet> oldPages, newPages;
    oldPages.emplace_back(pair.first.clone());
    newPages.emplace_back(pair.second.clone());
    const compare::Composition composition{kOld, kNew, kBoth, kHighlight, true, 10};
    const compare::Comparison run =
        which == Filters::Plain
            ? compare::Comparison(std::move(oldPages), std::move(newPages), composition)
            : compare::Comparison(std::move(oldPages), std::move(newPages), composition, filters,
                                  {150});
    cv::setNumThreads(static_cast<int>(state.range(0)));
    ComposedSheet result;
    compare::Comparison::Scratch scratch;
    for (auto _ : state) {
        run.compose(0, result, scratch);
        benchmark::DoNotOptimize(result.data());
    }
    cv::setNumThreads(-1);
}

#define TESSALINE_THREADS(b)                                                                       \
    BENCHMARK(b)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()
TESSALINE_THREADS(BM_image_op_blur_sparse);
TESSALINE_THREADS(BM_image_op_blur_sparse_regions);
TESSALINE_THREADS(BM_straightforward_sparse);
TESSALINE_THREADS(BM_image_op_blur_identical);
TESSALINE_THREADS(BM_floor_identical);
TESSALINE_THREADS(BM_straightforward_identical);
TESSALINE_THREADS(BM_a0_image_op_blur);
TESSALINE_THREADS(BM_a0_find_alignment);
TESSALINE_THREADS(BM_a0_shift_sheet);
TESSALINE_THREADS(BM_a0_ink_tolerance);
TESSALINE_THREADS(BM_a0_ink_tolerance_straightforward);
BENCHMARK_CAPTURE(BM_ink_tolerance_black_on_white, fast_2000, 2000, 2000, false)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ink_tolerance_black_on_white, straightforward_2000, 2000, 2000, true)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ink_tolerance_black_on_white, fast_a0, kA0Width, kA0Height, false)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_a0_comparison, plain, Filters::Plain)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_a0_comparison, filters_off, Filters::Off)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_a0_comparison, align_and_tolerance, Filters::AlignAndTolerance)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
