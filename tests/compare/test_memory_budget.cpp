// Sheets against the run's memory budget: every sheet buffer counted as it
// comes and goes, and refused, naming its size, when there is no room.

#include "common/error.h"
#include "common/memory_budget.h"
#include "compare/sheet.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tessaline;
using compare::ComposedSheet;
using compare::GraySheet;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Lowers the run's budget for one test, to `room` bytes beyond what is held.
class RoomInRunBudget {
public:
    // Sets the limit to what is already held plus `room`, so the test has exactly that much space
    // no matter what earlier tests hold; the destructor puts the saved limit back, and copying is
    // deleted so the restore runs only once.
    explicit RoomInRunBudget(std::size_t room) : m_saved(runMemoryBudget().limit()) {
        runMemoryBudget().setLimit(runMemoryBudget().held() + room);
    }
    ~RoomInRunBudget() { runMemoryBudget().setLimit(m_saved); }
    RoomInRunBudget(const RoomInRunBudget&) = delete;
    RoomInRunBudget& operator=(const RoomInRunBudget&) = delete;

private:
    std::size_t m_saved;
};

// Returns the message of an `Error` thrown by `action`, or "" when it returns normally; other
// exception types pass through to the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(MemoryBudgetCounting, EverySheetCountsWhileItLivesAndMovesCountOnce) {
    MemoryBudget& budget = runMemoryBudget();
    const std::size_t before = budget.held();
    const std::size_t buffersBefore = budget.buffers();
    {
        GraySheet gray(100, 30);
        ComposedSheet composed(7, 5);
        // Gray sheets take one byte per pixel (100 x 30 = 3000) and composed sheets three (7 x 5 x
        // 3 = 105).
        EXPECT_EQ(budget.held(), before + 3000 + 105);
        EXPECT_EQ(budget.buffers(), buffersBefore + 2);

        GraySheet moved = std::move(gray);
        GraySheet assigned(4000, 2000); // one large enough for the huge-page path
        // The move from `gray` added nothing, so the only growth is the new 4000 x 2000 sheet's
        // 8,000,000 bytes.
        EXPECT_EQ(budget.held(), before + 3000 + 105 + 8000000);
        assigned = std::move(moved);
        EXPECT_EQ(budget.held(), before + 3000 + 105) << "the overwritten sheet is given back";
        const GraySheet copy = assigned.clone();
        EXPECT_EQ(budget.held(), before + 3000 + 105 + 3000);
        // Three buffers are left: the moved-through gray sheet, the composed sheet and the clone.
        EXPECT_EQ(budget.buffers(), buffersBefore + 3);
        GraySheet empty(0, 10);
        EXPECT_EQ(budget.buffers(), buffersBefore + 3) << "an empty sheet holds nothing";
    }
    EXPECT_EQ(budget.held(), before);
    EXPECT_EQ(budget.buffers(), buffersBefore);
}

// Four threads each make and free 6000 sheets of varying sizes; any lost or doubled count would
// leave `held()` off after the joins.
TEST(MemoryBudgetCounting, SheetsMadeAndFreedOnManyThreadsAddUpExactly) {
    MemoryBudget& budget = runMemoryBudget();
    const std::size_t before = budget.held();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                GraySheet a(1 + (i + t) % 97, 3);
                ComposedSheet b(1 + i % 13, 1 + t);
                GraySheet c = std::move(a);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(budget.held(), before);
}

TEST(MemoryBudgetCounting, ASheetBeyondTheBudgetIsRefusedNamingItsSize) {
    const std::size_t before = runMemoryBudget().held();
    const RoomInRunBudget room(10 * kMiB);
    // This sheet of 1024 x 10240 bytes is exactly 10 MiB, so it uses up all the room and the next
    // sheet cannot fit.
    const GraySheet fits(1024, 10 * 1024);
    const std::string error = errorOf([] { ComposedSheet(1000, 1000); });
    // The refused sheet needs 1000 x 1000 x 3 = 3,000,000 bytes, which is about 2.86 MiB and shows
    // as "2.9 MB".
    EXPECT_EQ(error.rfind("Memory budget reached: a 1000 x 1000 sheet needs 2.9 MB more, ", 0), 0u)
        << error;
    EXPECT_NE(error.find(" already hold"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(" (TESSALINE_MEMORY_BUDGET)")) << error;
    EXPECT_EQ(runMemoryBudget().held(), before + 10 * kMiB) << "a refused sheet holds nothing";
}

TEST(SheetSize, SidesBeyondTheLimitAreRefusedNamingTheSize) {
    // The messages give the side limit as 2^30.
    const std::string side = std::to_string(compare::kMaxSheetSide + 1);
    EXPECT_EQ(errorOf([] { GraySheet(compare::kMaxSheetSide + 1, 1); }),
              "A " + side +
                  " x 1 sheet is too large: no side may be longer than 1073741824 pixels");
    EXPECT_EQ(errorOf([] { ComposedSheet(3, compare::kMaxSheetSide + 1); }),
              "A 3 x " + side +
                  " sheet is too large: no side may be longer than 1073741824 pixels");
    EXPECT_EQ(errorOf([] { GraySheet(-1, 5); }), "Invalid sheet size");
    // Even the largest allowed sheet, 2^30 x 2^30 x 3 bytes (3 x 2^60), is still below 2^63.
    EXPECT_EQ(compare::sheetBytes(compare::kMaxSheetSide, compare::kMaxSheetSide, 3),
              std::size_t{3} << 60)
        << "the largest sheet's bytes still fit in std::ptrdiff_t";
}

} // namespace
