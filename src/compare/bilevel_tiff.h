#pragma once

#include "compare/drawing_sheet.h"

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
std::optional<std::vector<DrawingSheet>> readBilevelTiff(const std::string& path);

} // namespace tessaline::compare
