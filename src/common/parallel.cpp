#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <opencv2/core/utility.hpp>

namespace tessaline {

namespace {

// Enough slices per worker that one held up by the system costs little.
constexpr int kSlicesPerWorker = 8;

} // namespace

int workerThreads() {
    return std::max(cv::getNumThreads(), 1);
}

void parallelFor(int count, const std::function<void(int)>& body) {
    std::exception_ptr failure;
    std::mutex failureLock;
    // One stripe per item: items are few and of uneven cost, so the pool hands
    // them out one by one.
    cv::parallel_for_(
        cv::Range(0, count),
        [&](const cv::Range& range) {
            // A range holds several items when the pool runs the loop on one
            // thread; a failing item must not keep the rest from running.
            for (int i = range.start; i < range.end; ++i) {
                try {
                    body(i);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(failureLock);
                    if (!failure)
                        failure = std::current_exception();
                }
            }
        },
        count);
    if (failure)
        std::rethrow_exception(failure);
}

void forEachRowSlice(int rows, int workers, const std::function<void(int, int, int)>& work) {
    if (rows <= 0)
        return;
    workers = std::clamp(workers, 1, rows);
    if (workers == 1) {
        work(0, 0, rows);
        return;
    }
    const int sliceRows = std::max(1, rows / (workers * kSlicesPerWorker));
    const int slices = (rows + sliceRows - 1) / sliceRows;
    std::atomic<int> nextSlice{0};
    // Each pool item is one worker index, run by one thread, so no index is
    // ever in two places at once; the slices go to whichever item asks next.
    // An item that starts late finds the slices taken and returns at once.
    parallelFor(workers, [&](int worker) {
        for (int slice = nextSlice.fetch_add(1, std::memory_order_relaxed); slice < slices;
             slice = nextSlice.fetch_add(1, std::memory_order_relaxed)) {
            const int begin = slice * sliceRows;
            work(worker, begin, std::min(rows, begin + sliceRows));
        }
    });
}

} // namespace tessaline
