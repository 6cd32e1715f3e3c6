#pragma once

#include "compare/change_regions.h"
#include "compare/comparison_filters.h"
#include "text/word_changes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::app {

// What a comparison found, as the change report and the exit status of a
// batch run tell it.
struct DrawingSummary {
    // As the user named it (bytes of the file name).
    std::string path;
    int sheets = 0;
    // The first read-failure line of the drawing, if any: then it was not
    // read whole (or not at all).
    std::optional<std::string> error;
};

enum class SheetPresence { Both, OldOnly, NewOnly };

// A page's size, in pixels.
struct PageSize {
    int width = 0;
    int height = 0;
    bool operator==(const PageSize&) const = default;
};

// A sheet of a drawing set: the file it was read from, by its path as
// found, and its page there, from 1.
struct SetSheetOrigin {
    std::string file;
    int page = 1;
};

// How a result sheet of drawing sets (--match-sheets) pairs its sheets.
struct SheetPairing {
    // The old and the new sheet; none for an added (a removed) sheet.
    std::optional<SetSheetOrigin> oldSheet;
    std::optional<SetSheetOrigin> newSheet;
    enum class By { Number, Content, Nothing };
    // Nothing for a one-sided entry.
    By by = By::Nothing;
    // The pair is out of the old set's order.
    bool moved = false;
};

// What matching two drawing sets came to: pairs, sheets in the new set only,
// in the old set only, and pairs out of the old order.
struct SheetMatchingCounts {
    std::size_t pairs = 0;
    std::size_t added = 0;
    std::size_t removed = 0;
    std::size_t moved = 0;
};

struct SheetSummary {
    int number = 0;
    // The compared size: the common top-left rectangle of the two sheets, or
    // the one sheet's size.
    int width = 0;
    int height = 0;
    // Pixels per inch, when known.
    std::optional<double> dpi;
    SheetPresence presence = SheetPresence::Both;
    // The regions listed: at most kMostListedRegions, the others counted in
    // `unlisted`.
    std::vector<compare::ChangeRegion> changes;
    // The size of the sheet in each drawing, where it has the sheet.
    std::optional<PageSize> oldSize = std::nullopt;
    std::optional<PageSize> newSize = std::nullopt;
    compare::UnlistedRegions unlisted{};
    // For drawing sets only: which sheets the result sheet pairs.
    std::optional<SheetPairing> pairing = std::nullopt;
    // With Compare text, what the words say around each region listed (one
    // for each, in the same order) and where no region lies; nothing when
    // the sheet has no text layer to compare (a raster drawing, a PDF
    // without text).
    std::optional<text::SheetWords> words = std::nullopt;

    // Both drawings have the sheet, in sizes that differ: what lies beyond
    // the compared rectangle was not compared.
    bool sizesDiffer() const { return oldSize && newSize && *oldSize != *newSize; }
    // A sheet present on one side only, or in two sizes, counts as changed.
    bool changed() const {
        return presence != SheetPresence::Both || !changes.empty() || sizesDiffer();
    }
};

struct ComparisonSummary {
    DrawingSummary oldDrawing;
    DrawingSummary newDrawing;
    std::vector<SheetSummary> sheets;
    // The comparison filters in effect.
    compare::ComparisonFilters filters;
    // With filters.align, what the alignment of each sheet found, in sheet
    // order; nothing for a sheet on one side only.
    std::vector<std::optional<compare::SheetAlignment>> alignments;
    // For drawing sets (--match-sheets) only.
    std::optional<SheetMatchingCounts> matching;
    // The sheets' words were compared (--compare-text): the report has the
    // text fields, null where a sheet has no words.
    bool compareText = false;
};

// How the report and a plan of a comparison in parts name a set's sheet:
// {"file": path as found, "page": from 1}, or null for none.
QJsonValue originValue(const std::optional<SetSheetOrigin>& origin);
// How they name what paired a sheet: "number", "content", or null.
QJsonValue pairedByValue(SheetPairing::By by);

// The change report, format "tessaline-report" version 1 (docs/report.md),
// as a JSON object, which the report's text writes indented.
QJsonObject changeReportObject(const ComparisonSummary& summary);

// The change report, format "tessaline-report" version 1 (docs/report.md),
// as UTF-8 JSON ending in a newline.
QByteArray changeReportJson(const ComparisonSummary& summary);

// Writes the change report to `path`, whole or not at all. Throws
// tessaline::Error when it cannot be written.
void writeChangeReport(const ComparisonSummary& summary, const std::string& path);

// The exit status of a batch run with --exit-code: 2 when a drawing failed
// to read (even in part) or the result could not be written, else 1 when a
// sheet changed, else 0.
int exitCodeFor(const ComparisonSummary& summary, bool resultWritten);

} // namespace tessaline::app
