// The composition kernel against its yardsticks, on an A0 sheet at 150 dpi:
// the straightforward composition (one full pass per step) and, for identical
// sheets, a floor pass that only reads both sheets and writes the RGB result.
// Each benchmark takes the number of threads as its argument; compare figures
// of the same thread count.

#include "common/parallel.h"
#include "compare/overlay.h"
#include "sparse_pair.h"
#include "straightforward_overlay.h"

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
    return sameBytes(
        compare::image_op_blur(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10),
        bench::straightforwardOverlay(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10));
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
    run(state, [&] {
        return bench::straightforwardOverlay(&o, &n, true, kOld, kNew, kBoth, kHighlight, 10);
    });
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
    run(state, [&] {
        return bench::straightforwardOverlay(&o, &o, true, kOld, kNew, kBoth, kHighlight, 10);
    });
}

#define TESSALINE_THREADS(b)                                                                       \
    BENCHMARK(b)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()
TESSALINE_THREADS(BM_image_op_blur_sparse);
TESSALINE_THREADS(BM_image_op_blur_sparse_regions);
TESSALINE_THREADS(BM_straightforward_sparse);
TESSALINE_THREADS(BM_image_op_blur_identical);
TESSALINE_THREADS(BM_floor_identical);
TESSALINE_THREADS(BM_straightforward_identical);

} // namespace

BENCHMARK_MAIN();
