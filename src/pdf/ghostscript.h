#pragma once

#include "compare/drawing_reader.h"
#include "compare/drawing_sheet.h"
#include "compare/sheet.h"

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

// The same run, with the same failures, but the pages are left to the caller
// to decode one by one (DrawingPages::next, whose failures are the image
// reader's), so that a caller can compose sheet after sheet without holding
// them all. Ghostscript's TIFF is held in memory; the folder is already gone.
compare::DrawingPages rasterisePdf(const std::string& ghostscript, const std::string& inputPath,
                                   const std::string& resolution,
                                   int timeoutSeconds = ghostscriptTimeLimitSeconds);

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
