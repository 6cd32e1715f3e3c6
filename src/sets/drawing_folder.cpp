/*
 * Lists a folder's entries, sorts their names in natural order and splits them into drawing paths
 * and "Skipping" lines. naturalCompare gives a three-way order that naturalLess makes total with a
 * byte tie-break for std::sort. For each entry not hidden, verdict stats the path, opens it
 * without blocking, checks again through the descriptor that it is a regular file, reads up to
 * 4096 bytes and tests them for a PDF header or a recognised raster format.
 */
#include "sets/drawing_folder.h"

#include "common/error.h"
#include "compare/drawing_format.h"

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tessaline::sets {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// -1, 0 or 1 as a is before, level with or after b in natural order,
// bytes aside.
int naturalCompare(std::string_view a, std::string_view b) {
    // Two indices, because digit runs of different lengths move through a and b by different
    // amounts.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ie = i;
            std::size_t je = j;
            while (ie < a.size() && isDigit(a[ie]))
                ++ie;
            while (je < b.size() && isDigit(b[je]))
                ++je;
            // Values compare by their digits without leading zeros: longer
            // is larger, then digit by digit; no overflow whatever the length.
            std::string_view x = a.substr(i, ie - i);
            std::string_view y = b.substr(j, je - j);
            // An all-zero run has no non-zero digit, so find_first_not_of gives npos, clamped to
            // the size: "000" and "0" both have the empty value, then "0" comes first by length.
            const std::size_t xz = std::min(x.find_first_not_of('0'), x.size());
            const std::size_t yz = std::min(y.find_first_not_of('0'), y.size());
            const std::string_view xv = x.substr(xz);
            const std::string_view yv = y.substr(yz);
            if (xv.size() != yv.size())
                return xv.size() < yv.size() ? -1 : 1;
            // Same length without leading zeros, so comparing the digits as text is comparing
            // values: "19" before "21".
            if (const int c = xv.compare(yv); c != 0)
                return c < 0 ? -1 : 1;
            // Equal values: fewer leading zeros first.
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        const char x = lower(a[i]);
        const char y = lower(b[j]);
        // Letters are folded to lower case, so "a" and "A" are level here and only naturalLess's
        // byte tie-break separates them.
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        ++i;
        ++j;
    }
    // One name ran out first, so the shorter comes first: "A" before "A1".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

std::string reason(int error) {
    return std::system_category().message(error);
}

bool endsWithPdf(const std::string& name) {
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        c = lower(c);
    return tail == ".pdf";
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// What an entry is, or why it is skipped (empty: a drawing).
std::string verdict(const std::string& path, const std::string& name) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "unreadable (" + reason(errno) + ")";
    if (S_ISDIR(info.st_mode))
        return "a folder";
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    // Never waits: a file replaced by a named pipe meanwhile is refused by
    // the check below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return "unreadable (" + reason(errno) + ")";
    // The descriptor's own fstat judges the object actually opened, not whatever the path named at
    // the earlier stat.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return "not a regular file";
    }
    QByteArray head(4096, '\0');
    qsizetype filled = 0;
    while (filled < head.size()) {
        const ssize_t n =
            ::read(fd, head.data() + filled, static_cast<std::size_t>(head.size() - filled));
        // A read cut short by a signal is retried, not reported as unreadable.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return "unreadable (" + reason(error) + ")";
        }
        // End of file before 4096 bytes: the head is the whole file.
        if (n == 0)
            break;
        filled += n;
    }
    ::close(fd);
    head.truncate(filled);
    if (head.startsWith("%PDF-"))
        return {};
    // Only names ending in .pdf get the looser rule of a header anywhere in the first 1024 bytes.
    if (endsWithPdf(name))
        return head.left(1024).contains("%PDF-") ? std::string() : "not a drawing file";
    return compare::isRecognisedRasterFormat(head) ? std::string() : "not a drawing file";
}

} // namespace

bool naturalLess(std::string_view a, std::string_view b) {
    const int c = naturalCompare(a, b);
    // Names level in natural order fall back to bytes: "A" (65) before "a" (97).
    return c != 0 ? c < 0 : a < b;
}

FolderListing listDrawingFolder(const std::string& folder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        throw Error("Unable to open folder " + folder + ": " + reason(errno));
    std::vector<std::string> names;
    // Cleared so that a non-zero errno after readdir returns null marks a failure, not the end of
    // the listing.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (errno != 0)
        throw Error("Unable to open folder " + folder + ": " + reason(errno));
    std::sort(names.begin(), names.end(), naturalLess);
    std::string prefix = folder;
    // Trailing slashes are dropped so "x//" gives "x/name"; the root stays "/" and gives "/name".
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    if (prefix != "/")
        prefix += '/';
    FolderListing listing;
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        // Dot-names are decided first, so they are never stat'd or opened.
        const std::string why = name.front() == '.' ? "hidden" : verdict(path, name);
        if (why.empty())
            listing.drawings.push_back(path);
        else
            listing.skipped.push_back("Skipping " + path + ": " + why);
    }
    return listing;
}

} // namespace tessaline::sets
