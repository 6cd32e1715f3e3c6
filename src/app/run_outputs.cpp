/*
 * Collects the files one run will write and checks them before any is written. Each output is
 * compared with the drawings by sameFile, and with every earlier output by sameFile and by a
 * canonical spelling that works even for files not yet there. resultBaseName and resultNameFor
 * derive the default result name from the two drawings' paths.
 */
#include "app/run_outputs.h"

#include "common/atomic_file.h"
#include "common/file_util.h"
#include "compare/result_writer.h"

#include <utility>

namespace tessaline::app {

namespace {

// Where writing `path` puts a file, in one spelling for every name of it: the
// canonical path when it is there, else the canonical folder and the name;
// "" when the folder is not there either (nothing can be written).
std::string writtenPath(const std::string& path) {
    if (std::string whole = canonicalPath(path); !whole.empty())
        return whole;
    // For "out/a.tif" where out exists and a.tif does not, the whole path does not resolve, so
    // out's canonical path is joined with "a.tif".
    const std::string folder = canonicalPath(folderPart(path).empty() ? "." : folderPart(path));
    if (folder.empty())
        return {};
    // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // Joining to the root folder adds no second slash.
    return folder == "/" ? folder + name : folder + "/" + name;
}

std::string replacing(const std::string& output, const RunFile& replaced) {
    return "Unable to write " + output + ": it would replace " + replaced.role + " " +
           replaced.path;
}

} // namespace

void RunOutputs::add(std::string role, std::string path) {
    m_outputs.push_back({std::move(role), std::move(path)});
}

std::string resultBaseName(const std::string& oldPath, const std::string& newPath) {
    return baseNameWithoutExtension(oldPath) + "_vs_" + baseNameWithoutExtension(newPath);
}

std::string resultNameFor(const std::string& name, const std::string& oldPath,
                          const std::string& newPath) {
    return name == "default" ? resultBaseName(oldPath, newPath) + ".tif" : name;
}

void RunOutputs::addResult(const std::string& path, std::size_t sheetCount) {
    if (compare::namesMultiPageTiff(path)) {
        add("the result", path);
        return;
    }
    // No sheets add no outputs.
    for (std::size_t i = 0; i < sheetCount; ++i)
        add("the result", compare::perSheetPath(path, i));
}

std::optional<std::string> RunOutputs::refusal(const std::vector<RunFile>& drawings) const {
    std::vector<std::string> written;
    for (const RunFile& output : m_outputs) {
        const bool inPlace = AtomicFile::writesInPlace(output.path);
        // An output written in place gets an empty spelling and no checks, and later outputs never
        // match it.
        written.push_back(inPlace ? std::string() : writtenPath(output.path));
        if (inPlace)
            continue;
        for (const RunFile& drawing : drawings)
            if (sameFile(output.path, drawing.path))
                return replacing(output.path, drawing);
        // Only earlier outputs: the last spelling in `written` is this output's own.
        for (std::size_t earlier = 0; earlier + 1 < written.size(); ++earlier) {
            const RunFile& before = m_outputs[earlier];
            // Two outputs clash when their spellings agree or sameFile holds; an empty spelling,
            // whose folder is not there, never matches by name.
            const bool sameName = !written.back().empty() && written.back() == written[earlier];
            if (!written[earlier].empty() && (sameName || sameFile(output.path, before.path)))
                return replacing(output.path, before);
        }
    }
    return std::nullopt;
}

} // namespace tessaline::app
