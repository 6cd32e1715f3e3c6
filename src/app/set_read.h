#pragma once

#include "app/drawing_read.h"
#include "app/drawing_set.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaline::app {

// One drawing file of a set as read: what reading it gave, its pages moved
// on into `sheets` as the set's sheets.
struct SetFileRead {
    std::string file;
    DrawingRead read;
    std::vector<SetSheet> sheets;
};

// What reading one side of a comparison of drawing sets gave: a drawing file,
// or a folder of them.
struct SetRead {
    bool folder = false;
    // A folder's stamp, taken before it was listed.
    std::optional<FileStamp> folderStamp;
    // One line for each entry of the folder left out, and the reason the
    // folder could not be listed, if it could not.
    std::vector<std::string> skipped;
    std::optional<std::string> listingFailure;
    // The drawing files, in the set's order.
    std::vector<SetFileRead> files;
    // A stop was asked for before the read ended: the rest is to be dropped.
    bool stopped = false;
    // The PDFs' text layers were read for their words (DrawingSource::text):
    // each sheet of a PDF with words has them (SetSheet::words).
    bool text = false;
};

// Reads the set at `path`: the drawing file there, or every drawing file of
// the folder there in natural order of names (sets::listDrawingFolder), one
// after another, each file's pages made sheets of the set as setSheetsOfFile
// makes them, at the least cost: each page's signature taken and the page
// held compact as soon as it is read, so that a set of hundreds of sheets
// is never held whole as read, and a PDF's text layer, where its sheet
// numbers come from it, read in the same Ghostscript run as its pages
// (pdf::drawingAndTextFromPdf). Where the source asks for the text
// (DrawingSource::text), every PDF's text layer is read in that run, and each
// sheet keeps its page's words.
// `sourceOf` gives what the settings say about reading each file;
// `reportsOf` what each file's read tells as it goes (empty: nothing). Safe
// on any thread; a stop asked for through `stop` ends the read before the
// next file, or kills a Ghostscript run under way. Never throws: failures
// are in the result.
SetRead readDrawingSet(const std::string& path,
                       const std::function<DrawingSource(const std::string&)>& sourceOf,
                       const std::function<ReadReports(const std::string&)>& reportsOf = {},
                       const std::stop_token& stop = {});

} // namespace tessaline::app
