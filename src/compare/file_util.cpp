/*
 * Splits '/'-separated paths into extension, stem, base name and folder, and asks stat what a path
 * names. pathExtension and pathWithoutExtension share extensionDot, so the two always split a path
 * at the same dot.
 */
#include "compare/file_util.h"

#include <QDir>
#include <sys/stat.h>

namespace tessaline::compare {

namespace {

// Index just past the last '/', or 0 for a bare name.
std::size_t lastComponentStart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Index of the extension's dot, or npos. Leading dots of the last component
// belong to its name (".bashrc" has no extension).
std::size_t extensionDot(const std::string& path) {
    const std::size_t start = lastComponentStart(path);
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last component lies in a folder name, as in "a.b/c".
    if (dot == std::string::npos || dot < start)
        return std::string::npos;
    const std::size_t firstNonDot = path.find_first_not_of('.', start);
    // A component of dots only ("..") or a dot among its leading dots (".bashrc") gives no
    // extension.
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

// Only the last dot goes: "dir/a.tar.gz" gives "a.tar".
std::string baseNameWithoutExtension(const std::string& path) {
    const std::string stem = pathWithoutExtension(path);
    return stem.substr(lastComponentStart(stem));
}

std::string folderPart(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {};
    // A file at the root keeps "/" as its folder rather than "".
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file counts as one.
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string homeFolder() {
    std::string home = QDir::homePath().toStdString();
    // Stops at one character, so a home of "/" stays "/".
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return home;
}

} // namespace tessaline::compare
