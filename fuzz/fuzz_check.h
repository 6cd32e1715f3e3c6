#pragma once

#include <cstdio>
#include <cstdlib>

namespace tessaline::fuzz {

// Ends the run like a crash when a property that must hold for every input
// fails, so that libFuzzer keeps the input that broke it.
inline void check(bool holds, const char* property) {
    if (holds)
        return;
    std::fprintf(stderr, "Property broken: %s\n", property);
    std::abort();
}

} // namespace tessaline::fuzz
