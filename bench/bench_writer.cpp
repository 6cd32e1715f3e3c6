// The multi-page TIFF writer against libtiff's own encoder on one thread,
// on two composed A0 sheets at 150 dpi. The argument is the number of threads.

#include "compare/overlay.h"
#include "compare/result_writer.h"
#include "sparse_pair.h"
#include "straightforward_tiff.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <opencv2/core/utility.hpp>
#include <unistd.h>

using namespace tessaline;
using compare::ComposedSheet;

namespace {

// Both pages are composed on the first call and shared by every benchmark; that call comes before
// each timing loop, so composing is never timed.
const std::vector<ComposedSheet>& composedPages() {
    static const std::vector<ComposedSheet> pages = [] {
        const auto [o, n] = bench::sparsePair(6600, 5100, 0.015);
        std::vector<ComposedSheet> result;
        // Page one has the highlight on and page two has it off.
        for (bool highlight : {true, false})
            result.push_back(compare::image_op_blur(&o, &n, highlight, {0, 0, 255, 255},
                                                    {255, 0, 0, 255}, {0, 0, 0, 255},
                                                    {255, 250, 0, 255}, 10));
        return result;
    }();
    return pages;
}

// The process id in the name keeps runs started side by side from writing into one file.
std::string outputPath() {
    return (std::filesystem::temp_directory_path() /
            ("tessaline-bench-" + std::to_string(::getpid()) + ".tif"))
        .string();
}

void reportSize(benchmark::State& state, const std::string& path) {
    // This reads the file the last iteration wrote, so it must run after the loop and before the
    // file is removed.
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    // Each iteration encodes two 6600 x 5100 pages at three bytes a pixel: 2 x 6600 x 5100 x 3 =
    // 201,960,000 bytes.
    state.SetBytesProcessed(state.iterations() * 2 * 6600 * 5100 * 3);
    std::filesystem::remove(path);
}

void BM_tiff_writer(benchmark::State& state) {
    const auto& pages = composedPages();
    const std::string path = outputPath();
    // The argument, 1 or 2, caps the threads OpenCV may use inside the writer.
    cv::setNumThreads(static_cast<int>(state.range(0)));
    for (auto _ : state)
        compare::writeMultiPageTiff(path, pages);
    // A negative count gives OpenCV back its default thread count for the benchmarks that follow.
    cv::setNumThreads(-1);
    reportSize(state, path);
}
BENCHMARK(BM_tiff_writer)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_tiff_libtiff_encoder(benchmark::State& state) {
    const auto& pages = composedPages();
    const std::string path = outputPath();
    for (auto _ : state)
        if (!bench::writeTiffWithLibtiff(path, pages))
            state.SkipWithError("libtiff failed");
    reportSize(state, path);
}
BENCHMARK(BM_tiff_libtiff_encoder)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
