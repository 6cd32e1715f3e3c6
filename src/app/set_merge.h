#pragma once

#include "app/set_plan.h"

#include <QByteArray>

#include <string>
#include <vector>

namespace tessaline::app {

// The reports of a comparison's pairs, compared in parts, as one.
struct MergedReport {
    // The change report the whole run writes. When pairs are missing or
    // failed, their sheets are left out and "missing_pairs" names them.
    QByteArray json;
    // One line a pair that is missing or failed, in pair order:
    // "pair 3: failed: Image file not found: a.pdf".
    std::vector<std::string> problems;
};

// The path of pair `pair`'s report in `folder`: "<folder>/<pair>.json".
std::string pairReportPath(const std::string& folder, std::size_t pair);

// Merges the pair reports in `folder` for `plan`. A pair's report that is
// missing, unreadable, of another pair, or tells that the pair could not be
// compared is a problem; the others' sheets are numbered as the whole run
// numbers them.
MergedReport mergePairReports(const SetPlan& plan, const std::string& folder);

} // namespace tessaline::app
