#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tessaline {

// Bytes the kernel says can be given to a process now without swapping others
// out, plus free swap. Falls back to physical memory when /proc is unreadable.
std::size_t availableMemory();

// The memory that the sheet buffers of one run may hold together: every gray
// and composed sheet, whichever drawing or view it belongs to (PixelBuffer
// counts them as they are allocated and freed). Checking each sheet against
// the machine alone lets one drawing of thousands of small sheets take all
// there is and leave the other drawing nothing.
//
// Thread-safe: buffers are counted atomically.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) : m_limit(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // In bytes.
    std::size_t limit() const { return m_limit.load(std::memory_order_relaxed); }
    // Buffers already held stay counted, even beyond a lower limit.
    void setLimit(std::size_t bytes) { m_limit.store(bytes, std::memory_order_relaxed); }
    // Bytes held, and by how many buffers.
    std::size_t held() const { return m_held.load(std::memory_order_relaxed); }
    std::size_t buffers() const { return m_buffers.load(std::memory_order_relaxed); }

    // Counts one more buffer of `bytes` when it fits within the limit beside
    // what is held; otherwise counts nothing and returns false.
    bool tryHold(std::size_t bytes);
    // Gives back one buffer counted by tryHold.
    void release(std::size_t bytes);

    // One drawing may hold at most half of the limit, so that a hostile
    // drawing leaves room for the other one.
    std::size_t drawingLimit() const { return limit() / 2; }

    // Throws tessaline::Error "Memory budget reached: ..." naming the sheet,
    // the memory it needs and what is held, unless sheet `number` (from 1) of
    // a drawing, width x height pixels in `bytes`, fits both beside the
    // drawing's earlier sheets (`drawingSheets` of `drawingBytes` together)
    // within drawingLimit() and beside everything held within limit().
    void admitDrawingSheet(int number, int width, int height, std::size_t bytes,
                           std::size_t drawingSheets, std::size_t drawingBytes) const;

    // Throws tessaline::Error "Memory budget reached: ..." unless a decoder
    // may make a width x height image of `bytes` (its own, before it becomes
    // a sheet): no more than the whole limit. The drawing reader holds Qt's
    // image decoders to the same.
    void admitDecoding(int width, int height, std::size_t bytes) const;

    // Throws tessaline::Error "Memory budget reached: ..." naming a
    // width x height sheet of `bytes` that tryHold refused.
    [[noreturn]] void throwReached(int width, int height, std::size_t bytes) const;

private:
    std::atomic<std::size_t> m_limit;
    std::atomic<std::size_t> m_held{0};
    std::atomic<std::size_t> m_buffers{0};
};

// The budget of this process, set on first use from the environment variable
// TESSALINE_MEMORY_BUDGET: a number of bytes, or a number followed by K, M or
// G (binary units: "1536M", "6G"). Unset, it is three quarters of the memory
// available at that moment (availableMemory()). A value that parseMemoryBudget
// refuses is reported once on standard error, and the default used.
MemoryBudget& runMemoryBudget();

// Bytes from "1073741824", "512K", "64M", "6G" (k, m, g alike); nothing for an
// empty text, other characters, zero or a value beyond std::size_t.
std::optional<std::size_t> parseMemoryBudget(std::string_view text);

} // namespace tessaline
