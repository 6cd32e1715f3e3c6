// The fuzz targets link with --wrap on ensureMemoryFor, so every memory check
// the drawing reader makes before allocating a sheet comes here first. The
// budget stands for a machine with little memory: a file claiming a huge
// sheet is refused by the reader's own check, as it would be there, instead of
// running into the fuzzer's memory limit. An allocation that grows past the
// fuzzer's limit in spite of the budget is one that no check guards.

#include "compare/error.h"
#include "compare/sheet.h"

#include <cstddef>
#include <string>

namespace {

constexpr std::size_t kBudgetBytes = std::size_t{64} << 20;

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
