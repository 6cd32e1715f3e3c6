#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::app {

// The name of a comparison's result without its extension, made from the two
// drawings' paths: the old base name, "_vs_", the new base name.
std::string resultBaseName(const std::string& oldPath, const std::string& newPath);
// The result a run writes for the name `name`: "default" is the base name
// above with ".tif", in the current folder; any other name stands.
std::string resultNameFor(const std::string& name, const std::string& oldPath,
                          const std::string& newPath);

// A file of a run under the role a refusal names it by: "the old drawing",
// "the result", "the change report".
struct RunFile {
    std::string role;
    std::string path;
};

// The files one run writes, in the order it writes them, checked before it
// writes any (a batch run: before it reads anything): no output may replace a
// drawing that the run compares, nor an output written before it. Every
// output of a run is added here, so each is checked against all the others.
class RunOutputs {
public:
    // One file at `path`.
    void add(std::string role, std::string path);
    // The result at `path`, as writeResult names its files: one multi-page
    // TIFF for ".tif" and ".tiff", else one file a sheet for `sheetCount`
    // sheets (perSheetPath).
    void addResult(const std::string& path, std::size_t sheetCount);

    // "Unable to write <output>: it would replace <role> <path>" for the
    // first output that is the same file as one of `drawings` (the same
    // device and inode, under any name or link), or the same file or the same
    // name as an output before it; nothing when there is none. A named pipe
    // or a character device is written into, never replaced (see AtomicFile),
    // so such an output replaces nothing.
    std::optional<std::string> refusal(const std::vector<RunFile>& drawings) const;

private:
    std::vector<RunFile> m_outputs;
};

} // namespace tessaline::app
