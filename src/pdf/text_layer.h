#pragma once

#include "pdf/ghostscript.h"

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::pdf {

// A box in sheet pixels at the resolution the text layer was read at: origin
// at the sheet's top left, x to the right, y down, as the rasterised sheet's
// pixels. Right and bottom are exclusive.
struct TextBox {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    friend bool operator==(const TextBox&, const TextBox&) = default;
};

// A word of a PDF's text layer: characters between blanks.
struct TextWord {
    // UTF-8, at most kLongestWord bytes (longer words are cut there).
    std::string text;
    // What the glyphs cover: the baseline's run, from the font's ascent
    // (0.8 of its size) above it to its descent (0.2) below, where "above"
    // turns with the text's direction.
    TextBox box;
    // The font's size in pixels.
    double size = 0;
    // The text runs left to right (not turned or upside down).
    bool upright = true;
    friend bool operator==(const TextWord&, const TextWord&) = default;
};

// One page of a text layer.
struct TextPage {
    // The page's size in pixels at the resolution read, rounded as
    // Ghostscript rounds the rasterised sheet's; 0 x 0 when unknown.
    int width = 0;
    int height = 0;
    // In reading order: lines from top to bottom (words whose middles lie
    // within the first word's height form a line), each from left to right.
    std::vector<TextWord> words;
    friend bool operator==(const TextPage&, const TextPage&) = default;
};

// Bounds on what a text layer is taken as (a hostile PDF sets its text).
inline constexpr std::size_t kLongestWord = 256;
inline constexpr std::size_t kMostWordsOnAPage = 100000;
inline constexpr std::size_t kMostPages = 100000;
// The most of Ghostscript's text output that is read.
inline constexpr std::size_t kLargestTextOutput = 64u * 1024 * 1024;

// Reads Ghostscript's txtwrite output in its TextFormat 0 (elements <page>,
// <span bbox="x0 y0 x1 y1" ... size="points">, <char bbox="..." c="X"/>, in
// device pixels at `dpi`, where a bbox is the run of the baseline from
// where the text starts to where it ends) and the page sizes that
// textLayerPrologue prints ("PAGESIZE width height" in points, one line a
// page, in page order) into pages of words. Never throws on bad input:
// whatever does not parse is skipped; character references (&lt; &#x2019;)
// are decoded; bytes that are not UTF-8, control characters and references
// to no character become U+FFFD; the bounds above hold. `dpi` must be > 0.
// With `textDpi` (> 0), the bboxes are in device pixels at that resolution
// instead, and are scaled to `dpi`.
std::vector<TextPage> parseTextLayer(std::string_view textOutput, std::string_view printed,
                                     double dpi, double textDpi = 0);

// The PostScript that makes Ghostscript print each page's size as
// parseTextLayer reads it.
const std::string& textLayerPrologue();

// The text layer of the PDF at `inputPath`, page by page, in sheet pixels
// at `resolution` dots per inch (the setting's text, as for drawingFromPdf):
// Ghostscript's text extraction device run like rasterising
// (runGhostscriptJob), so with the same checks, limits and failures. A page
// without text has no words; a PDF without a text layer gives pages without
// words. Throws tessaline::Error as drawingFromPdf does.
std::vector<TextPage> readTextLayer(const std::string& ghostscript, const std::string& inputPath,
                                    const std::string& resolution,
                                    int timeoutSeconds = ghostscriptTimeLimitSeconds,
                                    const std::stop_token& stop = {});

// A PDF's pages and its text layer, read in one Ghostscript run.
struct PdfWithText {
    std::vector<compare::DrawingSheet> pages;
    // Nothing when the text layer could not be read.
    std::optional<std::vector<TextPage>> textLayer;
};

// The pages of the PDF at `inputPath` as drawingFromPdf reads them (`keep`
// as it takes it) and its text layer as readTextLayer reads it, from one
// Ghostscript run: once the pages are rasterised, the text device runs over
// the PDF again in the same process, allowed to write only its two files in
// the private folder. That saves a start-up of Ghostscript, not the second
// interpretation of the PDF, which is most of the text layer's cost.
//
// The run has the same limits as each run alone, twice `timeoutSeconds`
// (one for each pass) as its time limit. The text layer never fails the
// pages: when the text pass fails, there is no text layer; when the run
// fails as a whole (a limit, the time limit), the pages are read again by
// drawingFromPdf alone, and it is its failure that is thrown, as
// drawingFromPdf throws it. A stop asked for through `stop` kills the run
// under way and is thrown at once.
PdfWithText drawingAndTextFromPdf(const std::string& ghostscript, const std::string& inputPath,
                                  const std::string& resolution,
                                  int timeoutSeconds = ghostscriptTimeLimitSeconds,
                                  const std::stop_token& stop = {},
                                  const compare::PageKeeper& keep = {});

} // namespace tessaline::pdf
