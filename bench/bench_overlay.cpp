#include "compare/overlay.h"
#include "sparse_pair.h"
#include "support/reference_overlay.h"

#include <benchmark/benchmark.h>

using namespace tessaline;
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

void BM_image_op_blur_sparse(benchmark::State& state) {
    const auto& [oldSheet, newSheet] = sparse();
    for (auto _ : state) {
        auto result =
            compare::image_op_blur(&oldSheet, &newSheet, true, kOld, kNew, kBoth, kHighlight, 10);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_image_op_blur_sparse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_image_op_blur_identical(benchmark::State& state) {
    const auto& [oldSheet, newSheet] = sparse();
    for (auto _ : state) {
        auto result =
            compare::image_op_blur(&oldSheet, &oldSheet, true, kOld, kNew, kBoth, kHighlight, 10);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_image_op_blur_identical)->Unit(benchmark::kMillisecond)->UseRealTime();

// The straightforward composition, one full pass per step: the yardstick.
void BM_reference_sparse(benchmark::State& state) {
    const auto& [oldSheet, newSheet] = sparse();
    for (auto _ : state) {
        auto result =
            test::referenceOverlay(&oldSheet, &newSheet, true, kOld, kNew, kBoth, kHighlight, 10);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_reference_sparse)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
