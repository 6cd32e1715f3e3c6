#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessaline::compare {

// The longest side a sheet may have, in pixels. Coordinates are int
// throughout the engine and the view, which add margins to them (a blur's
// reach, a group of pixels, a band of rows); this leaves those sums room.
// Byte offsets into sheets are std::size_t or std::ptrdiff_t.
constexpr int kMaxSheetSide = 1 << 30;

// An owning byte buffer for whole sheets. Its bytes start uninitialised: every
// producer writes each pixel once, and zero-filling tens of megabytes first
// would cost as much as the work itself. Large buffers are aligned so that the
// kernel can back them with huge pages. Every buffer counts against the run's
// memory budget (runMemoryBudget()) while it lives.
class PixelBuffer {
public:
    PixelBuffer() = default;
    // Throws tessaline::Error naming a width x height sheet when the budget
    // has no room for `bytes`, std::bad_alloc when the allocation fails.
    PixelBuffer(std::size_t bytes, int width, int height);

    std::uint8_t* data() { return m_data.get(); }
    const std::uint8_t* data() const { return m_data.get(); }
    std::size_t size() const { return m_data ? m_data.get_deleter().bytes : 0; }

private:
    // Frees the memory and gives its bytes back to the budget; moves with the
    // pointer, so a moved-from buffer gives back nothing.
    struct Free {
        Free() noexcept : bytes(0) {}
        explicit Free(std::size_t n) noexcept : bytes(n) {}
        void operator()(std::uint8_t* p) const;
        std::size_t bytes;
    };
    std::unique_ptr<std::uint8_t[], Free> m_data;
};

// Throws tessaline::Error naming the sheet's size when `bytes` more cannot be
// held in memory now. Checked before allocating, because Linux overcommits and
// would kill the process later instead of failing at the allocation.
void ensureMemoryFor(std::size_t bytes, int width, int height);

// The bytes of a width x height sheet of `channels` samples a pixel. Throws
// tessaline::Error naming the size when a side is negative or longer than
// kMaxSheetSide, or when the bytes would not fit in std::ptrdiff_t.
std::size_t sheetBytes(int width, int height, int channels);

// A sheet of `Channels` interleaved 8-bit samples per pixel, rows packed with no
// padding. A value type that moves cheaply; copies are explicit (clone()).
template <int Channels>
class Raster {
public:
    static constexpr int channels = Channels;

    Raster() = default;
    // Pixels start uninitialised. Throws tessaline::Error naming the size when
    // a side exceeds kMaxSheetSide, when the run's memory budget has no room
    // for it, or when the memory is not there (see ensureMemoryFor).
    Raster(int width, int height);
    Raster(Raster&&) noexcept = default;
    Raster& operator=(Raster&&) noexcept = default;
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool empty() const { return m_width <= 0 || m_height <= 0; }
    // Bytes per row.
    std::size_t stride() const { return static_cast<std::size_t>(m_width) * Channels; }
    std::size_t byteCount() const { return stride() * static_cast<std::size_t>(m_height); }

    std::uint8_t* data() { return m_buffer.data(); }
    const std::uint8_t* data() const { return m_buffer.data(); }
    std::uint8_t* row(int y) { return data() + stride() * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const { return data() + stride() * static_cast<std::size_t>(y); }

    Raster clone() const;

    // Makes this a width x height sheet, keeping the buffer when it holds
    // enough bytes: a run that reads or composes sheet after sheet then
    // touches no fresh memory. Pixels are left as they were (that is,
    // undefined). Throws as the constructor does; the sheet is then empty.
    void reshape(int width, int height);

private:
    int m_width = 0;
    int m_height = 0;
    PixelBuffer m_buffer;
};

// One page of a drawing: 255 is paper, 0 is ink.
using GraySheet = Raster<1>;
// One result page: red, green, blue.
using ComposedSheet = Raster<3>;

// Where the rows of a gray sheet are stored when runs of equal rows are kept
// once: row y of the sheet is row map[y] of its buffer. Entries start at 0,
// never decrease and grow by at most one from a row to the next, and two rows
// with one entry hold the same pixels; so map[y] <= y, and rows first..last
// are equal when map[first] == map[last]. Empty: every row is stored where it
// lies. A sheet read with a map is only ever read through it.
using RowMap = std::vector<int>;

// A colour with alpha, each channel 0..255.
struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

extern template class Raster<1>;
extern template class Raster<3>;

} // namespace tessaline::compare
