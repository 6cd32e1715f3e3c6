#pragma once

#include "compare/bilevel_tiff.h"
#include "pdf/ghostscript.h"

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaline::pdf {

// A Ghostscript run over a PDF other than rasterising it: another device,
// and optionally PostScript of our own run before the PDF.
struct GhostscriptJob {
    // The device and its options, e.g. {"-sDEVICE=txtwrite", "-dTextFormat=0"}.
    std::vector<std::string> device;
    // The name of the file the device writes, inside the private folder.
    std::string outputName = "out.dat";
    // PostScript run before the PDF (with -c, then -f before the PDF), or
    // empty. What it prints to standard output, and everything else
    // Ghostscript prints there, goes to a file of its own (-sstdout).
    std::string prologue;
    // A second pass over the PDF in the same run, once the device above has
    // written its file, or none when empty: PostScript made from the
    // private folder's path that selects another device (setpagedevice)
    // before the PDF is run again. Ghostscript may write, beside what it
    // already may, only the files that `secondOutputs` names inside the
    // private folder.
    std::function<std::string(const std::string& folder)> secondPass;
    std::vector<std::string> secondOutputs;
};

// `path` as an output name Ghostscript takes as it stands: it reads '%' in
// one as a page-number format.
std::string escapePercent(const std::string& path);

// Runs `job` over the PDF at `inputPath` at `resolution` dots per inch with
// everything rasterising has (drawingFromPdf): the checks of the
// executable, the resolution and the "%PDF-" header, the input by its
// absolute path or a link, a private temporary folder that is the only one
// Ghostscript knows of and that is removed on every path, the same limits,
// time limit and stop. Before the folder goes, calls read(path of the
// device's file, path of the file of what was printed; that file may be
// missing when there is no prologue or nothing was printed). Throws
// tessaline::Error as drawingFromPdf does ("No pages came out" when the
// device wrote no file), and whatever `read` throws, once the folder is
// gone. A second pass that fails once the first device's file is written
// fails nothing: `read` finds the files it writes missing or cut short.
void runGhostscriptJob(
    const std::string& ghostscript, const std::string& inputPath, const std::string& resolution,
    const GhostscriptJob& job,
    const std::function<void(const std::string& output, const std::string& printed)>& read,
    int timeoutSeconds = ghostscriptTimeLimitSeconds, const std::stop_token& stop = {});

// The pages of Ghostscript's TIFF at `tiff`, as drawingFromPdf reads them
// (with `keep` as it takes it), held to the budget together with the pages
// of the same drawing read `before` from other files.
std::vector<compare::DrawingSheet> readGhostscriptPages(const std::string& tiff,
                                                        const compare::PageKeeper& keep = {},
                                                        compare::PagesBefore before = {});

} // namespace tessaline::pdf
