#include "pdf/ghostscript.h"

#include "compare/drawing_reader.h"
#include "compare/error.h"
#include "pdf/process_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace tessaline::pdf {

using compare::GraySheet;

namespace {

// Ghostscript reads '%' in an output name as a page-number format.
std::string escapePercent(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

// A file argument that begins with '-' would be read as an option.
std::string asFileArgument(const std::string& path) {
    return !path.empty() && path.front() == '-' ? "./" + path : path;
}

} // namespace

int wholeNumber(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n\v\f");
    const std::size_t last = text.find_last_not_of(" \t\r\n\v\f");
    const std::string trimmed =
        first == std::string::npos ? "" : text.substr(first, last - first + 1);
    std::size_t digits = !trimmed.empty() && (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
    bool ok = digits < trimmed.size() &&
              trimmed.find_first_not_of("0123456789", digits) == std::string::npos;
    long value = 0;
    if (ok) {
        errno = 0;
        value = std::strtol(trimmed.c_str(), nullptr, 10);
        ok = errno == 0 && value >= INT_MIN && value <= INT_MAX;
    }
    if (!ok)
        throw Error("Resolution is not a whole number: \"" + text + "\"");
    return static_cast<int>(value);
}

std::vector<std::string> ghostscriptArguments(const std::string& gs_exe_path,
                                              const std::string& input_path, int resolution,
                                              const std::string& tiff_path) {
    const std::string r = std::to_string(resolution);
    return {gs_exe_path,
            "-q",
            "-r" + r + "x" + r,
            "-dNOPAUSE",
            "-sDEVICE=tiffpack",
            "-dBATCH",
            "-sOutputFile=" + escapePercent(tiff_path),
            asFileArgument(input_path)};
}

void remove_dir(const std::string& path) {
    QDir dir(QFile::decodeName(path.c_str()));
    if (!dir.exists())
        return;
    if (!dir.removeRecursively())
        throw Error("Temp dir failed to delete:\n" + path);
}

std::vector<GraySheet> Make_Images_From_PDF_multi_sheet(const std::string& gs_exe_path,
                                                        const std::string& input_path,
                                                        const std::string& resolution,
                                                        int timeout_sec) {
    QTemporaryDir temporary;
    if (!temporary.isValid())
        throw Error("Ghostscript Execution Failed.\nNo temporary folder: " +
                    temporary.errorString().toStdString());
    // Removed by remove_dir below so that a failure to remove is reported.
    temporary.setAutoRemove(false);
    const std::string folder = QFile::encodeName(temporary.path()).toStdString();
    const std::string tiffPath = folder + "/out.tif";

    // Whatever happens inside, the folder goes; a failure to remove it is
    // what the caller hears, in place of the result or the other failure.
    std::vector<GraySheet> sheets;
    std::optional<Error> failure;
    try {
        if (gs_exe_path.empty() || !QFileInfo::exists(QFile::decodeName(gs_exe_path.c_str()))) {
            failure = Error("Ghostscript Not found.");
        } else {
            try {
                const int dpi = wholeNumber(resolution);
                run_external(ghostscriptArguments(gs_exe_path, input_path, dpi, tiffPath),
                             timeout_sec);
            } catch (const Error& e) {
                failure = Error(std::string("Ghostscript Execution Failed.\n") + e.what());
            }
            if (!failure)
                compare::readRasterDrawing(tiffPath, sheets);
        }
    } catch (const Error& e) {
        failure = e;
    } catch (...) {
        remove_dir(folder);
        throw;
    }
    remove_dir(folder);
    if (failure)
        throw *failure;
    return sheets;
}

} // namespace tessaline::pdf
