#include "compare/sheet.h"

#include "compare/error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace tessaline::compare {

namespace {

constexpr std::size_t kHugePage = 2u << 20;
// Below this size the memory check and huge-page alignment are not worth it.
constexpr std::size_t kLargeBuffer = 4u << 20;

// Bytes the kernel says can be given to a process now without swapping others
// out, plus free swap. Falls back to physical memory when /proc is unreadable.
std::size_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::size_t kb = 0;
    std::size_t available = 0;
    std::size_t swapFree = 0;
    bool found = false;
    while (meminfo >> key >> kb) {
        if (key == "MemAvailable:") {
            available = kb * 1024;
            found = true;
        } else if (key == "SwapFree:") {
            swapFree = kb * 1024;
        }
        meminfo.ignore(64, '\n');
    }
    if (found)
        return available + swapFree;
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) * pageSize : SIZE_MAX;
}

} // namespace

void ensureMemoryFor(std::size_t bytes, int width, int height) {
    if (bytes < kLargeBuffer || bytes <= availableMemory())
        return;
    char text[160];
    std::snprintf(text, sizeof text, "Not enough memory for a %d x %d sheet (%.0f MB)", width,
                  height, static_cast<double>(bytes) / 1e6);
    throw Error(text);
}

PixelBuffer::PixelBuffer(std::size_t bytes) : m_size(bytes) {
    if (bytes == 0)
        return;
    std::uint8_t* p = nullptr;
    if (bytes >= kLargeBuffer) {
        std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
        if (p)
            madvise(p, rounded, MADV_HUGEPAGE);
    } else {
        p = static_cast<std::uint8_t*>(std::malloc(bytes));
    }
    if (!p)
        throw std::bad_alloc();
    m_data.reset(p);
}

void PixelBuffer::Free::operator()(std::uint8_t* p) const {
    std::free(p);
}

template <int Channels>
Raster<Channels>::Raster(int width, int height) : m_width(width), m_height(height) {
    if (width < 0 || height < 0)
        throw Error("Invalid sheet size");
    std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * Channels;
    ensureMemoryFor(bytes, width, height);
    m_buffer = PixelBuffer(bytes);
}

template <int Channels>
Raster<Channels> Raster<Channels>::clone() const {
    Raster copy(m_width, m_height);
    if (byteCount() > 0)
        std::memcpy(copy.data(), data(), byteCount());
    return copy;
}

template class Raster<1>;
template class Raster<3>;

} // namespace tessaline::compare
