#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaline::sets {

// Natural order of names: runs of digits compare by their value ("A-2"
// before "A-10", "7" before "007" when the values are equal), everything
// else by character with letters' case ignored; names that are still equal
// compare by their bytes, so the order is total.
bool naturalLess(std::string_view a, std::string_view b);

// The drawing files of a folder, as a drawing set.
struct FolderListing {
    // The paths (folder + "/" + name) of the drawing files directly in the
    // folder, in natural order of their names.
    std::vector<std::string> drawings;
    // One line for each entry left out, in natural order of the names:
    // "Skipping <path>: <reason>", the reason one of "hidden", "a folder",
    // "not a regular file", "unreadable (<system's reason>)", "not a
    // drawing file".
    std::vector<std::string> skipped;
};

// Lists the folder at `folder` (its own symbolic links followed): every
// entry whose name does not begin with '.' and that is a regular file
// holding a drawing by its content. A PDF begins with "%PDF-", or has a name
// ending in ".pdf" in any case and "%PDF-" in its first 1024 bytes, as a
// drawing file given by itself; a raster drawing is one whose format the
// drawing reader recognises (compare::isRecognisedRasterFormat). Nothing is
// opened but regular files, and those for reading their first bytes only.
// Throws tessaline::Error "Unable to open folder <folder>: <reason>" when the
// folder cannot be listed.
FolderListing listDrawingFolder(const std::string& folder);

} // namespace tessaline::sets
