#pragma once

#include "common/file_util.h"
#include "compare/drawing_sheet.h"
#include "pdf/text_layer.h"

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaline::app {

// A drawing to read into one side of the drawing pair: the file at `path`, or,
// without one, the file that Reload reads for that side, as it stands when
// the read begins (Application::pathToRead).
struct ReadRequest {
    bool oldSide = true;
    std::optional<std::string> path;
};

// A drawing file to read, with what the settings say about reading it, taken
// when the read is asked for: a read on another thread goes on with them
// whatever the settings become meanwhile.
struct DrawingSource {
    std::string path;
    // The file goes to Ghostscript.
    bool pdf = false;
    // The Ghostscript path and the resolution setting.
    std::string ghostscript;
    std::string resolution;
    // The resolution of a PDF's sheets in dots per inch, when the setting is
    // a number.
    std::optional<double> pdfDpi;
    // A PDF's text layer is read too (in the same Ghostscript run).
    bool text = false;
};

// What reading a drawing file gave.
struct DrawingRead {
    // The path names a regular file; nothing else was tried when it does not.
    bool found = false;
    // A stop was asked for before the read ended: the rest is to be dropped.
    bool stopped = false;
    // The pages read, in order, those before a failure too (a PDF gives all
    // or none).
    std::vector<compare::DrawingSheet> sheets;
    // The sheets' resolution: the setting's for a PDF, the one a raster file
    // states (compare::DrawingPages::resolution).
    std::optional<double> dpi;
    // What reading threw, or null.
    std::exception_ptr failure;
    // What was read and how, and the file's stamp taken as its read began
    // (nothing when it was not found): while the file keeps that stamp and
    // the settings say the same about reading it, a read again would give
    // the same pages.
    DrawingSource source;
    std::optional<FileStamp> stamp;
    // With DrawingSource::text, a PDF's text layer, a page a sheet; nothing
    // when it could not be read (or was not asked for).
    std::optional<std::vector<pdf::TextPage>> textLayer;
};

// What a read tells as it goes, on the thread that reads.
struct ReadReports {
    // The file is there and reading begins.
    std::function<void()> started;
    // `pages` pages (counted from 1) have been read. A PDF's pages come all
    // at once when Ghostscript has finished, and are not counted.
    std::function<void(int pages)> pageRead;
};

// Reads a drawing file into drawing pages: a PDF through Ghostscript
// (pdf::drawingFromPdf, or pdf::drawingAndTextFromPdf for its text layer
// too), any other file by its content (compare::DrawingPages),
// one page after another, each packed as soon as it is read when it is
// bilevel. A stop asked for through `stop` ends the read before the next page,
// or kills Ghostscript at once. With `keep`, what it keeps of each page is
// held in its place, as soon as the page is read (see compare::PageKeeper).
// Never throws: the failure is in the result.
DrawingRead readDrawing(const DrawingSource& source, const ReadReports& reports = {},
                        const std::stop_token& stop = {}, const compare::PageKeeper& keep = {});

} // namespace tessaline::app
