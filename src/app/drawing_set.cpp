#include "app/drawing_set.h"

#include "app/application.h"
#include "common/error.h"
#include "common/file_util.h"
#include "sets/sheet_number.h"
#include "sets/sheet_signature.h"

#include <utility>

namespace tessaline::app {

namespace {

std::string fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string sourceText(const SetSheet& sheet) {
    return fileName(sheet.identity.source.file) + " p" + std::to_string(sheet.identity.source.page);
}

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
    std::optional<sets::SheetNumber> fromName;
    if (naming.fromFileName)
        fromName = sets::sheetNumberFromFileName(file);
    std::vector<SetSheet> sheets;
    sheets.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SetSheet sheet;
        sheet.identity.signature =
            i < signatures.size() ? signatures[i] : sets::sheetSignature(pages[i], scratch);
        sheet.identity.source = {file, static_cast<int>(i) + 1};
        sheet.dpi = dpi;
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
    naming.fromFileName =
        inFolder && pages.size() == 1 && sets::sheetNumberFromFileName(file).has_value();
    std::vector<pdf::TextPage> textLayer;
    if (!naming.fromFileName && Application::namesPdf(file)) {
        try {
            textLayer = pdf::readTextLayer(ghostscript, file, resolution,
                                           pdf::ghostscriptTimeLimitSeconds, stop);
        } catch (const Error&) {
            textLayer.clear();
        }
        naming.textLayer = &textLayer;
    }
    return setSheetsOf(file, std::move(pages), dpi, naming, scratch, std::move(signatures));
}

SetFileRead readSetFile(const DrawingSource& source, bool inFolder, const std::stop_token& stop) {
    SetFileRead file;
    compare::GraySheet scratch;
    std::vector<sets::SheetSignature> signatures;
    const compare::PageKeeper keep = setPageKeeper(signatures, scratch);
    // A file in a folder that is named after its sheet needs no text layer
    // when it has one sheet, which is known once it is read; any other PDF
    // needs it.
    const bool namedAfterItsSheet =
        inFolder && sets::sheetNumberFromFileName(source.path).has_value();
    const bool withText = source.pdf && !namedAfterItsSheet;
    std::optional<std::vector<pdf::TextPage>> textLayer;
    if (!withText) {
        file.read = readDrawing(source, {}, stop, keep);
    } else {
        // As readDrawing reads a PDF, with its text layer.
        file.read.found = isRegularFile(source.path);
        if (file.read.found) {
            file.read.dpi = source.pdfDpi;
            try {
                pdf::PdfWithText both =
                    pdf::drawingAndTextFromPdf(source.ghostscript, source.path, source.resolution,
                                               pdf::ghostscriptTimeLimitSeconds, stop, keep);
                file.read.sheets = std::move(both.pages);
                textLayer = std::move(both.textLayer);
            } catch (...) {
                file.read.failure = std::current_exception();
            }
            file.read.stopped = stop.stop_requested();
        }
    }
    if (file.read.sheets.empty())
        return file;
    try {
        if (!withText) {
            file.sheets = setSheetsOfFile(source.path, inFolder, std::move(file.read.sheets),
                                          file.read.dpi, source.ghostscript, source.resolution,
                                          scratch, stop, std::move(signatures));
        } else {
            // Without a text layer its sheets are matched by their content.
            const std::vector<pdf::TextPage> none;
            SheetNaming naming;
            naming.textLayer = textLayer ? &*textLayer : &none;
            file.sheets = setSheetsOf(source.path, std::move(file.read.sheets), file.read.dpi,
                                      naming, scratch, std::move(signatures));
        }
    } catch (...) {
        file.sheets.clear();
        file.failure = std::current_exception();
    }
    return file;
}

compare::PageKeeper setPageKeeper(std::vector<sets::SheetSignature>& signatures,
                                  compare::GraySheet& scratch) {
    return [&signatures, &scratch](compare::DrawingSheet&& page, std::size_t index) {
        // A read that starts over with another reader hands the pages over
        // again from the first.
        signatures.resize(index + 1);
        signatures[index] = sets::sheetSignature(page, scratch);
        return page.compacted();
    };
}

std::string sheetName(const SetSheet& sheet) {
    return sheet.numberText ? *sheet.numberText : sourceText(sheet);
}

std::string entryName(const SetSheet* oldSheet, const SetSheet* newSheet) {
    if (!oldSheet)
        return newSheet ? sheetName(*newSheet) + " (added)" : std::string();
    if (!newSheet)
        return sheetName(*oldSheet) + " (removed)";
    const std::string oldName = sheetName(*oldSheet);
    const std::string newName = sheetName(*newSheet);
    return oldName == newName ? newName : oldName + " / " + newName;
}

std::string pairingPageName(const SetSheet* oldSheet, const SetSheet* newSheet) {
    std::string name;
    if (oldSheet)
        name = "old " + sourceText(*oldSheet);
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
    case sets::MatchKind::None:
        break;
    }
    pairing.moved = entry.moved;
    return pairing;
}

SheetMatchingCounts matchingCounts(const sets::SheetMatching& matching) {
    return {matching.pairs, matching.added, matching.removed, matching.moved};
}

} // namespace tessaline::app
