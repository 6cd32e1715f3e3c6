/*
 * Answers path and file questions for the rest of the program. String helpers split '/'-separated
 * paths into folder, name and extension without touching the disk. Stat-based checks tell regular
 * files, folders, the same file, a stamp or a canonical form, and answer an empty path as absent
 * without asking the system. Two readers open without blocking and read only a regular file, and a
 * loop writes a buffer out in full. The functions share no state and may be called in any order.
 */
#include "common/file_util.h"

#include <QDir>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaline {

namespace {

// The start of the last component: 2 for "a/b.c", 0 for a bare name, and the size itself for a
// path that ends in '/'.
std::size_t lastComponentStart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Index of the extension's dot, or npos. Leading dots of the last component
// belong to its name (".bashrc" has no extension).
std::size_t extensionDot(const std::string& path) {
    const std::size_t start = lastComponentStart(path);
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last component belongs to a folder: in "a.b/c" the dot at 1 lies before the
    // start at 4, so there is no extension.
    if (dot == std::string::npos || dot < start)
        return std::string::npos;
    const std::size_t firstNonDot = path.find_first_not_of('.', start);
    // A dot among the leading dots is part of the name: in "d/.bashrc" the dot at 2 comes before
    // the first non-dot at 3. A component of only dots ("..") has no non-dot and so no extension,
    // while "x." keeps its dot at 1.
    if (firstNonDot == std::string::npos || dot < firstNonDot)
        return std::string::npos;
    return dot;
}

} // namespace

std::string pathExtension(const std::string& path) {
    const std::size_t dot = extensionDot(path);
    return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string pathWithoutExtension(const std::string& path) {
    const std::size_t dot = extensionDot(path);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string baseNameWithoutExtension(const std::string& path) {
    const std::string stem = pathWithoutExtension(path);
    // The extension goes first; its dot always lies after the last slash, so the stem's last
    // component starts where the path's did.
    return stem.substr(lastComponentStart(stem));
}

std::string folderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    // A file directly under the root keeps "/" as its folder rather than the empty text that means
    // a bare name.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return std::nullopt;
    FileStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    const auto nanoseconds = [](const struct timespec& time) {
        // Seconds and nanoseconds are joined into one count, so 2 s and 5 ns give 2000000005.
        return static_cast<long long>(time.tv_sec) * 1000000000LL +
               static_cast<long long>(time.tv_nsec);
    };
    stamp.modifiedNs = nanoseconds(info.st_mtim);
    stamp.changedNs = nanoseconds(info.st_ctim);
    return stamp;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &first) == 0 &&
           ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string canonicalPath(const std::string& path) {
    if (path.empty())
        return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool isWithinFolder(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() < folder.size() ||
        path.compare(0, folder.size(), folder) != 0)
        return false;
    // The match must end at a separator: "/a/bc" is not within "/a/b" because the next character
    // is 'c', while "/a/b/c" is. A folder that ends in '/', such as "/", needs no such check.
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

bool regularFileBeginsWith(const std::string& path, std::string_view prefix) {
    // Non-blocking, so that a named pipe is refused below instead of waiting
    // for a writer that never comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::string head(prefix.size(), '\0');
    std::size_t filled = 0;
    // A folder or a device is never read. A file shorter than the prefix ends the loop at n == 0
    // with `filled` short, which fails below.
    if (regular) {
        while (filled < head.size()) {
            const ssize_t n = ::read(fd, head.data() + filled, head.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            filled += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return regular && filled == prefix.size() && head == prefix;
}

SmallFileRead readSmallFile(const std::string& path, std::size_t limit, std::string& text) {
    // Non-blocking, so that a named pipe is refused below instead of waiting
    // for a writer that never comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SmallFileRead::Unreadable;
    struct stat info {};
    SmallFileRead result = SmallFileRead::Read;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        result = SmallFileRead::Unreadable;
    else if (static_cast<std::size_t>(info.st_size) > limit)
        result = SmallFileRead::TooLarge;
    std::string bytes;
    // One byte beyond the limit tells a file that grew since it was measured.
    char chunk[65536];
    while (result == SmallFileRead::Read) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = SmallFileRead::Unreadable;
        else if (n == 0)
            break;
        else if (bytes.size() + static_cast<std::size_t>(n) > limit)
            result = SmallFileRead::TooLarge;
        else
            bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // `text` is left as it was unless the whole file was read.
    if (result == SmallFileRead::Read)
        text = std::move(bytes);
    return result;
}

std::string homeFolder() {
    std::string home = QDir::homePath().toStdString();
    // Trailing separators go, but a lone "/" stays.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

bool writeAll(int fd, const char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing leaves errno as it was, so EIO is set for callers that
            // report strerror(errno).
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace tessaline
