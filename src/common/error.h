#pragma once

#include <stdexcept>
#include <string>

namespace tessaline {

// The one exception type of the program. Its what() is the text a user sees:
// callers that report a failure show it (or its first line) as it stands.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace tessaline
