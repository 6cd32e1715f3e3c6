// The drawing targets stand for a machine with little memory, so that a file
// claiming a huge sheet is refused by the reader's own checks, as it would be
// there, instead of running into the fuzzer's memory limit. An allocation that
// grows past the fuzzer's limit in spite of them is one that no check guards.
//
// Two checks stand guard. The run's memory budget of sheets is set through
// its environment variable, before the first sheet reads it. The check of
// transient buffers against the machine (ensureMemoryFor) is wrapped at link
// time (--wrap in CMakeLists.txt), so every call the reader makes comes here
// first.

#include "common/error.h"
#include "compare/sheet.h"

#include <cstddef>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kBudgetBytes = std::size_t{64} << 20;

[[maybe_unused]] const bool budgetSet = [] {
    return ::setenv("TESSALINE_MEMORY_BUDGET", "64M", 1) == 0;
}();

// Fails to compile when the checked function's signature changes, which would
// also change the mangled name given to the linker.
[[maybe_unused]] void (*const checkedFunction)(std::size_t, int,
                                               int) = &tessaline::compare::ensureMemoryFor;

} // namespace

extern "C" void __real__ZN9tessaline7compare15ensureMemoryForEmii(std::size_t bytes, int width,
                                                                  int height);

extern "C" void __wrap__ZN9tessaline7compare15ensureMemoryForEmii(std::size_t bytes, int width,
                                                                  int height) {
    if (bytes > kBudgetBytes)
        throw tessaline::Error("Not enough memory for a " + std::to_string(width) + " x " +
                               std::to_string(height) + " sheet (fuzzing budget)");
    __real__ZN9tessaline7compare15ensureMemoryForEmii(bytes, width, height);
}
