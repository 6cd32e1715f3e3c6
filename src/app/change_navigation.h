#pragma once

#include "app/change_report.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tessaline::app {

// A change region: the sheet (0-based) and the region's index within it
// (0-based, its number less one).
struct ChangePosition {
    int sheet = 0;
    int region = 0;
    friend bool operator==(const ChangePosition&, const ChangePosition&) = default;
};

// Whether sheet `summary` is one change as a whole: a sheet that only one
// drawing has. Such a sheet has no change regions of its own (nothing on
// the other side to differ from), yet it is changed, as the report and the
// exit status say; the window steps to it, counts it and lists it as one
// change covering the sheet.
inline bool isWholeSheetChange(const SheetSummary& summary) {
    return summary.presence != SheetPresence::Both;
}

// The number of changes the window steps through on each sheet: its change
// regions, or 1 for a whole-sheet change.
inline std::vector<int> changeCounts(const std::vector<SheetSummary>& sheets) {
    std::vector<int> counts;
    counts.reserve(sheets.size());
    for (const SheetSummary& sheet : sheets)
        counts.push_back(isWholeSheetChange(sheet) ? 1 : static_cast<int>(sheet.changes.size()));
    return counts;
}

// Next and Previous Change across sheets. `counts` holds each sheet's number
// of regions. From a shown change, the next one is the following region of
// the same sheet, else the first region of the next sheet that has one; the
// previous one likewise backwards. With no change shown yet, Next finds the
// first change on the sheet shown or after it, Previous the last change on it
// or before it. None at either end.
inline std::optional<ChangePosition> nextChange(const std::vector<int>& counts,
                                                const std::optional<ChangePosition>& current,
                                                int shownSheet) {
    int sheet = current ? current->sheet : shownSheet;
    int region = current ? current->region + 1 : 0;
    for (; sheet >= 0 && sheet < static_cast<int>(counts.size()); ++sheet, region = 0)
        if (region < counts[static_cast<std::size_t>(sheet)])
            return ChangePosition{sheet, region};
    return std::nullopt;
}

inline std::optional<ChangePosition> previousChange(const std::vector<int>& counts,
                                                    const std::optional<ChangePosition>& current,
                                                    int shownSheet) {
    int sheet =
        current ? current->sheet : std::min(shownSheet, static_cast<int>(counts.size()) - 1);
    if (sheet < 0)
        return std::nullopt;
    int region = current ? current->region - 1 : counts[static_cast<std::size_t>(sheet)] - 1;
    while (sheet >= 0) {
        if (region >= 0)
            return ChangePosition{sheet, region};
        if (--sheet >= 0)
            region = counts[static_cast<std::size_t>(sheet)] - 1;
    }
    return std::nullopt;
}

} // namespace tessaline::app
