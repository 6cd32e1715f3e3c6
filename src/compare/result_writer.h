#pragma once

#include "compare/sheet.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tessaline::compare {

// Writes the composed sheets where `path` says: ".tif" or ".tiff" (exactly, in
// lower case) gives one multi-page TIFF; any other extension one file per sheet
// (perSheetPath), in the format the extension names. Each file is written under
// a temporary name in its folder and renamed when complete, so a failure never
// leaves a truncated file in place of an older one. Throws tessaline::Error
// naming the file and the reason; files finished before the failure stay.
void writeResult(const std::string& path, const std::vector<ComposedSheet>& sheets);

// One multi-page TIFF: a page per sheet in order, each its own size, RGB
// 8 bits per sample, Deflate (code 8), little-endian.
void writeMultiPageTiff(const std::string& path, const std::vector<ComposedSheet>& sheets);

// One image file in the format that the extension of `path` names (case does
// not matter), with that format's default settings.
void writeSheetImage(const std::string& path, const ComposedSheet& sheet);

// "cmp.png", 2 -> "cmp_002.png"; at least three digits, more when needed.
std::string perSheetPath(const std::string& path, std::size_t index);

} // namespace tessaline::compare
