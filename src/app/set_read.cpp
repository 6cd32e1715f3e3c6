#include "app/set_read.h"

#include "common/error.h"
#include "common/file_util.h"
#include "sets/drawing_folder.h"

#include <utility>

namespace tessaline::app {

SetRead readDrawingSet(const std::string& path,
                       const std::function<DrawingSource(const std::string&)>& sourceOf,
                       const std::function<ReadReports(const std::string&)>& reportsOf,
                       const std::stop_token& stop) {
    SetRead set;
    set.folder = isDirectory(path);
    std::vector<std::string> drawings;
    if (set.folder) {
        try {
            sets::FolderListing listing = sets::listDrawingFolder(path);
            set.skipped = std::move(listing.skipped);
            drawings = std::move(listing.drawings);
        } catch (const Error& e) {
            set.listingFailure = e.what();
            return set;
        }
    } else {
        drawings.push_back(path);
    }
    compare::GraySheet scratch;
    for (const std::string& file : drawings) {
        if (stop.stop_requested()) {
            set.stopped = true;
            return set;
        }
        const DrawingSource source = sourceOf(file);
        SetFileRead one{
            file, readDrawing(source, reportsOf ? reportsOf(file) : ReadReports{}, stop), {}};
        if (one.read.stopped) {
            set.stopped = true;
            return set;
        }
        if (!one.read.sheets.empty()) {
            try {
                one.sheets =
                    setSheetsOfFile(file, set.folder, std::move(one.read.sheets), one.read.dpi,
                                    source.ghostscript, source.resolution, scratch, stop);
            } catch (...) {
                // Pages that cannot be made sheets of the set (no memory for
                // their signature) fail as a read that gave nothing.
                one.sheets.clear();
                one.read.failure = std::current_exception();
            }
            one.read.sheets.clear();
        }
        set.stopped = stop.stop_requested();
        set.files.push_back(std::move(one));
        if (set.stopped)
            return set;
    }
    return set;
}

} // namespace tessaline::app
