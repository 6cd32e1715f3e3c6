/*
 * Builds the status-line texts for reading a drawing, for a comparison's progress and for the
 * files a save wrote; the numbered ones go through snprintf into 64-byte buffers.
 */
#include "app/status_texts.h"

#include "compare/result_writer.h"

#include <cstdio>

namespace tessaline::app {

std::string loadingText(const std::string& path, int pages) {
    std::string text = "Loading Image File: " + path;
    // A page count of 0 or below leaves the sheet count out.
    if (pages > 0)
        text += " (sheet " + std::to_string(pages) + ")";
    return text;
}

std::string cancelledText(const std::string& path) {
    return "Reading cancelled: " + path;
}

std::string processingText(std::size_t sheet, std::size_t count) {
    char text[64];
    std::snprintf(text, sizeof text, "Processing Sheet %zu of %zu", sheet, count);
    return text;
}

std::string doneText(std::size_t count) {
    char text[64];
    std::snprintf(text, sizeof text,
                  count > 1 ? "Done Processing %zu Sheets" : "Done Processing %zu Sheet", count);
    return text;
}

std::string savedFilesText(const std::string& target, std::size_t sheetCount) {
    // A multi-page TIFF is a single file, so its name is shown as it is; with no sheets the target
    // is shown as it is too.
    if (compare::namesMultiPageTiff(target) || sheetCount == 0)
        return target;
    // One file a sheet, numbered: the first in full, and the last by its
    // name, in the same folder.
    std::string first = compare::perSheetPath(target, 0);
    if (sheetCount == 1)
        return first;
    const std::string last = compare::perSheetPath(target, sheetCount - 1);
    const std::size_t slash = last.find_last_of('/');
    // Only the last file's name, after its final slash, follows the ellipsis, since both files lie
    // in one folder.
    return first + " \u2026 " + (slash == std::string::npos ? last : last.substr(slash + 1));
}

} // namespace tessaline::app
