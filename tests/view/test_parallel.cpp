/*
 * Checks that forEachRowSlice gives each row of a range to exactly one callback call, with worker
 * indices inside the requested count, across many row and worker counts and from several calling
 * threads at once. The helper counts visits per row atomically, because the callbacks may run at
 * the same time.
 */
#include "view/parallel.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using tessaline::view::forEachRowSlice;

namespace {

// Runs forEachRowSlice and checks that every row came exactly once, from a
// worker in range.
void expectEveryRowOnce(int rows, int workers) {
    // std::atomic can be neither copied nor moved, so the vector is sized once at construction and
    // never resized.
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(rows));
    std::atomic<bool> workerInRange{true};
    forEachRowSlice(rows, workers, [&](int worker, int begin, int end) {
        if (worker < 0 || worker >= workers)
            workerInRange = false;
        for (int row = begin; row < end; ++row)
            ++visits[static_cast<std::size_t>(row)];
    });
    EXPECT_TRUE(workerInRange);
    for (int row = 0; row < rows; ++row)
        ASSERT_EQ(visits[static_cast<std::size_t>(row)].load(), 1) << row;
}

} // namespace

TEST(ForEachRowSlice, DoesEveryRowOnceWhateverTheNumbers) {
    for (int rows : {1, 2, 7, 64, 1001})
        for (int workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(workers) + " workers");
            expectEveryRowOnce(rows, workers);
        }
    // With zero rows the callback must not be called at all, not even with an empty slice.
    forEachRowSlice(0, 4, [](int, int, int) { FAIL() << "no rows, no work"; });
}

TEST(ForEachRowSlice, CallersOnSeveralThreadsEachGetAllTheirRows) {
    std::vector<std::thread> callers;
    // Three threads each run 50 rounds at once, so any state shared between calls would show up as
    // a row counted twice or missed.
    for (int caller = 0; caller < 3; ++caller)
        callers.emplace_back([] {
            for (int round = 0; round < 50; ++round)
                expectEveryRowOnce(300, 4);
        });
    for (std::thread& caller : callers)
        caller.join();
}
