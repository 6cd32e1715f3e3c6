#pragma once

#include <cstddef>
#include <string>

namespace tessaline::app {

// The status texts of reading a drawing: "Loading Image File: %s", followed by
// " (sheet %d)" once `pages` pages are read; "Reading cancelled: %s".
std::string loadingText(const std::string& path, int pages = 0);
std::string cancelledText(const std::string& path);

// The status texts of a comparison run: "Processing Sheet %d of %d" for sheet
// `sheet` (from 1) of `count`, and "Done Processing %d Sheet(s)".
std::string processingText(std::size_t sheet, std::size_t count);
std::string doneText(std::size_t count);

// The files a save of `sheetCount` sheets to `target` writes, as the status
// tells them: the TIFF's name, or the numbered per-sheet files, "x_000.png",
// or "x_000.png … x_002.png".
std::string savedFilesText(const std::string& target, std::size_t sheetCount);

} // namespace tessaline::app
