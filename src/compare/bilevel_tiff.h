#pragma once

#include "compare/drawing_sheet.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::compare {

// Reads a TIFF file whose every page is bilevel (one 1-bit sample a pixel, in
// strips, upright), as Ghostscript's 1-bit devices write them, straight into
// packed drawing pages: a strip's rows are already the packed rows, so no
// page is ever expanded to gray. Nothing when a page is of another kind, or
// when anything goes wrong (a damaged strip, no memory): readRasterDrawing
// reads such a file, and says why it fails if it does. Pages are held to the
// run's memory budget as readRasterDrawing holds them.
//
// With `keep`, each page is handed to it as soon as it is read and what it
// keeps is held instead, and the file is read from disk as the pages need
// it rather than into memory whole: a drawing of hundreds of pages then
// holds neither its file nor its pages as read, and its pages count against
// the budget by what is kept of them.
//
// A drawing whose pages come in several files is counted across them:
// `before` is what its pages in the files read before this one hold.
struct PagesBefore {
    std::size_t count = 0;
    // As the budget counts them: what was kept, or their gray size.
    std::size_t bytes = 0;
};
std::optional<std::vector<DrawingSheet>>
readBilevelTiff(const std::string& path, const PageKeeper& keep = {}, PagesBefore before = {});

} // namespace tessaline::compare
