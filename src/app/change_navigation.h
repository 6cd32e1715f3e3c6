#pragma once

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
