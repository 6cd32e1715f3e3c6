/*
 * Exercises forEachRowSlice, which hands a callback a worker index and a [begin, end) slice of
 * rows, and parallelFor, which runs a body once per index. The checks count every row and index
 * with atomics, since bodies run on several threads, and mark each worker index busy while in use
 * to catch two threads sharing it. A thrown failure must come back to the caller only after the
 * remaining work has finished. Calls made from several threads at once, and calls nested inside a
 * body, must also complete with all their work done.
 */
#include "common/parallel.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using tessaline::forEachRowSlice;
using tessaline::parallelFor;

namespace {

// Runs forEachRowSlice and checks that every row came exactly once, from a
// worker in range that no other thread was using at the time: each worker
// index stands for scratch memory of its own.
void expectEveryRowOnce(int rows, int workers) {
    // Atomics cannot be copied or moved, so the vectors are sized at construction and never
    // resized.
    std::vector<std::atomic<int>> visits(static_cast<std::size_t>(rows));
    // At least one flag, so the vector is valid even for a worker count of zero.
    std::vector<std::atomic<bool>> busy(static_cast<std::size_t>(std::max(workers, 1)));
    std::atomic<bool> workerInRange{true};
    std::atomic<bool> workerShared{false};
    forEachRowSlice(rows, workers, [&](int worker, int begin, int end) {
        // An out-of-range index returns before indexing busy, which would otherwise read past its
        // end.
        if (worker < 0 || worker >= workers) {
            workerInRange = false;
            return;
        }
        std::atomic<bool>& inUse = busy[static_cast<std::size_t>(worker)];
        // exchange returns the previous flag: true means another thread was still inside a slice
        // with this same worker index.
        if (inUse.exchange(true))
            workerShared = true;
        for (int row = begin; row < end; ++row)
            ++visits[static_cast<std::size_t>(row)];
        // Cleared after the slice, so the next slice given this index is not mistaken for sharing.
        inUse = false;
    });
    EXPECT_TRUE(workerInRange);
    EXPECT_FALSE(workerShared) << "two threads ran as one worker at once";
    for (int row = 0; row < rows; ++row)
        ASSERT_EQ(visits[static_cast<std::size_t>(row)].load(), 1) << row;
}

// Every index once, and the first failure rethrown only after all the other
// items ran: on the pool, and inside another call, where the whole range runs
// on one thread.
void expectEveryIndexOnceAndFailuresAfterTheRest() {
    // Zero and one item check the edge cases, where nothing or only a single item runs.
    for (int count : {0, 1, 2, 7, 100}) {
        SCOPED_TRACE(std::to_string(count) + " items");
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
        parallelFor(count, [&](int i) { ++runs[static_cast<std::size_t>(i)]; });
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(runs[static_cast<std::size_t>(i)].load(), 1) << i;
    }

    std::atomic<int> finished{0};
    try {
        parallelFor(40, [&](int i) {
            if (i == 3)
                throw std::runtime_error("item 3");
            ++finished;
        });
        // ADD_FAILURE rather than FAIL, so the count of finished items below is still checked.
        ADD_FAILURE() << "the failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 3");
    }
    // 40 items less the one that threw leaves 39, which all ran.
    EXPECT_EQ(finished.load(), 39) << "every other item ran before the failure came back";
}

} // namespace

TEST(ForEachRowSlice, DoesEveryRowOnceWhateverTheNumbers) {
    // Row counts that do not divide evenly by the workers (1001 by 8) and fewer rows than workers
    // (1 row, 8 workers) are both covered.
    for (int rows : {1, 2, 7, 64, 1001})
        for (int workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(workers) + " workers");
            expectEveryRowOnce(rows, workers);
        }
    forEachRowSlice(0, 4, [](int, int, int) { FAIL() << "no rows, no work"; });
}

// Three threads call concurrently, fifty times each, and every call's own counters must receive
// all 300 of its rows and no rows of another caller.
TEST(ForEachRowSlice, CallersOnSeveralThreadsEachGetAllTheirRows) {
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 3; ++caller)
        callers.emplace_back([] {
            for (int round = 0; round < 50; ++round)
                expectEveryRowOnce(300, 4);
        });
    for (std::thread& caller : callers)
        caller.join();
}

TEST(ForEachRowSlice, AFailingSliceIsRethrownAfterTheOtherRowsAreDone) {
    std::vector<std::atomic<int>> visits(500);
    std::atomic<int> failedEnd{-1};
    try {
        forEachRowSlice(500, 4, [&](int, int begin, int end) {
            // Only the slice starting at row 0 throws, and it records its end before throwing so
            // the check below knows which rows it covered.
            if (begin == 0) {
                failedEnd = end;
                throw std::runtime_error("slice 0");
            }
            for (int row = begin; row < end; ++row)
                ++visits[static_cast<std::size_t>(row)];
        });
        FAIL() << "the failure was lost";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "slice 0");
    }
    // The failing slice's rows were never visited; every other row once.
    ASSERT_GT(failedEnd.load(), 0);
    ASSERT_LT(failedEnd.load(), 500);
    for (int row = 0; row < 500; ++row)
        EXPECT_EQ(visits[static_cast<std::size_t>(row)].load(), row < failedEnd ? 0 : 1)
            << "row " << row;
}

TEST(ParallelFor, RunsEveryIndexOnceAndRethrowsTheFirstFailureAfterTheRest) {
    {
        SCOPED_TRACE("on the pool");
        expectEveryIndexOnceAndFailuresAfterTheRest();
    }
    {
        SCOPED_TRACE("inside another call");
        // A one-item parallelFor puts the whole check inside a body, where the existing comment
        // says the range runs on one thread.
        parallelFor(1, [](int) { expectEveryIndexOnceAndFailuresAfterTheRest(); });
    }
}

TEST(ParallelFor, ACallFromInsideABodyRunsThereAndCompletes) {
    // Each of the 8 outer bodies slices its own 50 rows, counted at outer * 50 + row, so all 400
    // slots are distinct and each must be hit once.
    std::vector<std::atomic<int>> runs(8 * 50);
    parallelFor(8, [&](int outer) {
        forEachRowSlice(50, 3, [&](int, int begin, int end) {
            for (int row = begin; row < end; ++row)
                ++runs[static_cast<std::size_t>(outer * 50 + row)];
        });
    });
    for (std::size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ(runs[i].load(), 1) << i;
}
