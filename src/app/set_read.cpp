#include "app/set_read.h"

#include "common/error.h"
#include "common/file_util.h"
#include "pdf/text_layer.h"
#include "sets/drawing_folder.h"
#include "sets/sheet_number.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace tessaline::app {

namespace {

// Gives each sheet of `sheets` its page's words of `textLayer`, when the
// layer has a word at all: a PDF whose text is drawn as outlines has no
// words to compare, as a raster drawing has none.
void keepWords(std::vector<SetSheet>& sheets, std::vector<pdf::TextPage>& textLayer) {
    const bool any = std::any_of(textLayer.begin(), textLayer.end(),
                                 [](const pdf::TextPage& page) { return !page.words.empty(); });
    if (!any)
        return;
    for (std::size_t i = 0; i < sheets.size(); ++i)
        sheets[i].words =
            i < textLayer.size() ? std::move(textLayer[i].words) : std::vector<pdf::TextWord>();
}

// Reads `source`, a file of a set, into `one` at the least cost: each page's
// signature taken and the page kept compact as it is read (setPageKeeper),
// so that neither the file nor its pages are ever held whole as read, and a
// PDF whose sheet numbers come from its text layer, or whose words are
// asked for (DrawingSource::text), rasterised and its text read in one
// Ghostscript run.
void readSetFile(const DrawingSource& source, bool inFolder, const ReadReports& reports,
                 const std::stop_token& stop, compare::GraySheet& scratch, SetFileRead& one) {
    std::vector<sets::SheetSignature> signatures;
    const compare::PageKeeper keep = setPageKeeper(signatures, scratch);
    // A file in a folder that is named after its sheet needs no text layer
    // when it has one sheet, which is known once it is read; any other PDF
    // needs it.
    const bool withText =
        source.pdf && !(inFolder && sets::sheetNumberFromFileName(source.path).has_value());
    std::optional<std::vector<pdf::TextPage>> textLayer;
    if (!withText) {
        // With DrawingSource::text, a PDF's text layer comes with its pages.
        one.read = readDrawing(source, reports, stop, keep);
        textLayer = std::move(one.read.textLayer);
        one.read.textLayer.reset();
    } else {
        // As readDrawing reads a PDF, with its text layer.
        one.read.source = source;
        one.read.found = isRegularFile(source.path);
        if (one.read.found) {
            one.read.stamp = fileStamp(source.path);
            if (reports.started)
                reports.started();
            one.read.dpi = source.pdfDpi;
            try {
                pdf::PdfWithText both =
                    pdf::drawingAndTextFromPdf(source.ghostscript, source.path, source.resolution,
                                               pdf::ghostscriptTimeLimitSeconds, stop, keep);
                one.read.sheets = std::move(both.pages);
                textLayer = std::move(both.textLayer);
            } catch (...) {
                one.read.failure = std::current_exception();
            }
            one.read.stopped = stop.stop_requested();
        }
    }
    if (one.read.stopped || one.read.sheets.empty())
        return;
    try {
        if (!withText && !textLayer) {
            one.sheets = setSheetsOfFile(source.path, inFolder, std::move(one.read.sheets),
                                         one.read.dpi, source.ghostscript, source.resolution,
                                         scratch, stop, std::move(signatures));
        } else {
            // Without a text layer its sheets are matched by their content.
            const std::vector<pdf::TextPage> none;
            SheetNaming naming;
            // As setSheetsOfFile names a file of one sheet in a folder.
            naming.fromFileName = !withText && one.read.sheets.size() == 1;
            naming.textLayer = textLayer ? &*textLayer : &none;
            one.sheets = setSheetsOf(source.path, std::move(one.read.sheets), one.read.dpi, naming,
                                     scratch, std::move(signatures));
        }
        if (source.text && textLayer)
            keepWords(one.sheets, *textLayer);
    } catch (...) {
        // Pages that cannot be made sheets of the set (no memory for
        // their signature) fail as a read that gave nothing.
        one.sheets.clear();
        one.read.failure = std::current_exception();
    }
    one.read.sheets.clear();
}

} // namespace

SetRead readDrawingSet(const std::string& path,
                       const std::function<DrawingSource(const std::string&)>& sourceOf,
                       const std::function<ReadReports(const std::string&)>& reportsOf,
                       const std::stop_token& stop) {
    SetRead set;
    set.folder = isDirectory(path);
    std::vector<std::string> drawings;
    if (set.folder) {
        // Before it is listed: a file added or removed later changes it.
        set.folderStamp = fileStamp(path);
        try {
            sets::FolderListing listing = sets::listDrawingFolder(path);
            set.skipped = std::move(listing.skipped);
            drawings = std::move(listing.drawings);
        } catch (const Error& e) {
            set.listingFailure = e.what();
            return set;
        }
    } else {
        drawings.push_back(path);
    }
    compare::GraySheet scratch;
    for (const std::string& file : drawings) {
        if (stop.stop_requested()) {
            set.stopped = true;
            return set;
        }
        const DrawingSource source = sourceOf(file);
        set.text = set.text || source.text;
        SetFileRead one{file, {}, {}};
        readSetFile(source, set.folder, reportsOf ? reportsOf(file) : ReadReports{}, stop, scratch,
                    one);
        if (one.read.stopped) {
            set.stopped = true;
            return set;
        }
        set.stopped = stop.stop_requested();
        set.files.push_back(std::move(one));
        if (set.stopped)
            return set;
    }
    return set;
}

} // namespace tessaline::app
