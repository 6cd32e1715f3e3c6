#pragma once

#include "app/drawing_set.h"
#include "compare/comparison.h"
#include "compare/comparison_filters.h"
#include "compare/composition.h"
#include "sets/sheet_matching.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace tessaline::app {

// The sheets of two drawing sets and how they were matched: one result sheet
// (an entry) per entry of `matching`, in its order.
struct MatchedSets {
    std::vector<SetSheet> oldSheets;
    std::vector<SetSheet> newSheets;
    sets::SheetMatching matching;

    std::size_t size() const { return matching.entries.size(); }
    // Entry `index`'s old (new) sheet; null for an added (a removed) one.
    const SetSheet* oldSheet(std::size_t index) const;
    const SetSheet* newSheet(std::size_t index) const;
    // Its resolution: its old sheet's, else its new sheet's.
    std::optional<double> resolution(std::size_t index) const;
};

// Matches the sheets of the old and the new set (sets::matchSheets).
MatchedSets matchSets(std::vector<SetSheet> oldSheets, std::vector<SetSheet> newSheets);

// The comparison of matched sets: sheet i composes entry i's sheets, each on
// its own resolution, which turns the filters' millimetres into pixels
// (`fallbackDpi` where it is not known), and the ignored areas given for
// sheet i apply to it.
compare::Comparison setComparison(const MatchedSets& sets, const compare::Composition& composition,
                                  const compare::ComparisonFilters& filters, double fallbackDpi);

} // namespace tessaline::app
