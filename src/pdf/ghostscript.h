#pragma once

#include "compare/drawing_reader.h"
#include "compare/drawing_sheet.h"
#include "compare/sheet.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaline::pdf {

// The time one Ghostscript run may take.
inline constexpr int ghostscriptTimeLimitSeconds = 60;

// Rasterises every page of the PDF at `inputPath` with the Ghostscript
// executable at `ghostscript` (relative to the current folder unless absolute;
// PATH is never searched), at `resolution` dots per inch in both directions,
// into 1-bit pages, in page order. Ghostscript's pages are bilevel, and are
// read straight into their packed form (readBilevelTiff): a drawing never
// takes its gray size in memory. Both paths are taken as bytes, whatever
// their encoding; `timeoutSeconds` is in seconds.
//
// Ghostscript writes one multi-page TIFF into a private temporary folder that
// is removed before this returns, on every path; a folder inside it is the
// only temporary folder Ghostscript is told of. Only a file with "%PDF-" in
// its first 1024 bytes is handed to it, by its absolute path, or through a
// link in the private folder when Ghostscript would not take that path as it
// is (bytes that are not UTF-8, a component beginning with '%' or '|').
// Ghostscript runs within limits taken from the run's memory budget: as much
// address space as one drawing may hold (MemoryBudget::drawingLimit) but not
// less than 256 MB, and no file larger than one drawing's share.
//
// Throws tessaline::Error, whose first line is what a user is shown:
// "Ghostscript Not found." when nothing is at the executable path;
// "Ghostscript Execution Failed. " + the reason on the same line (further
// lines: the executable that could not be started) when the resolution is no
// whole number, the child cannot be started or outlives `timeoutSeconds`
// ("Sub-process terminated after N seconds."), a limit stopped it ("Ghostscript
// ran out of its memory limit (...)", "Ghostscript wrote more than its pages
// can take (...)"), it crashed or was killed, or no TIFF came out ("No pages
// came out" and the first error line Ghostscript printed);
// "Not a PDF file: ..." or "PDF file unreadable: " + the reason when the input
// is no PDF or cannot be read (checked after the two first); the image
// reader's text, naming the file "Ghostscript's TIFF", when the TIFF cannot be
// read; and "Temp dir failed to delete:\n" + the folder when the folder could
// not be removed, in place of any other outcome.
//
// A stop requested through `stop` while Ghostscript runs kills it (see
// runExternal), and the run fails as a Ghostscript run that could not end.
//
// With `keep`, each page is what it keeps of it, handed over as the page is
// read from Ghostscript's file (compare::readBilevelTiff), so that the
// drawing is never held whole as read.
std::vector<compare::DrawingSheet>
drawingFromPdf(const std::string& ghostscript, const std::string& inputPath,
               const std::string& resolution, int timeoutSeconds = ghostscriptTimeLimitSeconds,
               const std::stop_token& stop = {}, const compare::PageKeeper& keep = {});

// Page `page` (from 1) of the PDF alone, rasterised as drawingFromPdf
// rasterises every page: Ghostscript is asked for that page only, so a part
// of a large set costs one page's work. The same failures; "No pages came
// out" when the PDF has no such page.
compare::DrawingSheet pageFromPdf(const std::string& ghostscript, const std::string& inputPath,
                                  const std::string& resolution, int page,
                                  int timeoutSeconds = ghostscriptTimeLimitSeconds,
                                  const std::stop_token& stop = {});

// A PDF's pages as Ghostscript rasterises them, each to be read as soon as
// Ghostscript has finished it, so that a caller can compose (or show) the
// first sheets while Ghostscript is still at the later ones, and never holds
// Ghostscript's output whole.
//
// Ghostscript writes one single-page TIFF a page (p00001.tif, p00002.tif...)
// into the private folder, with everything else as drawingFromPdf runs it:
// the same checks, limits, time limit (counted from its start) and stop.
// Ghostscript opens a page's file when it starts printing the page and
// closes it before it starts on the next, so a page's file is complete once
// the next page's file exists, or once Ghostscript has ended. Each page's
// file is removed as soon as it is read, and the folder when this goes;
// a Ghostscript still running then is killed. One thread at a time may use
// a GhostscriptPages.
class GhostscriptPages {
public:
    // Starts Ghostscript, on a thread of its own. Throws tessaline::Error as
    // drawingFromPdf does for what is known before it runs ("Ghostscript Not
    // found.", the resolution, "Not a PDF file: ...", "PDF file unreadable:
    // ...", no temporary folder).
    GhostscriptPages(const std::string& ghostscript, const std::string& inputPath,
                     const std::string& resolution,
                     int timeoutSeconds = ghostscriptTimeLimitSeconds,
                     const std::stop_token& stop = {});
    // Kills Ghostscript if it still runs, waits for it and removes the
    // folder; a folder that cannot be removed is left to close() to report.
    ~GhostscriptPages();
    GhostscriptPages(GhostscriptPages&&) noexcept;
    GhostscriptPages& operator=(GhostscriptPages&&) noexcept;

    // Waits until Ghostscript has finished the next page or has ended; then
    // calls read(path of the page's file, a one-page TIFF, which is removed
    // once read returns) and returns true, or returns false when Ghostscript
    // ended after the last page and every page has been read. Throws
    // tessaline::Error as drawingFromPdf does: the first line of a run that
    // fails is the same whether it fails before the first page or after
    // some ("No pages came out" when it wrote none), and what `read` throws
    // naming "Ghostscript's TIFF" in place of the file. A run that ends
    // abnormally (a limit, a crash, the time limit, a stop) fails the next
    // call even when pages came out before: its pages are not to be trusted.
    bool next(const std::function<void(const std::string& pageFile)>& read);
    // Waits as next() does and fails as it does; true when a page is there
    // to be read, false when every page has been read. Reads nothing.
    bool hasNext();
    // Pages that Ghostscript has finished so far, read or not: what a
    // progress line can show while Ghostscript works.
    int pagesFinished() const;
    // The pages of the PDF, as Ghostscript counts them (asked of it on the
    // first call, in a short run of its own beside the one that rasterises).
    // Throws tessaline::Error ("Ghostscript Execution Failed. ...") when
    // that run fails or says no number.
    int pageCount();
    // Waits for Ghostscript to end (killing it when pages are left unread)
    // and removes the folder. Throws "Temp dir failed to delete:\n" + the
    // folder when it cannot be removed.
    void close();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The Ghostscript arguments (the executable first) that render `inputPath`
// into `tiffPath`. The input is passed as an absolute path without "." or
// empty components (a relative one is taken against the current folder), so
// Ghostscript can never read it as an option, a file of arguments or a
// device such as a pipe. Throws tessaline::Error when the current folder is
// needed and unknown.
std::vector<std::string> ghostscriptArguments(const std::string& ghostscript,
                                              const std::string& inputPath, int resolution,
                                              const std::string& tiffPath);

// Removes a folder with everything in it. Throws tessaline::Error
// "Temp dir failed to delete:\n" + the folder.
void removeFolder(const std::string& path);

} // namespace tessaline::pdf
