/*
 * Keeps the run's budget for sheet memory and words the errors raised when a sheet or decoded
 * image does not fit. runMemoryBudget builds the single budget on first call, from the environment
 * variable through parseMemoryBudget, or else from three quarters of availableMemory. tryHold and
 * release keep the held bytes and buffer count as atomics. The admit and throwReached methods only
 * read those counts and throw an Error whose sizes megabytes formats.
 */
#include "common/memory_budget.h"

#include "common/error.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

namespace tessaline {

namespace {

constexpr const char* kVariable = "TESSALINE_MEMORY_BUDGET";

// Megabytes as the variable counts them (1024 x 1024 bytes), so that a budget
// set as "1100M" reads back as 1100 MB.
std::string megabytes(std::size_t bytes) {
    // Ten MB or more prints whole megabytes, 0.1 to 10 prints one decimal, and less prints raw
    // bytes. For example, 1153433600 bytes gives "1100 MB" and 52428 bytes gives "52428 bytes".
    const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    char text[48];
    if (mb >= 10)
        std::snprintf(text, sizeof text, "%.0f MB", mb);
    else if (mb >= 0.1)
        std::snprintf(text, sizeof text, "%.1f MB", mb);
    else
        std::snprintf(text, sizeof text, "%zu bytes", bytes);
    return text;
}

std::string sheetsHold(std::size_t sheets) {
    return sheets == 1 ? "1 sheet already holds" : std::to_string(sheets) + " sheets already hold";
}

std::size_t defaultBudget() {
    // Dividing before multiplying keeps the product from wrapping even when availableMemory
    // returns the size_t maximum. For example, 16 GiB gives 12 GiB.
    return availableMemory() / 4 * 3;
}

std::size_t budgetFromEnvironment() {
    const char* text = std::getenv(kVariable);
    if (!text)
        return defaultBudget();
    // A set but unparsable value warns and falls back; runMemoryBudget's static calls this once,
    // so the warning appears once.
    if (const std::optional<std::size_t> bytes = parseMemoryBudget(text))
        return *bytes;
    const std::size_t fallback = defaultBudget();
    std::fprintf(stderr,
                 "%s=\"%s\" is not a size in bytes (such as 4294967296, 4096M or 4G); using %s, "
                 "three quarters of the memory available\n",
                 kVariable, text, megabytes(fallback).c_str());
    std::fflush(stderr);
    return fallback;
}

} // namespace

std::size_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::size_t kb = 0;
    std::size_t available = 0;
    std::size_t swapFree = 0;
    bool found = false;
    // Each line reads as a key and a number, and the rest of the line, such as the unit, is
    // skipped. A line whose second field is not a number ends the loop.
    while (meminfo >> key >> kb) {
        if (key == "MemAvailable:") {
            // /proc/meminfo gives these in kB of 1024 bytes.
            available = kb * 1024;
            found = true;
        } else if (key == "SwapFree:") {
            swapFree = kb * 1024;
        }
        meminfo.ignore(64, '\n');
    }
    if (found)
        return available + swapFree;
    // Without MemAvailable the budget uses physical memory; if sysconf fails, the budget is
    // unbounded.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0
               ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize)
               : std::numeric_limits<std::size_t>::max();
}

bool MemoryBudget::tryHold(std::size_t bytes) {
    const std::size_t most = limit();
    std::size_t held = m_held.load(std::memory_order_relaxed);
    do {
        // Comparing with most - bytes cannot wrap. For example, most 100, held 90 and bytes 20
        // give 90 > 80, which refuses. A failed exchange reloads held and repeats the check.
        if (bytes > most || held > most - bytes)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    // The buffer count is updated apart from the bytes, so held() and buffers() read together may
    // come from different moments.
    m_buffers.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void MemoryBudget::release(std::size_t bytes) {
    m_held.fetch_sub(bytes, std::memory_order_relaxed);
    m_buffers.fetch_sub(1, std::memory_order_relaxed);
}

void MemoryBudget::admitDrawingSheet(int number, int width, int height, std::size_t bytes,
                                     std::size_t drawingSheets, std::size_t drawingBytes) const {
    const std::string sheet = "Memory budget reached: sheet " + std::to_string(number) + " (" +
                              std::to_string(width) + " x " + std::to_string(height) + ") needs " +
                              megabytes(bytes);
    const std::size_t ownLimit = drawingLimit();
    const std::string ownShare =
        " the " + megabytes(ownLimit) + " one drawing may use (half of " + kVariable + ")";
    // The drawing's half share is checked first, then the whole budget.
    if (bytes > ownLimit)
        throw Error(sheet + ", more than" + ownShare);
    // bytes <= ownLimit here, so the subtraction cannot wrap. For example, ownLimit 500, bytes 200
    // and drawingBytes 350 throw, since 350 > 300.
    if (drawingBytes > ownLimit - bytes)
        throw Error(sheet + " more, the drawing's " + sheetsHold(drawingSheets) + " " +
                    megabytes(drawingBytes) + " of" + ownShare);
    const std::size_t most = limit();
    const std::size_t now = held();
    // now > most covers a limit lowered below what is already held, where most - now would wrap.
    if (now > most || bytes > most - now)
        throw Error(sheet + " more, " + sheetsHold(buffers()) + " " + megabytes(now) + " of " +
                    megabytes(most) + " (" + kVariable + ")");
}

void MemoryBudget::admitDecoding(int width, int height, std::size_t bytes) const {
    const std::size_t most = limit();
    // Only the whole limit counts here; held bytes and the drawing share do not.
    if (bytes <= most)
        return;
    throw Error("Memory budget reached: decoding a " + std::to_string(width) + " x " +
                std::to_string(height) + " image takes " + megabytes(bytes) +
                ", more than the whole budget of " + megabytes(most) + " (" + kVariable + ")");
}

void MemoryBudget::throwReached(int width, int height, std::size_t bytes) const {
    const std::string sheet = "Memory budget reached: a " + std::to_string(width) + " x " +
                              std::to_string(height) + " sheet needs " + megabytes(bytes);
    const std::size_t most = limit();
    // This picks the wording: either the sheet alone exceeds the budget, or what is held leaves no
    // room for it.
    if (bytes > most)
        throw Error(sheet + ", more than the whole budget of " + megabytes(most) + " (" +
                    kVariable + ")");
    throw Error(sheet + " more, " + sheetsHold(buffers()) + " " + megabytes(held()) + " of " +
                megabytes(most) + " (" + kVariable + ")");
}

MemoryBudget& runMemoryBudget() {
    // The function-local static is initialised once, even across threads, and reads the
    // environment at the first call.
    static MemoryBudget budget(budgetFromEnvironment());
    return budget;
}

std::optional<std::size_t> parseMemoryBudget(std::string_view text) {
    std::size_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k':
            unit = std::size_t{1} << 10;
            break;
        case 'M':
        case 'm':
            unit = std::size_t{1} << 20;
            break;
        case 'G':
        case 'g':
            unit = std::size_t{1} << 30;
            break;
        default:
            break;
        }
        // A suffix is removed only when recognised, so "12X" keeps its X and fails in the digit
        // loop.
        if (unit != 1)
            text.remove_suffix(1);
    }
    if (text.empty())
        return std::nullopt;
    constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        // value * 10 + digit stays within kMost exactly when value <= (kMost - digit) / 10.
        if (value > (kMost - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    // Zero is refused, and so is a value whose scaling would overflow. For example, "4G" gives 4 x
    // 2^30 = 4294967296.
    if (value == 0 || value > kMost / unit)
        return std::nullopt;
    return value * unit;
}

} // namespace tessaline
