/*
 * Pairs the sheets of two drawing sets through sets::matchSheets and turns the pairing into one
 * comparison whose sheet i composes entry i's old and new pages. MatchedSets keeps the sheet
 * vectors whose order the matching's indices refer to, so its accessors resolve an entry to its
 * sheets and its resolution.
 */
#include "app/set_comparison.h"

#include <utility>

namespace tessaline::app {

const SetSheet* MatchedSets::oldSheet(std::size_t index) const {
    const auto& at = matching.entries[index].oldIndex;
    // `index` must be below size(); the entry's old index points into oldSheets.
    return at ? &oldSheets[*at] : nullptr;
}

const SetSheet* MatchedSets::newSheet(std::size_t index) const {
    const auto& at = matching.entries[index].newIndex;
    return at ? &newSheets[*at] : nullptr;
}

std::optional<double> MatchedSets::resolution(std::size_t index) const {
    const SetSheet* sheet = oldSheet(index);
    // The old sheet's dpi comes first; an entry with no old sheet takes its new sheet's.
    return (sheet ? sheet : newSheet(index))->dpi;
}

MatchedSets matchSets(std::vector<SetSheet> oldSheets, std::vector<SetSheet> newSheets) {
    const auto identities = [](const std::vector<SetSheet>& sheets) {
        std::vector<sets::SheetIdentity> out;
        out.reserve(sheets.size());
        for (const SetSheet& sheet : sheets)
            out.push_back(sheet.identity);
        return out;
    };
    sets::SheetMatching matching = sets::matchSheets(identities(oldSheets), identities(newSheets));
    // The vectors are moved in unreordered, so the matching's indices, taken from this order,
    // still name the same sheets.
    return {std::move(oldSheets), std::move(newSheets), std::move(matching)};
}

compare::Comparison setComparison(const MatchedSets& sets, const compare::Composition& composition,
                                  const compare::ComparisonFilters& filters, double fallbackDpi) {
    // A one-sided entry holds an empty page on its other side; the pages'
    // pixels are shared, not copied.
    std::vector<compare::DrawingSheet> oldPages(sets.size());
    std::vector<compare::DrawingSheet> newPages(sets.size());
    std::vector<std::optional<double>> resolutions;
    std::vector<double> filterDpi;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (const SetSheet* sheet = sets.oldSheet(i))
            oldPages[i] = sheet->page;
        if (const SetSheet* sheet = sets.newSheet(i))
            newPages[i] = sheet->page;
        resolutions.push_back(sets.resolution(i));
        // An unknown resolution stays empty in the entries but counts as fallbackDpi for the
        // filters: with fallbackDpi 300, a sheet of unknown dpi is filtered at 300.
        filterDpi.push_back(resolutions.back().value_or(fallbackDpi));
    }
    // Without any filter the comparison is built with no filter resolutions.
    compare::Comparison run =
        filters.any() ? compare::Comparison(std::move(oldPages), std::move(newPages), composition,
                                            filters, std::move(filterDpi))
                      : compare::Comparison(std::move(oldPages), std::move(newPages), composition);
    // Each entry keeps its own resolution, empty where it is not known.
    run.setEntries(std::move(resolutions));
    return run;
}

} // namespace tessaline::app
