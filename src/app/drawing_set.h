#pragma once

#include "app/change_report.h"
#include "compare/drawing_sheet.h"
#include "compare/sheet.h"
#include "pdf/text_layer.h"
#include "sets/sheet_matching.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaline::app {

// One sheet of a drawing set as read: its page, what it is known by, and
// its resolution when known.
struct SetSheet {
    compare::DrawingSheet page;
    sets::SheetIdentity identity;
    // The sheet number as written (on the sheet or in the file name), when
    // there is one; identity.number holds its normal form.
    std::optional<std::string> numberText;
    std::optional<double> dpi;
    // With Compare text, the words of its page of the text layer, in reading
    // order; kept only when its file's text layer was read and has a word,
    // so that a raster sheet or a PDF whose text is drawn as outlines has
    // none to compare.
    std::optional<std::vector<pdf::TextWord>> words = std::nullopt;
};

// What identifies the sheets of one drawing file of a set.
struct SheetNaming {
    // Numbers come from the file's name first: a set given as a folder of
    // files of one sheet each, named after the sheet ("A-101 rev B.pdf").
    bool fromFileName = false;
    // The file's text layer, a page a sheet (a PDF's), when it was read.
    const std::vector<pdf::TextPage>* textLayer = nullptr;
};

// The sheets of `file`, read into `pages`, as sheets of a set: each with its
// signature (`signatures[i]` when the read took them, one a page, else taken
// here, unpacked through `scratch`), its source (the file, the page from 1),
// and its number and title, from the file's name where `naming` says, else
// from its page of the text layer. Each page is held compact
// (DrawingSheet::compacted) once its signature is taken: a set of hundreds
// of sheets is held in a tenth of their packed size, and each is unpacked
// when its entry is composed.
std::vector<SetSheet> setSheetsOf(const std::string& file, std::vector<compare::DrawingSheet> pages,
                                  std::optional<double> dpi, const SheetNaming& naming,
                                  compare::GraySheet& scratch,
                                  std::vector<sets::SheetSignature> signatures = {});

// The sheets of one drawing file of a set, read into `pages`, as setSheetsOf
// makes them: named after the file when it is a one-sheet file in a folder
// (`inFolder`) whose name holds a sheet number, else, for a PDF, from its
// text layer, read here with Ghostscript (`ghostscript`, `resolution` as the
// settings say). A PDF whose text cannot be read (its pages were) is matched
// by its sheets' content alone. Safe on any thread; a stop asked for through
// `stop` kills a Ghostscript run under way. `signatures` as for setSheetsOf.
std::vector<SetSheet> setSheetsOfFile(const std::string& file, bool inFolder,
                                      std::vector<compare::DrawingSheet> pages,
                                      std::optional<double> dpi, const std::string& ghostscript,
                                      const std::string& resolution, compare::GraySheet& scratch,
                                      const std::stop_token& stop = {},
                                      std::vector<sets::SheetSignature> signatures = {});

// The keeper (compare::PageKeeper) that a set's read hands its pages to:
// each page's signature taken into `signatures[index]` from the page as read
// (packed rows are cheapest), the page kept compact. `scratch` unpacks gray
// pages for their signatures. Both must outlive the read.
compare::PageKeeper setPageKeeper(std::vector<sets::SheetSignature>& signatures,
                                  compare::GraySheet& scratch);

// The name a sheet goes by in a progress line: its number as written, else
// its file's name and page ("plan.pdf p2").
std::string sheetName(const SetSheet& sheet);

// The progress name of a result sheet that pairs `oldSheet` and `newSheet`
// (null where it has none): the new sheet's name ("A-112"), both when they
// differ ("A-112 / A-113"), "A-104 (added)", "A-105 (removed)".
std::string entryName(const SetSheet* oldSheet, const SetSheet* newSheet);

// A result sheet's name in the Sheet menu and the list of sheets: "A-103
// ↔ A-103", "A-106 ↔ A-106 (moved)", "A-104 (added)", "old A-105
// (withdrawn)".
std::string entryLabel(const SetSheet* oldSheet, const SetSheet* newSheet, bool moved);

// What a result sheet pairs, for the guide: each sheet's name with its file
// and page, and how they were paired: "old A-103 (b.pdf p3) ↔ new A-103
// (c.pdf p3), by number", "new A-104 (c.pdf p4) only: added".
std::string entryDescription(const sets::MatchEntry& entry, const SetSheet* oldSheet,
                             const SetSheet* newSheet);

// What a result page's PageName says it pairs, by file name and page:
// "old A-101 rev B.pdf p1 / new A-101 rev C.pdf p1", one side alone for a
// removed or an added sheet.
std::string pairingPageName(const SetSheet* oldSheet, const SetSheet* newSheet);

// The report's account of an entry of `matching` over these sheets.
SheetPairing sheetPairing(const sets::MatchEntry& entry, const SetSheet* oldSheet,
                          const SetSheet* newSheet);

SheetMatchingCounts matchingCounts(const sets::SheetMatching& matching);

} // namespace tessaline::app
