#pragma once

#include "app/change_navigation.h"
#include "app/change_report.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaline::app {
class Application;
}

namespace tessaline::ui {

// Next and Previous Change as the window steps through them: over the
// sheets whose regions the background pass has found so far, a sheet on one
// side only counting as one change, and the status texts that go with each
// step. It holds the change on show and one waiting for its sheet; the
// window does the showing.
class ChangeNavigation {
public:
    explicit ChangeNavigation(const app::Application& application) : m_app(application) {}

    // The number of changes on each sheet summarised so far.
    std::vector<int> counts() const;
    // The region of a change, when its sheet's summary holds it.
    const compare::ChangeRegion* regionAt(const app::ChangePosition& position) const;
    // The summary of a sheet on one side only, when `position` is the one
    // change it is (app::isWholeSheetChange).
    const app::SheetSummary* wholeSheetAt(const app::ChangePosition& position) const;
    bool exists(const app::ChangePosition& position) const;

    // Where Next (`forward`) or Previous goes from the change on show (or
    // the one waiting, which a quick second press goes on from), else from
    // sheet `shownSheet`; or, at either end, the status text that says so
    // (`passRunning`: sheets are still being compared).
    std::variant<app::ChangePosition, std::string> step(bool forward, int shownSheet,
                                                        bool passRunning) const;
    // The status text that names change `position`, "Change 1 of 3 on sheet
    // 2" and what follows it.
    std::string describe(const app::ChangePosition& position, bool passRunning) const;

    // The change shown last (cleared when another sheet is shown by other
    // means, or a new run begins), and one waiting for its sheet to be ready.
    std::optional<app::ChangePosition> current;
    std::optional<app::ChangePosition> pending;

private:
    const app::Application& m_app;
};

} // namespace tessaline::ui
