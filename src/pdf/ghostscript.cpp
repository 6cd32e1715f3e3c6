#include "pdf/ghostscript.h"

#include "common/cleanup.h"
#include "common/error.h"
#include "compare/bilevel_tiff.h"
#include "compare/drawing_reader.h"
#include "pdf/process_runner.h"

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

std::string systemReason(int error) {
    return std::system_category().message(error);
}

std::string currentFolder() {
    std::string folder(256, '\0');
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE)
            throw Error("The current folder is unknown: " + systemReason(errno));
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// Ghostscript reads a file argument that begins with '-' as an option, one
// that begins with '@' as a file of further arguments, and one that begins
// with '%' as a device, "%pipe%" running the rest as a shell command. An
// absolute path begins with '/' and is none of these. "." and empty
// components go; ".." stays, as resolving it by text would be wrong where a
// symbolic link leads into the folder.
std::string asFileArgument(const std::string& path) {
    const std::string full =
        !path.empty() && path.front() == '/' ? path : currentFolder() + "/" + path;
    std::string normal;
    std::size_t start = 0;
    while (start <= full.size()) {
        std::size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        const std::string_view component(full.data() + start, end - start);
        if (!component.empty() && component != ".") {
            normal += '/';
            normal += component;
        }
        start = end + 1;
    }
    return normal.empty() ? "/" : normal;
}

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](std::size_t k) {
            return static_cast<unsigned char>(text[k]);
        };
        const unsigned lead = byte(i);
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xbf; // range of the first continuation byte
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        } else
            return false;
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned next = byte(i + k);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf))
                return false;
        }
        i += length;
    }
    return true;
}

// Ghostscript decodes its arguments as UTF-8 and silently drops the bytes
// that are not, so a Latin-1 name would reach it as another file's name or
// none; and in SAFER mode it refuses a path with a component that begins with
// "%pipe" or '|'. Such a file is handed over through a link with a plain name.
bool ghostscriptOpensAsGiven(const std::string& absolutePath) {
    if (!isUtf8(absolutePath))
        return false;
    for (std::size_t slash = absolutePath.find('/'); slash != std::string::npos;
         slash = absolutePath.find('/', slash + 1)) {
        const char next = slash + 1 < absolutePath.size() ? absolutePath[slash + 1] : '\0';
        if (next == '%' || next == '|')
            return false;
    }
    return true;
}

bool existsAt(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Ghostscript runs whatever it is given, PostScript included, and PostScript
// may read and write files; only a file that says it is a PDF goes to it.
// Ghostscript itself looks for the same header within the first 1024 bytes.
void requirePdfHeader(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw Error("PDF file unreadable: " + systemReason(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw Error("PDF file unreadable: not a regular file");
    }
    char head[1024];
    std::size_t filled = 0;
    while (filled < sizeof head) {
        const ssize_t n = ::read(fd, head + filled, sizeof head - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw Error("PDF file unreadable: " + systemReason(error));
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (std::string_view(head, filled).find("%PDF-") == std::string_view::npos)
        throw Error("Not a PDF file: no \"%PDF-\" header in its first 1024 bytes");
}

// The input path to hand Ghostscript: the absolute path, or a link to it in
// `folder` where Ghostscript would not open the path as it is.
std::string inputArgument(const std::string& input_path, const std::string& folder) {
    std::string absolute = asFileArgument(input_path);
    if (ghostscriptOpensAsGiven(absolute))
        return absolute;
    std::string link = folder + "/input.pdf";
    if (::symlink(absolute.c_str(), link.c_str()) != 0)
        throw Error("No link to the PDF file: " + systemReason(errno));
    return link;
}

// Reads a whole number: optional sign, decimal digits, blanks around allowed.
// Throws tessaline::Error naming the text otherwise.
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

} // namespace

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
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error)
        return;
    std::filesystem::remove_all(path, error);
    if (error)
        throw Error("Temp dir failed to delete:\n" + path);
}

namespace {

// Rasterises the PDF into out.tif and returns what read(path of out.tif)
// makes of it before the folder goes; everything else as
// Make_Images_From_PDF_multi_sheet says.
template <typename Read>
auto rasterise(const std::string& gs_exe_path, const std::string& input_path,
               const std::string& resolution, int timeout_sec, const std::stop_token& stop,
               const Read& read) -> decltype(read(std::string())) {
    QTemporaryDir temporary;
    if (!temporary.isValid())
        throw Error("Ghostscript Execution Failed.\nNo temporary folder: " +
                    temporary.errorString().toStdString());
    // Removed by remove_dir below so that a failure to remove is reported.
    temporary.setAutoRemove(false);
    const std::string folder = QFile::encodeName(temporary.path()).toStdString();
    const CleanupGuard folderCleanup = cleanupFolder(folder);
    const std::string tiffPath = folder + "/out.tif";
    // Even in SAFER mode Ghostscript lets a job read, write and delete files
    // in the temporary folder: the only one it may know is a folder of its
    // own inside ours, so that the link to the input, when there is one,
    // stays out of a job's reach.
    const std::string scratch = folder + "/tmp";
    const std::vector<std::string> environment = {"TMPDIR=" + scratch, "TEMP=" + scratch,
                                                  "TMP=" + scratch};

    // Whatever happens inside, the folder goes; a failure to remove it is
    // what the caller hears, in place of the result or the other failure.
    std::optional<decltype(read(std::string()))> pages;
    std::optional<Error> failure;
    const auto executionFailed = [](const Error& e) {
        return Error(std::string("Ghostscript Execution Failed.\n") + e.what());
    };
    try {
        int dpi = 0;
        if (!existsAt(gs_exe_path))
            failure = Error("Ghostscript Not found.");
        if (!failure) {
            try {
                dpi = wholeNumber(resolution);
            } catch (const Error& e) {
                failure = executionFailed(e);
            }
        }
        if (!failure)
            requirePdfHeader(input_path);
        if (!failure) {
            try {
                if (::mkdir(scratch.c_str(), 0700) != 0)
                    throw Error("No temporary folder: " + systemReason(errno));
                run_external(ghostscriptArguments(gs_exe_path, inputArgument(input_path, folder),
                                                  dpi, tiffPath),
                             timeout_sec, environment, stop);
            } catch (const Error& e) {
                failure = executionFailed(e);
            }
        }
        // In memory, the pages outlive the folder.
        if (!failure)
            pages = read(tiffPath);
    } catch (const Error& e) {
        failure = e;
    } catch (...) {
        remove_dir(folder);
        throw;
    }
    remove_dir(folder);
    if (failure)
        throw *failure;
    return std::move(*pages);
}

} // namespace

compare::DrawingPages rasterisePdf(const std::string& gs_exe_path, const std::string& input_path,
                                   const std::string& resolution, int timeout_sec) {
    return rasterise(gs_exe_path, input_path, resolution, timeout_sec, {},
                     [](const std::string& tiff) { return compare::DrawingPages::open(tiff); });
}

std::vector<GraySheet> Make_Images_From_PDF_multi_sheet(const std::string& gs_exe_path,
                                                        const std::string& input_path,
                                                        const std::string& resolution,
                                                        int timeout_sec) {
    compare::DrawingPages pages = rasterisePdf(gs_exe_path, input_path, resolution, timeout_sec);
    std::vector<GraySheet> sheets;
    for (GraySheet sheet; pages.next(sheet); sheet = GraySheet())
        sheets.push_back(std::move(sheet));
    return sheets;
}

std::vector<compare::DrawingSheet> drawingFromPdf(const std::string& gs_exe_path,
                                                  const std::string& input_path,
                                                  const std::string& resolution, int timeout_sec,
                                                  const std::stop_token& stop) {
    return rasterise(gs_exe_path, input_path, resolution, timeout_sec, stop,
                     [](const std::string& tiff) {
                         if (auto packed = compare::readBilevelTiff(tiff))
                             return std::move(*packed);
                         std::vector<GraySheet> gray;
                         compare::readRasterDrawing(tiff, gray);
                         return compare::drawingSheets(std::move(gray));
                     });
}

} // namespace tessaline::pdf
