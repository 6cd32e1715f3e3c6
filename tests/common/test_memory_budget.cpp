// The memory budget itself: parsing its size, counting what is held, and the
// texts that say why a sheet was refused.

#include "common/error.h"
#include "common/memory_budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

using namespace tessaline;

namespace {

// Binary megabytes: the admission texts below print held amounts in these units, so 1100 * kMiB
// shows as "1100 MB".
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Returns the text of a thrown tessaline Error, or "" when the action returns normally; any other
// exception type escapes and fails the test.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Accepted texts are plain decimal digits with at most one K, M or G suffix in either case, each a
// power of 1024, and leading zeros allowed; zero, signs, spaces, fractions, other suffixes and
// anything past the range of std::size_t are refused.
TEST(MemoryBudgetParsing, TakesBytesOrBinaryUnitsAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        std::optional<std::size_t> bytes;
    };
    // The last case is 2^64 - 1, the largest std::size_t on a 64-bit build, and must come back
    // unchanged.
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
        // Optionals are compared, so a refused text must give nullopt, not a zero byte count.
        EXPECT_EQ(parseMemoryBudget(c.text), c.bytes);
    }
}

TEST(MemoryBudgetCounting, HoldsUpToTheLimitAndGivesBackWhatIsReleased) {
    // With a 1000-byte limit: 600 held, then 401 more would make 1001 and is refused, while 400
    // more makes exactly 1000 and is held.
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
    // With 400 held, adding size_t(-1) naively would wrap round to 399 and pass; refusing it shows
    // the check cannot overflow.
    EXPECT_FALSE(budget.tryHold(std::size_t(-1))) << "no wrap-around past the limit";
    budget.setLimit(100);
    EXPECT_EQ(budget.held(), 400u) << "a lower limit keeps what is held";
    EXPECT_FALSE(budget.tryHold(1));
    budget.release(400);
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(budget.buffers(), 0u);
}

TEST(MemoryBudgetAdmission, NamesTheSheetWhatItNeedsAndWhatIsHeld) {
    // 1100 MB in all, 550 MB for one drawing; 1080 MB held by 30 sheets.
    MemoryBudget budget(1100 * kMiB);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(budget.tryHold(36 * kMiB));
    // 7020 x 4965 = 34 854 300 bytes, about 33.2 MiB, printed as "33 MB": 1080 + 33 exceeds 1100,
    // and 16 x 34 = 544 MiB plus 33 exceeds 550.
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
    // The last two cases reach a limit exactly: 10 MiB fits in the 20 left, and 530 + 20 MiB
    // equals the drawing's 550.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The message numbers the refused sheet as the next one of the drawing, one past the
        // sheets it already holds.
        const int number = static_cast<int>(c.drawingSheets) + 1;
        EXPECT_EQ(errorOf([&] {
                      budget.admitDrawingSheet(number, 7020, 4965, c.bytes, c.drawingSheets,
                                               c.drawingBytes);
                  }),
                  c.error);
    }
}

} // namespace
