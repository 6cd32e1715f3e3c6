// Next and Previous Change step through every change of every sheet in order,
// skip sheets without changes, and stop at both ends.

#include "app/change_navigation.h"

#include <gtest/gtest.h>
#include <string>

using tessaline::app::ChangePosition;
using tessaline::app::nextChange;
using tessaline::app::previousChange;

namespace {

// Shows a position as "sheet.region" and an empty result as "end", so ChangePosition{2, 0} reads
// "2.0" and each expectation is one short string.
std::string text(const std::optional<ChangePosition>& p) {
    return p ? std::to_string(p->sheet) + "." + std::to_string(p->region) : "end";
}

} // namespace

// With counts {2, 0, 1, 0} the changes in order are 0.0, 0.1 and 2.0. With nothing shown, Next
// gives the first change on or after the shown sheet and Previous the last change on or before it,
// so shown sheet 1 gives 2.0 and 0.1.
TEST(ChangeNavigation, StepsAcrossSheetsAndStopsAtTheEnds) {
    // Sheet 1 and 3 have no changes.
    const std::vector<int> counts{2, 0, 1, 0};
    struct Case {
        const char* what;
        std::optional<ChangePosition> current;
        int shown;
        std::string next, previous;
    };
    const Case cases[] = {
        {"nothing shown yet, first sheet", std::nullopt, 0, "0.0", "0.1"},
        {"nothing shown yet, a sheet without changes", std::nullopt, 1, "2.0", "0.1"},
        {"nothing shown yet, the last sheet", std::nullopt, 3, "end", "2.0"},
        {"within a sheet", ChangePosition{0, 0}, 0, "0.1", "end"},
        {"over a sheet without changes", ChangePosition{0, 1}, 0, "2.0", "0.0"},
        {"the last change", ChangePosition{2, 0}, 2, "end", "0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text(nextChange(counts, c.current, c.shown)), c.next);
        EXPECT_EQ(text(previousChange(counts, c.current, c.shown)), c.previous);
    }
    // An empty list, or sheets that all have zero changes, leave nowhere to go in either
    // direction.
    EXPECT_EQ(text(nextChange({}, std::nullopt, 0)), "end");
    EXPECT_EQ(text(previousChange({}, std::nullopt, 0)), "end");
    EXPECT_EQ(text(previousChange({0, 0}, std::nullopt, 1)), "end");
}

// A sheet present in both drawings counts its regions, so two regions give 2 and none give 0,
// while a sheet on one side only counts 1 even with no regions.
TEST(ChangeNavigation, ASheetOnOneSideOnlyIsOneChangeAsAWhole) {
    using tessaline::app::SheetPresence;
    using tessaline::app::SheetSummary;
    // Only the number of entries in changes matters here; they are default-constructed.
    auto sheet = [](SheetPresence presence, int regions) {
        SheetSummary s;
        s.presence = presence;
        s.changes.resize(static_cast<std::size_t>(regions));
        return s;
    };
    const std::vector<SheetSummary> sheets{
        sheet(SheetPresence::Both, 2), sheet(SheetPresence::Both, 0),
        sheet(SheetPresence::NewOnly, 0), sheet(SheetPresence::OldOnly, 0)};
    EXPECT_EQ(tessaline::app::changeCounts(sheets), (std::vector<int>{2, 0, 1, 1}));
    EXPECT_FALSE(tessaline::app::isWholeSheetChange(sheets[1]));
    EXPECT_TRUE(tessaline::app::isWholeSheetChange(sheets[2]));
}
