#include "pdf/ghostscript.h"
#include "pdf/ghostscript_job.h"

#include "common/cleanup.h"
#include "common/error.h"
#include "common/file_util.h"
#include "common/memory_budget.h"
#include "compare/bilevel_tiff.h"
#include "compare/drawing_reader.h"
#include "pdf/process_runner.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tessaline::pdf {

using compare::GraySheet;

std::string escapePercent(const std::string& path) {
    std::string escaped;
    for (char c : path) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

namespace {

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
std::string inputArgument(const std::string& inputPath, const std::string& folder) {
    std::string absolute = asFileArgument(inputPath);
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

std::vector<std::string> ghostscriptArguments(const std::string& ghostscript,
                                              const std::string& inputPath, int resolution,
                                              const std::string& tiffPath) {
    const std::string r = std::to_string(resolution);
    return {ghostscript,
            "-q",
            "-r" + r + "x" + r,
            "-dNOPAUSE",
            "-sDEVICE=tiffpack",
            "-dBATCH",
            "-sOutputFile=" + escapePercent(tiffPath),
            asFileArgument(inputPath)};
}

void removeFolder(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error)
        return;
    std::filesystem::remove_all(path, error);
    if (error)
        throw Error("Temp dir failed to delete:\n" + path);
}

namespace {

constexpr std::uint64_t kMegabyte = 1024 * 1024;

// Ghostscript 10.0 renders large pages in bands: the example drawings and ten
// dense A0 sheets at 150, 300 and 600 dpi each take 54 to 64 MB of address
// space (measured as the least it starts and finishes within). A limit below
// four times that would turn an honest drawing with larger images or fonts
// away whatever the budget.
constexpr std::uint64_t kLeastAddressSpace = 256 * kMegabyte;

// What one Ghostscript run may take. Its address space: what one drawing may
// hold (MemoryBudget::drawingLimit, half of the budget, as two drawings may
// be rasterised at once), but not below kLeastAddressSpace.
//
// Its files: one drawing's share too, more than any TIFF whose pages can be
// read back. The reader keeps a drawing's pages only while they fit in that
// share, counted at a byte a pixel (MemoryBudget::admitDrawingSheet); in the
// file Ghostscript's 1-bit pages take an eighth of that, PackBits adds at
// most a byte in 128 and each page's directory a few hundred bytes, so the
// file of pages that fit is far smaller (measured: ten dense A0 sheets at
// 150 dpi, 349 MB counted, make a 3.5 MB file). Only pages of a few pixels
// each, outweighed by their directories, could come near the limit. The
// share is also what holding the file costs, as it is read into memory
// whole. The files a job writes into its temporary folder are held to the
// same limit.
ChildLimits ghostscriptLimits() {
    const std::uint64_t drawing = runMemoryBudget().drawingLimit();
    return {std::max(kLeastAddressSpace, drawing), drawing};
}

std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + kMegabyte / 2) / kMegabyte) + " MB";
}

// "Ghostscript Execution Failed." and the reason on one line, the line that a
// user is shown; the reason's further lines (the path of an executable that
// could not be started) follow below it.
Error executionFailed(const std::string& reason) {
    const std::size_t start = reason.find_first_not_of('\n');
    if (start == std::string::npos)
        return Error("Ghostscript Execution Failed.");
    std::string text = reason.substr(start);
    if (text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return Error("Ghostscript Execution Failed. " + text);
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Ghostscript frames its PDF errors in "   **** Error: ...".
        const std::size_t first = line.find_first_not_of(" \t*");
        const std::size_t last = line.find_last_not_of(" \t\r");
        if (first != std::string_view::npos && last != std::string_view::npos && last >= first)
            lines.push_back(line.substr(first, last - first + 1));
    }
    return lines;
}

// The line of Ghostscript's output that says best why it made no pages: the
// first one that reports an error (its PostScript errors "Error: /undefined
// in foo" and its PDF errors "**** Error: Couldn't initialise file." go to
// standard output), else the first thing it said. A job prints what it
// likes, so the line is cut short and kept to printable ASCII. Empty when
// Ghostscript said nothing.
std::string whatGhostscriptSaid(const ProcessOutput& output) {
    const std::vector<std::string_view> out = linesOf(output.standardOutput);
    const std::vector<std::string_view> err = linesOf(output.standardError);
    std::string_view said;
    for (const auto* lines : {&out, &err})
        for (std::string_view line : *lines)
            if (said.empty() && line.find("Error") != std::string_view::npos)
                said = line;
    if (said.empty())
        said = !err.empty() ? err.front() : !out.empty() ? out.front() : said;
    constexpr std::size_t kLongest = 200;
    std::string text;
    for (char c : said.substr(0, kLongest))
        text += c >= ' ' && c <= '~' ? c : '?';
    if (said.size() > kLongest)
        text += "...";
    return text;
}

bool mentions(const ProcessOutput& output, std::string_view word) {
    return output.standardOutput.find(word) != std::string::npos ||
           output.standardError.find(word) != std::string::npos;
}

// "signal 11 (Segmentation fault)"
std::string signalName(int signal) {
    std::string name = "signal " + std::to_string(signal);
#ifdef __GLIBC__
    if (const char* description = ::sigdescr_np(signal))
        name += std::string(" (") + description + ")";
#endif
    return name;
}

// A run that one of its limits stopped, or that ended abnormally: its pages
// are not to be trusted, whatever it wrote.
std::optional<Error> endedAbnormally(const ProcessOutput& output, const ChildLimits& limits) {
    if (output.endingSignal == SIGXFSZ)
        return executionFailed("Ghostscript wrote more than its pages can take (" +
                               megabytes(limits.fileSize) +
                               " in one file; see TESSALINE_MEMORY_BUDGET)");
    // Refused memory, Ghostscript reports a VMerror: a PostScript job stops
    // there, and a PDF may come out with pages missing.
    if (mentions(output, "VMerror"))
        return executionFailed("Ghostscript ran out of its memory limit (" +
                               megabytes(limits.addressSpace) + "; see TESSALINE_MEMORY_BUDGET)");
    // Where it is refused memory deep inside, Ghostscript 10 crashes.
    if (output.endingSignal == SIGSEGV || output.endingSignal == SIGBUS ||
        output.endingSignal == SIGABRT)
        return executionFailed("Ghostscript crashed with " + signalName(output.endingSignal) +
                               "; its memory limit was " + megabytes(limits.addressSpace));
    if (output.endingSignal != 0)
        return executionFailed("Ghostscript was ended by " + signalName(output.endingSignal));
    return std::nullopt;
}

Error noPages(const ProcessOutput& output) {
    const std::string said = whatGhostscriptSaid(output);
    if (!said.empty())
        return executionFailed("No pages came out; Ghostscript said \"" + said + "\"");
    if (output.exitStatus > 0)
        return executionFailed("No pages came out (exit status " +
                               std::to_string(output.exitStatus) + ")");
    return executionFailed("No pages came out");
}

// What names Ghostscript's TIFF in the texts of failures: its path in a
// folder that is gone by then would tell the user nothing.
constexpr const char* kTiffName = "Ghostscript's TIFF";

std::string withoutPath(std::string text, const std::string& path) {
    for (std::size_t at = text.find(path); at != std::string::npos;
         at = text.find(path, at + std::strlen(kTiffName)))
        text.replace(at, path.size(), kTiffName);
    return text;
}

// The private folder of one run, made and registered for removal on
// interruption as one step. Throws tessaline::Error when it cannot be made.
std::string makeFolder(CleanupGuard& cleanup) {
    std::string pattern = QFile::encodeName(QDir::tempPath()).toStdString() + "/tessaline-XXXXXX";
    int error = 0;
    cleanup = cleanupFolderMadeBy([&] {
        if (::mkdtemp(pattern.data()) != nullptr)
            return pattern;
        error = errno;
        return std::string();
    });
    if (error != 0)
        throw executionFailed("No temporary folder: " + systemReason(error));
    return pattern;
}

// Rasterises the PDF into out.tif and returns what read(path of out.tif)
// makes of it before the folder goes; everything else as drawingFromPdf
// says. Another job runs the same way with the arguments `command` makes and
// the file name `outputName`.
template <typename Read, typename Command = decltype(&ghostscriptArguments)>
auto rasterise(const std::string& ghostscript, const std::string& inputPath,
               const std::string& resolution, int timeoutSeconds, const std::stop_token& stop,
               const Read& read, Command command = &ghostscriptArguments,
               const std::string& outputName = "out.tif") -> decltype(read(std::string())) {
    // Removed by removeFolder below so that a failure to remove is reported.
    CleanupGuard folderCleanup;
    const std::string folder = makeFolder(folderCleanup);
    const std::string tiffPath = folder + "/" + outputName;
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
    try {
        int dpi = 0;
        if (!existsAt(ghostscript))
            failure = Error("Ghostscript Not found.");
        if (!failure) {
            try {
                dpi = wholeNumber(resolution);
            } catch (const Error& e) {
                failure = executionFailed(e.what());
            }
        }
        if (!failure)
            requirePdfHeader(inputPath);
        ProcessOutput output;
        const ChildLimits limits = ghostscriptLimits();
        if (!failure) {
            try {
                if (::mkdir(scratch.c_str(), 0700) != 0)
                    throw Error("No temporary folder: " + systemReason(errno));
                output = runExternal(
                    command(ghostscript, inputArgument(inputPath, folder), dpi, tiffPath),
                    timeoutSeconds, environment, limits, stop);
            } catch (const Error& e) {
                failure = executionFailed(e.what());
            }
        }
        if (!failure)
            failure = endedAbnormally(output, limits);
        if (!failure && !existsAt(tiffPath))
            failure = noPages(output);
        // In memory, the pages outlive the folder.
        if (!failure) {
            try {
                pages = read(tiffPath);
            } catch (const Error& e) {
                failure = Error(withoutPath(e.what(), tiffPath));
            }
        }
    } catch (const Error& e) {
        failure = e;
    } catch (...) {
        removeFolder(folder);
        throw;
    }
    removeFolder(folder);
    if (failure)
        throw *failure;
    return std::move(*pages);
}

} // namespace

namespace {

// `text` as a PostScript string's contents, between its parentheses.
std::string postScriptString(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (byte < ' ' || byte > '~') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            escaped += octal;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

struct GhostscriptPages::State {
    std::string ghostscript;
    int timeoutSeconds = 0;
    ChildLimits limits;
    std::vector<std::string> environment;
    CleanupGuard folderCleanup;
    std::string folder;
    // The PDF as Ghostscript is given it.
    std::string input;
    std::stop_source stopSource;
    std::optional<std::stop_callback<std::function<void()>>> forwardStop;

    mutable std::mutex lock;
    std::condition_variable changed;
    // Set by the thread that runs Ghostscript, when it has ended.
    bool ended = false;
    ProcessOutput output;
    std::optional<Error> failure;

    int read = 0;
    std::optional<int> count;
    bool closed = false;
    // Last, so that it is joined before anything it uses goes.
    std::thread runner;

    std::string pageFile(int page) const {
        char name[32];
        std::snprintf(name, sizeof name, "/p%05d.tif", page);
        return folder + name;
    }
    // Kills Ghostscript if it runs and waits for the thread that runs it.
    void stop() {
        stopSource.request_stop();
        if (runner.joinable())
            runner.join();
    }
};

GhostscriptPages::GhostscriptPages(const std::string& ghostscript, const std::string& inputPath,
                                   const std::string& resolution, int timeoutSeconds,
                                   const std::stop_token& stop)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    if (!existsAt(ghostscript))
        throw Error("Ghostscript Not found.");
    int dpi = 0;
    try {
        dpi = wholeNumber(resolution);
    } catch (const Error& e) {
        throw executionFailed(e.what());
    }
    requirePdfHeader(inputPath);
    s.ghostscript = ghostscript;
    s.timeoutSeconds = timeoutSeconds;
    s.limits = ghostscriptLimits();
    s.folder = makeFolder(s.folderCleanup);
    try {
        // As in rasterise: the scratch folder is the only temporary folder
        // Ghostscript knows.
        const std::string scratch = s.folder + "/tmp";
        s.environment = {"TMPDIR=" + scratch, "TEMP=" + scratch, "TMP=" + scratch};
        if (::mkdir(scratch.c_str(), 0700) != 0)
            throw executionFailed("No temporary folder: " + systemReason(errno));
        s.input = inputArgument(inputPath, s.folder);
        // Ghostscript numbers the files itself ("%05d"); the folder's own
        // '%' are escaped.
        std::vector<std::string> command =
            ghostscriptArguments(ghostscript, s.input, dpi, s.folder + "/p.tif");
        for (std::string& argument : command)
            if (argument.rfind("-sOutputFile=", 0) == 0)
                argument = "-sOutputFile=" + escapePercent(s.folder) + "/p%05d.tif";
        s.forwardStop.emplace(stop, [&s] { s.stopSource.request_stop(); });
        State* state = &s;
        s.runner = std::thread([state, command = std::move(command)] {
            ProcessOutput output;
            std::optional<Error> failure;
            try {
                output = runExternal(command, state->timeoutSeconds, state->environment,
                                     state->limits, state->stopSource.get_token());
            } catch (const Error& e) {
                failure = executionFailed(e.what());
            } catch (const std::exception& e) {
                failure = executionFailed(e.what());
            }
            const std::lock_guard<std::mutex> hold(state->lock);
            state->output = std::move(output);
            state->failure = std::move(failure);
            state->ended = true;
            state->changed.notify_all();
        });
    } catch (...) {
        s.closed = true;
        removeFolder(s.folder);
        throw;
    }
}

GhostscriptPages::~GhostscriptPages() {
    if (!m_state || m_state->closed)
        return;
    m_state->stop();
    try {
        removeFolder(m_state->folder);
    } catch (const Error&) {
        // A destructor has nobody to tell; close() is where it is reported.
    }
}

GhostscriptPages::GhostscriptPages(GhostscriptPages&&) noexcept = default;

GhostscriptPages& GhostscriptPages::operator=(GhostscriptPages&& other) noexcept {
    if (this != &other) {
        GhostscriptPages gone(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

bool GhostscriptPages::hasNext() {
    State& s = *m_state;
    const int page = s.read + 1;
    const std::string file = s.pageFile(page);
    {
        std::unique_lock<std::mutex> hold(s.lock);
        // Ghostscript has no way to tell us a page is done but the next
        // page's file; a page takes a tenth of a second or more, so a look
        // every few milliseconds costs nothing and delays little.
        while (!s.ended && !existsAt(s.pageFile(page + 1)))
            s.changed.wait_for(hold, std::chrono::milliseconds(5));
        if (s.ended) {
            if (s.failure)
                throw *s.failure;
            if (std::optional<Error> abnormal = endedAbnormally(s.output, s.limits))
                throw *abnormal;
            if (!existsAt(file)) {
                if (page == 1)
                    throw noPages(s.output);
                return false;
            }
        }
    }
    return true;
}

bool GhostscriptPages::next(const std::function<void(const std::string& pageFile)>& read) {
    if (!hasNext())
        return false;
    State& s = *m_state;
    const int page = s.read + 1;
    const std::string file = s.pageFile(page);
    try {
        read(file);
    } catch (const Error& e) {
        ::unlink(file.c_str());
        throw Error(withoutPath(e.what(), file));
    } catch (...) {
        ::unlink(file.c_str());
        throw;
    }
    ::unlink(file.c_str());
    s.read = page;
    return true;
}

int GhostscriptPages::pagesFinished() const {
    const State& s = *m_state;
    int last = s.read;
    while (existsAt(s.pageFile(last + 1)))
        ++last;
    const std::lock_guard<std::mutex> hold(s.lock);
    // The last file is complete only once Ghostscript has ended.
    return s.ended || last == s.read ? last : last - 1;
}

int GhostscriptPages::pageCount() {
    State& s = *m_state;
    if (s.count)
        return *s.count;
    // The PDF interpreter's own count, in SAFER mode with the PDF the only
    // file it may read; nothing is rendered.
    const std::vector<std::string> command = {
        s.ghostscript,
        "-q",
        "-dNODISPLAY",
        "-dNOPAUSE",
        "-dBATCH",
        "--permit-file-read=" + s.input,
        "-c",
        "(" + postScriptString(s.input) + ") (r) file runpdfbegin pdfpagecount = quit"};
    ProcessOutput output;
    try {
        output = runExternal(command, s.timeoutSeconds, s.environment, s.limits,
                             s.stopSource.get_token());
    } catch (const Error& e) {
        throw executionFailed(e.what());
    }
    if (std::optional<Error> abnormal = endedAbnormally(output, s.limits))
        throw *abnormal;
    // The count is the last thing printed; warnings about a damaged file
    // may come before it.
    const std::vector<std::string_view> lines = linesOf(output.standardOutput);
    int count = 0;
    try {
        if (output.exitStatus == 0 && !lines.empty())
            count = wholeNumber(std::string(lines.back()));
    } catch (const Error&) {
        count = 0;
    }
    if (count < 1)
        throw executionFailed("No page count came out");
    s.count = count;
    return count;
}

void GhostscriptPages::close() {
    State& s = *m_state;
    if (s.closed)
        return;
    s.closed = true;
    s.stop();
    removeFolder(s.folder);
}

std::vector<compare::DrawingSheet> drawingFromPdf(const std::string& ghostscript,
                                                  const std::string& inputPath,
                                                  const std::string& resolution, int timeoutSeconds,
                                                  const std::stop_token& stop,
                                                  const compare::PageKeeper& keep) {
    return rasterise(ghostscript, inputPath, resolution, timeoutSeconds, stop,
                     [&](const std::string& tiff) { return readGhostscriptPages(tiff, keep); });
}

compare::DrawingSheet pageFromPdf(const std::string& ghostscript, const std::string& inputPath,
                                  const std::string& resolution, int page, int timeoutSeconds,
                                  const std::stop_token& stop) {
    // The page range goes before the input, which stays the last argument.
    const auto command = [page](const std::string& gs, const std::string& input, int dpi,
                                const std::string& tiff) {
        std::vector<std::string> arguments = ghostscriptArguments(gs, input, dpi, tiff);
        const std::string number = std::to_string(page);
        arguments.insert(arguments.end() - 1, {"-dFirstPage=" + number, "-dLastPage=" + number});
        return arguments;
    };
    std::vector<compare::DrawingSheet> pages = rasterise(
        ghostscript, inputPath, resolution, timeoutSeconds, stop,
        [](const std::string& tiff) { return readGhostscriptPages(tiff, {}); }, command);
    // One page asked for, one page given: anything else is no page of the file.
    if (pages.size() != 1)
        throw Error("Ghostscript Execution Failed. No single page " + std::to_string(page) +
                    " came out");
    return std::move(pages.front());
}

std::vector<compare::DrawingSheet> readGhostscriptPages(const std::string& tiff,
                                                        const compare::PageKeeper& keep,
                                                        compare::PagesBefore before) {
    if (auto packed = compare::readBilevelTiff(tiff, keep, before))
        return std::move(*packed);
    std::vector<GraySheet> gray;
    compare::readRasterDrawing(tiff, gray);
    // The general reader held this file's pages to the drawing's share
    // alone; with the drawing's earlier pages beside them they are held to
    // it again, so that it is cut where the packed reader would have cut it.
    // (Everything the run holds, these pages included, was counted as they
    // were read.)
    MemoryBudget& budget = runMemoryBudget();
    const std::size_t share = budget.drawingLimit();
    for (const GraySheet& page : gray) {
        const std::size_t bytes = compare::sheetBytes(page.width(), page.height(), 1);
        if (bytes > share || before.bytes > share - bytes)
            budget.admitDrawingSheet(static_cast<int>(before.count + 1), page.width(),
                                     page.height(), bytes, before.count, before.bytes);
        ++before.count;
        before.bytes += bytes;
    }
    return compare::drawingSheets(std::move(gray), keep);
}

void runGhostscriptJob(
    const std::string& ghostscript, const std::string& inputPath, const std::string& resolution,
    const GhostscriptJob& job,
    const std::function<void(const std::string& output, const std::string& printed)>& read,
    int timeoutSeconds, const std::stop_token& stop) {
    const auto command = [&](const std::string& gs, const std::string& input, int dpi,
                             const std::string& output) {
        const std::string r = std::to_string(dpi);
        std::vector<std::string> arguments = {gs, "-q", "-r" + r + "x" + r, "-dNOPAUSE", "-dBATCH"};
        arguments.insert(arguments.end(), job.device.begin(), job.device.end());
        arguments.push_back("-sOutputFile=" + escapePercent(output));
        if (!job.prologue.empty()) {
            arguments.push_back("-sstdout=" + folderPart(output) + "/printed.txt");
            arguments.insert(arguments.end(), {"-c", job.prologue, "-f"});
        }
        arguments.push_back(asFileArgument(input));
        if (job.secondPass) {
            // Options after the first file act from there on: the PDF is
            // rasterised before Ghostscript may write anything more.
            const std::string folder = folderPart(output);
            for (const std::string& name : job.secondOutputs)
                arguments.push_back("--permit-file-write=" + folder + "/" + name);
            arguments.insert(arguments.end(),
                             {"-c", job.secondPass(folder), "-f", asFileArgument(input)});
        }
        return arguments;
    };
    rasterise(
        ghostscript, inputPath, resolution, timeoutSeconds, stop,
        [&](const std::string& output) {
            read(output, folderPart(output) + "/printed.txt");
            return true;
        },
        command, job.outputName);
}

} // namespace tessaline::pdf
