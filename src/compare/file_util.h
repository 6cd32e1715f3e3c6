#pragma once

#include <string>

namespace tessaline::compare {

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
bool isDirectory(const std::string& path);
// The user's home folder, without a trailing separator.
std::string homeFolder();

} // namespace tessaline::compare
