#include "pdf/ghostscript_job.h"
#include "pdf/text_layer.h"

#include "common/error.h"
#include "common/file_util.h"

#include <algorithm>
#include <cstdio>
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

// `text` as a PostScript string: parentheses and backslashes escaped, every
// byte that is not printable ASCII as an octal escape.
std::string postScriptString(const std::string& text) {
    std::string literal = "(";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte < ' ' || byte > '~') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            literal += octal;
        } else {
            literal += c;
        }
    }
    return literal + ")";
}

constexpr const char* kTextName = "text.xml";
constexpr const char* kSizesName = "sizes.txt";

// Ghostscript's text device, chosen in the middle of a run, keeps its own
// resolution (it has no page device whose resolution could be set): its
// boxes come in points, and are scaled to the sheet's pixels as they are
// read.
constexpr double kSecondPassTextDpi = 72;

// The PostScript that turns a run over to the text device, writing the text
// into `folder`/text.xml and the page sizes, as textLayerPrologue prints
// them, into `folder`/sizes.txt.
std::string textPass(const std::string& folder) {
    const std::string sizes = "TessalinePageSizes";
    return "/" + sizes + " " + postScriptString(folder + "/" + kSizesName) + " (w) file def " +
           "<< /OutputDevice /txtwrite /TextFormat 0 /OutputFile " +
           postScriptString(escapePercent(folder + "/" + kTextName)) +
           " /EndPage { exch pop dup 2 ne { " + sizes + " (PAGESIZE ) writestring " +
           "currentpagedevice /PageSize get { " + sizes + " exch 64 string cvs writestring " +
           sizes + " ( ) writestring } forall " + sizes + " (\\n) writestring " + sizes +
           " flushfile } if 2 ne } >> setpagedevice";
}

} // namespace

PdfWithText drawingAndTextFromPdf(const std::string& ghostscript, const std::string& inputPath,
                                  const std::string& resolution, int timeoutSeconds,
                                  const std::stop_token& stop, const compare::PageKeeper& keep) {
    GhostscriptJob job;
    job.device = {"-sDEVICE=tiffpack"};
    job.outputName = "out.tif";
    job.secondPass = &textPass;
    job.secondOutputs = {kTextName, kSizesName};
    PdfWithText read;
    try {
        runGhostscriptJob(
            ghostscript, inputPath, resolution, job,
            [&](const std::string& tiff, const std::string&) {
                read.pages = readGhostscriptPages(tiff, keep);
                const std::string folder = folderPart(tiff);
                if (!isRegularFile(folder + "/" + kTextName))
                    return;
                read.textLayer =
                    parseTextLayer(head(folder + "/" + kTextName, kLargestTextOutput),
                                   head(folder + "/" + kSizesName, kLargestTextOutput),
                                   std::strtod(resolution.c_str(), nullptr), kSecondPassTextDpi);
            },
            // Each pass has the time that a run of it alone would have.
            timeoutSeconds > 0 ? 2 * timeoutSeconds : timeoutSeconds, stop);
    } catch (const Error&) {
        if (stop.stop_requested())
            throw;
        // Whatever failed, the pages alone are read as ever, and fail as
        // ever when they do.
        return {drawingFromPdf(ghostscript, inputPath, resolution, timeoutSeconds, stop, keep),
                std::nullopt};
    }
    return read;
}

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
