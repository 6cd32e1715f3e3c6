#pragma once

#include "app/change_report.h"
#include "app/settings.h"
#include "compare/comparison_filters.h"
#include "compare/sheet.h"

#include <QByteArray>

#include <optional>
#include <string>
#include <vector>

namespace tessaline::app {

// One result sheet of a comparison done in parts: the sheets it pairs (none
// on a side for an added or a removed sheet) and how they were paired.
struct PlannedPair {
    std::optional<SetSheetOrigin> oldSheet;
    std::optional<SetSheetOrigin> newSheet;
    SheetPairing::By by = SheetPairing::By::Nothing;
    bool moved = false;
};

// The work list of a comparison done in parts: everything a part needs to
// compare its pair as the whole run would, and everything the merge needs to
// write the whole run's report. It is read from shared storage, maybe written
// by someone else, so it holds only values: what runs (Ghostscript) comes
// from the settings of whoever compares a pair.
struct SetPlan {
    // Sheets paired by identity (--match-sheets), else by position.
    bool matchSheets = false;
    // What composes every sheet, and the resolution PDFs are read at.
    std::string resolution;
    Rgba oldColor;
    Rgba newColor;
    Rgba bothColor;
    Rgba highlightColor;
    bool highlight = true;
    DisplayMode displayMode = DisplayMode::Both;
    // The comparison options' words, as the command line gave them
    // ("--min-area=2mm"), and what they mean.
    std::vector<std::string> filterWords;
    compare::ComparisonFilters filters;
    // The two sides as the report names them.
    DrawingSummary oldDrawing;
    DrawingSummary newDrawing;
    std::optional<SheetMatchingCounts> matching;
    std::vector<PlannedPair> pairs;
};

// The plan as JSON Lines: a header line, then one line a pair in order.
QByteArray setPlanText(const SetPlan& plan);

// Reads and checks the plan at `path`. Throws tessaline::Error "Bad plan
// <path>: <what is wrong>" for anything that is not a whole plan.
SetPlan readSetPlan(const std::string& path);

// The pair of a comparison in parts that `text` names (--pair, or the job
// array's task number): a whole number below `pairs`. Throws
// tessaline::Error naming `origin` otherwise.
std::size_t pairNumber(const std::string& text, const std::string& origin, std::size_t pairs);

} // namespace tessaline::app
