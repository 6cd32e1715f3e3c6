#pragma once

#include "compare/compression.h"

#include <string>
#include <vector>

namespace tessaline::compare {

// Gathers the one-page results at `pages` (TIFFs as MultiPageTiffWriter
// writes them: 8-bit RGB), in order, into one multi-page TIFF at `target`,
// written whole or not at all, compressed as `compression` says. Each page keeps its pixels, its
// resolution and its name, and is written as the writer writes every page, so the file is the one
// that writing those sheets at once gives. A page is decoded a strip at a time, never held whole.
// Throws tessaline::Error naming the file that is no one-page result, or the target that cannot be
// written.
void gatherResultPages(const std::vector<std::string>& pages, const std::string& target,
                       Compression compression = Compression::Fast);

} // namespace tessaline::compare
