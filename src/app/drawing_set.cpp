/*
 * Turns the pages read from one drawing file into sheets of a set, and names the sheets that a set
 * matching pairs. A set's read hands each page to the keeper from setPageKeeper, which takes its
 * signature and keeps it compact. setSheetsOfFile then chooses where the numbers come from (the
 * file name, or a PDF's text layer that it reads here) and hands over to setSheetsOf. setSheetsOf
 * uses those signatures, or takes any that are missing, and builds one SetSheet for each page. The
 * remaining functions compose progress names, menu labels, guide descriptions, page names and
 * report pairings from a match entry's old and new sheets, either of which may be null.
 */
#include "app/drawing_set.h"

#include "app/application.h"
#include "common/error.h"
#include "sets/sheet_number.h"
#include "sets/sheet_signature.h"

#include <utility>

namespace tessaline::app {

namespace {

// Only '/' counts as a separator, and a path without one is returned whole: "plans/b.pdf" gives
// "b.pdf".
std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The page is counted from 1, as setSheetsOf sets it, so the first page of plan.pdf reads
// "plan.pdf p1".
std::string sourceText(const SetSheet& sheet) {
    return fileName(sheet.identity.source.file) + " p" + std::to_string(sheet.identity.source.page);
}

// A sheet's name with its file and page when the name is its number:
// "A-103 (b.pdf p3)"; "b.pdf p3" alone otherwise.
std::string placedName(const SetSheet& sheet) {
    return sheet.numberText ? *sheet.numberText + " (" + sourceText(sheet) + ")"
                            : sourceText(sheet);
}

// A null sheet has no origin, so an added sheet's pairing has no old side and a removed one's no
// new side.
std::optional<SetSheetOrigin> originOf(const SetSheet* sheet) {
    if (!sheet)
        return std::nullopt;
    return SetSheetOrigin{sheet->identity.source.file, sheet->identity.source.page};
}

} // namespace

std::vector<SetSheet> setSheetsOf(const std::string& file, std::vector<compare::DrawingSheet> pages,
                                  std::optional<double> dpi, const SheetNaming& naming,
                                  compare::GraySheet& scratch,
                                  std::vector<sets::SheetSignature> signatures) {
    // The name is parsed once, and its number goes to every page; setSheetsOfFile asks for this
    // only for a one-page file.
    std::optional<sets::SheetNumber> fromName;
    if (naming.fromFileName)
        fromName = sets::sheetNumberFromFileName(file);
    std::vector<SetSheet> sheets;
    sheets.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SetSheet sheet;
        // The keeper's signatures are used for as many pages as it took: with 3 signatures for 5
        // pages, pages 4 and 5 have theirs taken here through `scratch`.
        sheet.identity.signature =
            i < signatures.size() ? signatures[i] : sets::sheetSignature(pages[i], scratch);
        sheet.identity.source = {file, static_cast<int>(i) + 1};
        sheet.dpi = dpi;
        // A number from the file name wins over the text layer. Page i takes page i of the layer,
        // so a shorter layer, or a page with no label, leaves that sheet without a number or
        // title.
        if (fromName) {
            sheet.identity.number = fromName->key;
            sheet.numberText = fromName->text;
        } else if (naming.textLayer && i < naming.textLayer->size()) {
            if (const auto label = sets::sheetLabelOf((*naming.textLayer)[i])) {
                sheet.identity.number = label->number.key;
                sheet.identity.title = label->title;
                sheet.numberText = label->number.text;
            }
        }
        // The page is compacted and then emptied in `pages` before the next is handled, so only
        // the compact form of the pages already done is held, not a second full copy.
        sheet.page = pages[i].compacted();
        pages[i] = compare::DrawingSheet();
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

std::vector<SetSheet> setSheetsOfFile(const std::string& file, bool inFolder,
                                      std::vector<compare::DrawingSheet> pages,
                                      std::optional<double> dpi, const std::string& ghostscript,
                                      const std::string& resolution, compare::GraySheet& scratch,
                                      const std::stop_token& stop,
                                      std::vector<sets::SheetSignature> signatures) {
    // In a folder, a file of one sheet is named after it ("A-101 rev
    // B.pdf"); a file of several sheets, or a name without a number, leaves
    // the numbers to the text layer.
    SheetNaming naming;
    // The file name is parsed here only to decide; setSheetsOf parses it again.
    naming.fromFileName =
        inFolder && pages.size() == 1 && sets::sheetNumberFromFileName(file).has_value();
    std::vector<pdf::TextPage> textLayer;
    // A failure that throws Error leaves the layer empty, so no sheet gets a number from it and
    // the file is matched by content alone.
    if (!naming.fromFileName && Application::namesPdf(file)) {
        try {
            textLayer = pdf::readTextLayer(ghostscript, file, resolution,
                                           pdf::ghostscriptTimeLimitSeconds, stop);
        } catch (const Error&) {
            textLayer.clear();
        }
        // This points at a local, which is valid because setSheetsOf uses it before this function
        // returns.
        naming.textLayer = &textLayer;
    }
    return setSheetsOf(file, std::move(pages), dpi, naming, scratch, std::move(signatures));
}

compare::PageKeeper setPageKeeper(std::vector<sets::SheetSignature>& signatures,
                                  compare::GraySheet& scratch) {
    // Both are held by reference, so the caller keeps them alive for as long as the read can call
    // the keeper.
    return [&signatures, &scratch](compare::DrawingSheet&& page, std::size_t index) {
        // A read that starts over with another reader hands the pages over
        // again from the first.
        signatures.resize(index + 1);
        signatures[index] = sets::sheetSignature(page, scratch);
        // The compact page returned is what the read keeps in place of the page.
        return page.compacted();
    };
}

std::string sheetName(const SetSheet& sheet) {
    return sheet.numberText ? *sheet.numberText : sourceText(sheet);
}

std::string entryName(const SetSheet* oldSheet, const SetSheet* newSheet) {
    // With both sides null the name is empty.
    if (!oldSheet)
        return newSheet ? sheetName(*newSheet) + " (added)" : std::string();
    if (!newSheet)
        return sheetName(*oldSheet) + " (removed)";
    const std::string oldName = sheetName(*oldSheet);
    const std::string newName = sheetName(*newSheet);
    // The same name on both sides is said once; "A-112" and "A-113" give "A-112 / A-113".
    return oldName == newName ? newName : oldName + " / " + newName;
}

std::string entryLabel(const SetSheet* oldSheet, const SetSheet* newSheet, bool moved) {
    if (!oldSheet)
        return newSheet ? sheetName(*newSheet) + " (added)" : std::string();
    if (!newSheet)
        return "old " + sheetName(*oldSheet) + " (withdrawn)";
    return sheetName(*oldSheet) + " \u2194 " + sheetName(*newSheet) + (moved ? " (moved)" : "");
}

std::string entryDescription(const sets::MatchEntry& entry, const SetSheet* oldSheet,
                             const SetSheet* newSheet) {
    if (!oldSheet)
        return newSheet ? "new " + placedName(*newSheet) + " only: added" : std::string();
    if (!newSheet)
        return "old " + placedName(*oldSheet) + " only: withdrawn";
    std::string text = "old " + placedName(*oldSheet) + " \u2194 new " + placedName(*newSheet);
    // Only MatchKind::Number reads "by number"; every other kind reads "by content".
    text += entry.match == sets::MatchKind::Number ? ", by number" : ", by content";
    if (entry.moved)
        text += ", moved";
    return text;
}

std::string pairingPageName(const SetSheet* oldSheet, const SetSheet* newSheet) {
    std::string name;
    if (oldSheet)
        name = "old " + sourceText(*oldSheet);
    // Gives "old a.pdf p1 / new b.pdf p1", or "new b.pdf p1" when there is no old sheet.
    if (newSheet)
        name += (name.empty() ? "new " : " / new ") + sourceText(*newSheet);
    return name;
}

SheetPairing sheetPairing(const sets::MatchEntry& entry, const SetSheet* oldSheet,
                          const SetSheet* newSheet) {
    SheetPairing pairing;
    pairing.oldSheet = originOf(oldSheet);
    pairing.newSheet = originOf(newSheet);
    switch (entry.match) {
    case sets::MatchKind::Number:
        pairing.by = SheetPairing::By::Number;
        break;
    case sets::MatchKind::Content:
        pairing.by = SheetPairing::By::Content;
        break;
    // An entry that paired by neither number nor content leaves `by` at its default.
    case sets::MatchKind::None:
        break;
    }
    pairing.moved = entry.moved;
    return pairing;
}

SheetMatchingCounts matchingCounts(const sets::SheetMatching& matching) {
    // The fields are listed in the order of SheetMatchingCounts' members.
    return {matching.pairs, matching.added, matching.removed, matching.moved};
}

} // namespace tessaline::app
