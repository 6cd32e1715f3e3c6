/*
 * Answers Next and Previous Change from the sheet summaries the application holds so far. counts()
 * gives each summarised sheet's number of changes; regionAt and wholeSheetAt turn a position into
 * a region or a one-sided sheet. step hands those counts, with the waiting or shown position, to
 * app::nextChange or app::previousChange. When nothing lies that way, step builds the status text
 * instead, naming the sheets still being compared while the background pass runs. Nothing is
 * cached: each call reads the summaries afresh.
 */
#include "ui/change_navigation.h"

#include "app/application.h"
#include "ui/changes_window.h"

namespace tessaline::ui {

std::vector<int> ChangeNavigation::counts() const {
    return app::changeCounts(m_app.sheetSummaries());
}

// A sheet on one side is one change at region 0. Any other region index, or a sheet beyond those
// summarised so far, gives null.
const app::SheetSummary* ChangeNavigation::wholeSheetAt(const app::ChangePosition& position) const {
    const auto& summaries = m_app.sheetSummaries();
    if (position.sheet < 0 || static_cast<std::size_t>(position.sheet) >= summaries.size())
        return nullptr;
    const app::SheetSummary& summary = summaries[static_cast<std::size_t>(position.sheet)];
    return position.region == 0 && app::isWholeSheetChange(summary) ? &summary : nullptr;
}

// Both indices are checked for sign and range before indexing, so a position from an earlier run
// or a sheet not yet summarised yields null and reads nothing.
const compare::ChangeRegion* ChangeNavigation::regionAt(const app::ChangePosition& position) const {
    const auto& summaries = m_app.sheetSummaries();
    if (position.sheet < 0 || static_cast<std::size_t>(position.sheet) >= summaries.size())
        return nullptr;
    const auto& changes = summaries[static_cast<std::size_t>(position.sheet)].changes;
    if (position.region < 0 || static_cast<std::size_t>(position.region) >= changes.size())
        return nullptr;
    return &changes[static_cast<std::size_t>(position.region)];
}

bool ChangeNavigation::exists(const app::ChangePosition& position) const {
    // Either lookup is enough, so a one-sided sheet's single change at region 0 exists even when
    // regionAt finds no region there.
    return regionAt(position) != nullptr || wholeSheetAt(position) != nullptr;
}

std::variant<app::ChangePosition, std::string> ChangeNavigation::step(bool forward, int shownSheet,
                                                                      bool passRunning) const {
    const std::vector<int> changes = counts();
    // The waiting position goes first, so a second press before its sheet is ready steps on from
    // it, not again from the change still on show.
    const std::optional<app::ChangePosition> from = pending ? pending : current;
    const std::optional<app::ChangePosition> position =
        forward ? app::nextChange(changes, from, shownSheet)
                : app::previousChange(changes, from, shownSheet);
    if (position)
        return *position;
    std::string text = forward ? "No further change" : "No earlier change";
    if (passRunning) {
        const std::size_t sheetCount = m_app.comparison().size();
        // `changes` holds one count per sheet summarised so far, so the 1-based sheets from
        // changes.size() + 1 to sheetCount are still open. With 3 of 5 summarised this reads
        // "sheets 4 to 5 are still being compared"; with 4 of 5, "sheet 5 is still being
        // compared".
        const std::string first = std::to_string(changes.size() + 1);
        const std::string last = std::to_string(sheetCount);
        text += changes.size() + 1 == sheetCount
                    ? " found yet: sheet " + last + " is still being compared"
                    : " found yet: sheets " + first + " to " + last + " are still being compared";
    }
    return text;
}

std::string ChangeNavigation::describe(const app::ChangePosition& position,
                                       bool passRunning) const {
    const std::vector<int> changes = counts();
    // position.sheet indexes the counts unchecked, so it must name a summarised sheet. Sheet 1,
    // region 0 with 3 changes reads "Change 1 of 3 on sheet 2".
    std::string text = "Change " + std::to_string(position.region + 1) + " of " +
                       std::to_string(changes[static_cast<std::size_t>(position.sheet)]) +
                       " on sheet " + std::to_string(position.sheet + 1);
    // Only a one-sided sheet adds its whole-sheet text, as in "Change 1 of 1 on sheet 4: new sheet
    // only (whole sheet)".
    if (const app::SheetSummary* whole = wholeSheetAt(position))
        text += ": " + ChangesWindow::wholeSheetText(whole->presence).toStdString();
    if (passRunning)
        text += " (of the sheets compared so far)";
    return text;
}

} // namespace tessaline::ui
