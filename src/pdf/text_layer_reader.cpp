#include "pdf/ghostscript_job.h"
#include "pdf/text_layer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

// Running Ghostscript for the text layer, apart from the parser, which
// needs nothing of a child process (and is fuzzed on its own).

namespace tessaline::pdf {

namespace {

// At most `limit` bytes of the file at `path`; "" when it cannot be read.
std::string head(const std::string& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::string bytes;
    if (!file)
        return bytes;
    const std::streamoff size = file.tellg();
    file.seekg(0);
    bytes.resize(std::min(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)), limit));
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

} // namespace

std::vector<TextPage> readTextLayer(const std::string& ghostscript, const std::string& inputPath,
                                    const std::string& resolution, int timeoutSeconds,
                                    const std::stop_token& stop) {
    GhostscriptJob job;
    job.device = {"-sDEVICE=txtwrite", "-dTextFormat=0"};
    job.outputName = "text.xml";
    job.prologue = textLayerPrologue();
    std::vector<TextPage> pages;
    runGhostscriptJob(
        ghostscript, inputPath, resolution, job,
        [&](const std::string& output, const std::string& printed) {
            // The job has taken the resolution as a whole number.
            const double dpi = std::strtod(resolution.c_str(), nullptr);
            pages = parseTextLayer(head(output, kLargestTextOutput),
                                   head(printed, kLargestTextOutput), dpi);
        },
        timeoutSeconds, stop);
    return pages;
}

} // namespace tessaline::pdf
