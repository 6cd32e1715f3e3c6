/*
 * Allocates the memory of sheets and charges it to the run's memory budget until the buffer is
 * freed. Raster's constructor and reshape call sheetBytes, then ensureMemoryFor, then PixelBuffer,
 * in that order, so a bad size or too little memory throws before anything is allocated.
 */
#include "compare/sheet.h"

#include "common/error.h"
#include "common/memory_budget.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>

namespace tessaline::compare {

namespace {

// 2 MiB: large buffers are aligned to it and their sizes rounded up to a multiple of it.
constexpr std::size_t kHugePage = 2u << 20;
// Below this size the memory check and huge-page alignment are not worth it.
constexpr std::size_t kLargeBuffer = 4u << 20;

} // namespace

void ensureMemoryFor(std::size_t bytes, int width, int height) {
    // Small requests pass unchecked; a 10 MB sheet passes only when availableMemory() reports at
    // least that much.
    if (bytes < kLargeBuffer || bytes <= availableMemory())
        return;
    char text[160];
    std::snprintf(text, sizeof text, "Not enough memory for a %d x %d sheet (%.0f MB)", width,
                  height, static_cast<double>(bytes) / 1e6);
    throw Error(text);
}

std::size_t sheetBytes(int width, int height, int channels) {
    if (width < 0 || height < 0)
        throw Error("Invalid sheet size");
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width > kMaxSheetSide || height > kMaxSheetSide)
        throw Error("A " + size + " sheet is too large: no side may be longer than " +
                    std::to_string(kMaxSheetSide) + " pixels");
    // The product is formed in ptrdiff_t so that every byte offset fits both signed and unsigned
    // types: 40000 x 40000 x 3 = 4.8e9 passes with a 64-bit ptrdiff_t.
    std::ptrdiff_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::ptrdiff_t>(width), height, &bytes) ||
        __builtin_mul_overflow(bytes, channels, &bytes))
        throw Error("A " + size + " sheet is too large to address");
    return static_cast<std::size_t>(bytes);
}

PixelBuffer::PixelBuffer(std::size_t bytes, int width, int height) {
    // An empty buffer charges nothing to the budget, and size() reports 0.
    if (bytes == 0)
        return;
    MemoryBudget& budget = runMemoryBudget();
    if (!budget.tryHold(bytes))
        budget.throwReached(width, height, bytes);
    std::uint8_t* p = nullptr;
    if (bytes >= kLargeBuffer) {
        // aligned_alloc takes a size that is a multiple of the alignment, so 5 MiB becomes 6 MiB;
        // the budget is still charged the unrounded `bytes`, which Free gives back.
        std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
        if (p)
            madvise(p, rounded, MADV_HUGEPAGE);
    } else {
        p = static_cast<std::uint8_t*>(std::malloc(bytes));
    }
    if (!p) {
        // No deleter runs for a null pointer, so the hold taken above is given back here.
        budget.release(bytes);
        throw std::bad_alloc();
    }
    m_data = std::unique_ptr<std::uint8_t[], Free>(p, Free{bytes});
}

void PixelBuffer::Free::operator()(std::uint8_t* p) const {
    std::free(p);
    runMemoryBudget().release(bytes);
}

template <int Channels>
Raster<Channels>::Raster(int width, int height) : m_width(width), m_height(height) {
    const std::size_t bytes = sheetBytes(width, height, Channels);
    ensureMemoryFor(bytes, width, height);
    m_buffer = PixelBuffer(bytes, width, height);
}

template <int Channels>
Raster<Channels> Raster<Channels>::clone() const {
    Raster copy(m_width, m_height);
    // An empty sheet may have no buffer, so memcpy is never handed a null pointer.
    if (byteCount() > 0)
        std::memcpy(copy.data(), data(), byteCount());
    return copy;
}

template <int Channels>
void Raster<Channels>::reshape(int width, int height) {
    const std::size_t bytes = sheetBytes(width, height, Channels);
    // A sheet that shrinks, or grows within the buffer's size, keeps its buffer.
    if (bytes > m_buffer.size()) {
        // The old buffer goes first, so that its memory is free for the new.
        m_buffer = PixelBuffer();
        // Zeroed so that, if the check or allocation below throws, the sheet is empty rather than
        // sized for freed memory.
        m_width = 0;
        m_height = 0;
        ensureMemoryFor(bytes, width, height);
        m_buffer = PixelBuffer(bytes, width, height);
    }
    m_width = width;
    m_height = height;
}

template class Raster<1>;
template class Raster<3>;

} // namespace tessaline::compare
