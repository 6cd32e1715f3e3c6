#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

// Path helpers on '/'-separated paths (Qt hands us '/' on every system).

// The part of the last component from its last dot on, dot included; "" when
// the last component has no dot after its leading dots (".bashrc", "a", "x.").
// "x." has the extension ".".
std::string pathExtension(const std::string& path);
// The last component without its extension.
std::string baseNameWithoutExtension(const std::string& path);
// The path without its last component and separator; "" for a bare name.
std::string folderPart(const std::string& path);
// The path without its extension.
std::string pathWithoutExtension(const std::string& path);

bool isRegularFile(const std::string& path);
// What tells one state of a file on disk from another without reading it: the
// device and inode it is, its size, its modification time, and the time its
// inode last changed, which no tool can set back (a copy that keeps the old
// modification time still changes it); times to the nanosecond. A file
// written again, replaced or touched has another stamp.
struct FileStamp {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedNs = 0;
    long long changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the regular file or folder at `path` (symbolic links
// followed); nothing when there is none.
std::optional<FileStamp> fileStamp(const std::string& path);
// True when both paths name one existing file (the same device and inode), be
// it through a symbolic link, a hard link or another spelling of the path.
bool sameFile(const std::string& a, const std::string& b);
// The canonical absolute form of an existing path (symbolic links resolved),
// or "" when it does not exist.
std::string canonicalPath(const std::string& path);
// True when `path` is `folder` or lies below it; both canonical.
bool isWithinFolder(const std::string& path, const std::string& folder);
bool isDirectory(const std::string& path);
// True when `path` is a regular file whose first bytes are `prefix`. Anything
// else (missing, unreadable, shorter, a folder, a named pipe or device, which
// are never waited for) is false.
bool regularFileBeginsWith(const std::string& path, std::string_view prefix);
enum class SmallFileRead { Read, Unreadable, TooLarge };
// Reads a whole regular file of at most `limit` bytes into `text`. Anything
// else (missing, a folder, a named pipe or device, which are never opened for
// a wait, a file larger than `limit`) is refused without reading it.
SmallFileRead readSmallFile(const std::string& path, std::size_t limit, std::string& text);

// Writes all of `size` bytes to the descriptor `fd`, going on after
// interrupted and partial writes; false with errno set when it cannot (EIO
// when a write takes nothing).
bool writeAll(int fd, const char* bytes, std::size_t size);

// The user's home folder, without a trailing separator.
std::string homeFolder();

} // namespace tessaline
