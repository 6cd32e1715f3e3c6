// The run's memory budget: its parsing, its counting of every sheet buffer as
// it comes and goes, and the texts that say why a sheet was refused.

#include "compare/error.h"
#include "compare/memory_budget.h"
#include "compare/sheet.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tessaline;
using compare::ComposedSheet;
using compare::GraySheet;
using compare::MemoryBudget;
using compare::runMemoryBudget;

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Lowers the run's budget for one test, to `room` bytes beyond what is held.
class RoomInRunBudget {
public:
    explicit RoomInRunBudget(std::size_t room) : m_saved(runMemoryBudget().limit()) {
        runMemoryBudget().setLimit(runMemoryBudget().held() + room);
    }
    ~RoomInRunBudget() { runMemoryBudget().setLimit(m_saved); }
    RoomInRunBudget(const RoomInRunBudget&) = delete;
    RoomInRunBudget& operator=(const RoomInRunBudget&) = delete;

private:
    std::size_t m_saved;
};

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

TEST(MemoryBudgetParsing, TakesBytesOrBinaryUnitsAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        std::optional<std::size_t> bytes;
    };
    const Case cases[] = {
        {"1073741824", std::size_t{1073741824}},
        {"1", std::size_t{1}},
        {"512K", std::size_t{512} << 10},
        {"512k", std::size_t{512} << 10},
        {"64M", std::size_t{64} << 20},
        {"1100m", std::size_t{1100} << 20},
        {"6G", std::size_t{6} << 30},
        {"0006g", std::size_t{6} << 30},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"0", std::nullopt},
        {"0G", std::nullopt},
        {"-5", std::nullopt},
        {" 64M", std::nullopt},
        {"64M ", std::nullopt},
        {"1.5G", std::nullopt},
        {"64MB", std::nullopt},
        {"64T", std::nullopt},
        {"lots", std::nullopt},
        // 2^64 and 2^34 G = 2^64: one past what std::size_t holds.
        {"18446744073709551616", std::nullopt},
        {"17179869184G", std::nullopt},
        {"18446744073709551615", std::size_t{18446744073709551615u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(compare::parseMemoryBudget(c.text), c.bytes);
    }
}

TEST(MemoryBudgetCounting, HoldsUpToTheLimitAndGivesBackWhatIsReleased) {
    MemoryBudget budget(1000);
    EXPECT_TRUE(budget.tryHold(600));
    EXPECT_FALSE(budget.tryHold(401));
    EXPECT_EQ(budget.held(), 600u) << "a refused buffer counts nothing";
    EXPECT_EQ(budget.buffers(), 1u);
    EXPECT_TRUE(budget.tryHold(400)) << "the limit itself may be reached";
    EXPECT_FALSE(budget.tryHold(1));
    budget.release(600);
    EXPECT_EQ(budget.held(), 400u);
    EXPECT_EQ(budget.buffers(), 1u);
    EXPECT_FALSE(budget.tryHold(std::size_t(-1))) << "no wrap-around past the limit";
    budget.setLimit(100);
    EXPECT_EQ(budget.held(), 400u) << "a lower limit keeps what is held";
    EXPECT_FALSE(budget.tryHold(1));
    budget.release(400);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(budget.buffers(), 0u);
}

TEST(MemoryBudgetCounting, EverySheetCountsWhileItLivesAndMovesCountOnce) {
    MemoryBudget& budget = runMemoryBudget();
    const std::size_t before = budget.held();
    const std::size_t buffersBefore = budget.buffers();
    {
        GraySheet gray(100, 30);
        ComposedSheet composed(7, 5);
        EXPECT_EQ(budget.held(), before + 3000 + 105);
        EXPECT_EQ(budget.buffers(), buffersBefore + 2);

        GraySheet moved = std::move(gray);
        GraySheet assigned(4000, 2000); // one large enough for the huge-page path
        EXPECT_EQ(budget.held(), before + 3000 + 105 + 8000000);
        assigned = std::move(moved);
        EXPECT_EQ(budget.held(), before + 3000 + 105) << "the overwritten sheet is given back";
        const GraySheet copy = assigned.clone();
        EXPECT_EQ(budget.held(), before + 3000 + 105 + 3000);
        EXPECT_EQ(budget.buffers(), buffersBefore + 3);
        GraySheet empty(0, 10);
        EXPECT_EQ(budget.buffers(), buffersBefore + 3) << "an empty sheet holds nothing";
    }
    EXPECT_EQ(budget.held(), before);
    EXPECT_EQ(budget.buffers(), buffersBefore);
}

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
    const GraySheet fits(1024, 10 * 1024);
    const std::string error = errorOf([] { ComposedSheet(1000, 1000); });
    EXPECT_EQ(error.rfind("Memory budget reached: a 1000 x 1000 sheet needs 2.9 MB more, ", 0), 0u)
        << error;
    EXPECT_NE(error.find(" already hold"), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(" (TESSALINE_MEMORY_BUDGET)")) << error;
    EXPECT_EQ(runMemoryBudget().held(), before + 10 * kMiB) << "a refused sheet holds nothing";
}

TEST(SheetSize, SidesBeyondTheLimitAreRefusedNamingTheSize) {
    const std::string side = std::to_string(compare::kMaxSheetSide + 1);
    EXPECT_EQ(errorOf([] { GraySheet(compare::kMaxSheetSide + 1, 1); }),
              "A " + side +
                  " x 1 sheet is too large: no side may be longer than 1073741824 pixels");
    EXPECT_EQ(errorOf([] { ComposedSheet(3, compare::kMaxSheetSide + 1); }),
              "A 3 x " + side +
                  " sheet is too large: no side may be longer than 1073741824 pixels");
    EXPECT_EQ(errorOf([] { GraySheet(-1, 5); }), "Invalid sheet size");
    EXPECT_EQ(compare::sheetBytes(compare::kMaxSheetSide, compare::kMaxSheetSide, 3),
              std::size_t{3} << 60)
        << "the largest sheet's bytes still fit in std::ptrdiff_t";
}

TEST(MemoryBudgetAdmission, NamesTheSheetWhatItNeedsAndWhatIsHeld) {
    // 1100 MB in all, 550 MB for one drawing; 1080 MB held by 30 sheets.
    MemoryBudget budget(1100 * kMiB);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(budget.tryHold(36 * kMiB));
    const std::size_t sheet = 7020 * 4965;

    struct Case {
        const char* what;
        std::size_t bytes;
        std::size_t drawingSheets, drawingBytes;
        std::string error; // "" when admitted
    };
    const Case cases[] = {
        {"the run's budget is full", sheet, 0, 0,
         "Memory budget reached: sheet 1 (7020 x 4965) needs 33 MB more, 30 sheets already hold "
         "1080 MB of 1100 MB (TESSALINE_MEMORY_BUDGET)"},
        {"the drawing's half is full", sheet, 16, 16 * 34 * kMiB,
         "Memory budget reached: sheet 17 (7020 x 4965) needs 33 MB more, the drawing's 16 sheets "
         "already hold 544 MB of the 550 MB one drawing may use (half of "
         "TESSALINE_MEMORY_BUDGET)"},
        {"one sheet larger than a drawing may hold", 600 * kMiB, 0, 0,
         "Memory budget reached: sheet 1 (7020 x 4965) needs 600 MB, more than the 550 MB one "
         "drawing may use (half of TESSALINE_MEMORY_BUDGET)"},
        {"a single earlier sheet", 2 * kMiB, 1, 549 * kMiB,
         "Memory budget reached: sheet 2 (7020 x 4965) needs 2.0 MB more, the drawing's 1 sheet "
         "already holds 549 MB of the 550 MB one drawing may use (half of "
         "TESSALINE_MEMORY_BUDGET)"},
        {"room for it", 10 * kMiB, 0, 0, ""},
        {"exactly the room left", 20 * kMiB, 5, 530 * kMiB, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int number = static_cast<int>(c.drawingSheets) + 1;
        EXPECT_EQ(errorOf([&] {
                      budget.admitDrawingSheet(number, 7020, 4965, c.bytes, c.drawingSheets,
                                               c.drawingBytes);
                  }),
                  c.error);
    }
}

} // namespace
