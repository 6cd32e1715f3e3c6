#include "compare/drawing_sheet.h"

#include "common/error.h"
#include "common/parallel.h"
#include "compare/packed_bits.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

namespace tessaline::compare {

// The packing reads eight pixels as one word, pixel x in byte x % 8.
static_assert(std::endian::native == std::endian::little);

namespace {

// Rows packed or unpacked as one piece of work.
constexpr int kBandRows = 64;

template <typename Rows>
void forEachBand(int height, const Rows& rows) {
    parallelFor((height + kBandRows - 1) / kBandRows, [&](int band) {
        const int y0 = band * kBandRows;
        rows(y0, std::min(height, y0 + kBandRows));
    });
}

// Packs one row; false as soon as a pixel is neither 0 nor 255.
bool packRow(const std::uint8_t* gray, int width, std::uint8_t* bits) {
    constexpr std::uint64_t kTopBits = 0x8080808080808080u;
    constexpr std::uint64_t kLowBits = 0x7f7f7f7f7f7f7f7fu;
    // Moves the top bit of byte i to bit 56 + i.
    constexpr std::uint64_t kGather = 0x0002040810204081u;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        std::uint64_t v;
        std::memcpy(&v, gray + x, sizeof v);
        // Each byte is 0 or 255 exactly when its eight bits are equal.
        if (((v ^ (v >> 1)) & kLowBits) != 0)
            return false;
        // Byte-swapped, pixel 0 is the top byte and its bit lands highest.
        *bits++ = static_cast<std::uint8_t>(((~__builtin_bswap64(v) & kTopBits) * kGather) >> 56);
    }
    if (x < width) {
        std::uint8_t last = 0;
        for (int i = 0; x < width; ++x, ++i) {
            if (gray[x] != 0 && gray[x] != 255)
                return false;
            if (gray[x] == 0)
                last = static_cast<std::uint8_t>(last | 0x80u >> i);
        }
        *bits = last;
    }
    return true;
}

} // namespace

struct DrawingSheet::Pixels {
    int width = 0;
    int height = 0;
    bool packed = false;
    // The page itself when it is not bilevel.
    GraySheet gray;
    // Rows of packedRowBytes(width) bytes when it is.
    GraySheet bits;
};

DrawingSheet::DrawingSheet(GraySheet&& page) {
    auto pixels = std::make_shared<Pixels>();
    pixels->width = page.width();
    pixels->height = page.height();
    GraySheet bits;
    try {
        bits = GraySheet(static_cast<int>(packedRowBytes(page.width())), page.height());
    } catch (const std::exception&) {
        // The page is already in memory; it can stay as it is.
        pixels->gray = std::move(page);
        m_pixels = std::move(pixels);
        return;
    }
    std::atomic<bool> bilevel{true};
    forEachBand(page.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1 && bilevel.load(std::memory_order_relaxed); ++y)
            if (!packRow(page.row(y), page.width(), bits.row(y)))
                bilevel.store(false, std::memory_order_relaxed);
    });
    pixels->packed = bilevel.load();
    if (pixels->packed)
        pixels->bits = std::move(bits);
    else
        pixels->gray = std::move(page);
    page = GraySheet();
    m_pixels = std::move(pixels);
}

DrawingSheet DrawingSheet::fromPackedRows(int width, int height, GraySheet&& rows) {
    if (rows.width() != static_cast<int>(packedRowBytes(width)) || rows.height() != height)
        throw Error("Packed rows of the wrong size for a " + std::to_string(width) + " x " +
                    std::to_string(height) + " sheet");
    auto pixels = std::make_shared<Pixels>();
    pixels->width = width;
    pixels->height = height;
    pixels->packed = true;
    pixels->bits = std::move(rows);
    DrawingSheet sheet;
    sheet.m_pixels = std::move(pixels);
    return sheet;
}

std::size_t DrawingSheet::packedRowBytes(int width) {
    return (static_cast<std::size_t>(width) + 7) / 8;
}

int DrawingSheet::width() const {
    return m_pixels ? m_pixels->width : 0;
}

int DrawingSheet::height() const {
    return m_pixels ? m_pixels->height : 0;
}

bool DrawingSheet::packed() const {
    return m_pixels && m_pixels->packed;
}

const GraySheet* DrawingSheet::packedRows() const {
    return packed() ? &m_pixels->bits : nullptr;
}

std::size_t DrawingSheet::byteCount() const {
    if (!m_pixels)
        return 0;
    return m_pixels->packed ? m_pixels->bits.byteCount() : m_pixels->gray.byteCount();
}

const GraySheet& DrawingSheet::gray(GraySheet& scratch) const {
    if (!m_pixels) {
        scratch.reshape(0, 0);
        return scratch;
    }
    const Pixels& p = *m_pixels;
    if (!p.packed)
        return p.gray;
    scratch.reshape(p.width, p.height);
    forEachBand(p.height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            expandBits(p.bits.row(y), scratch.row(y), p.width, inkBitTable());
    });
    return scratch;
}

GraySheet DrawingSheet::toGray() const {
    GraySheet scratch;
    const GraySheet& page = gray(scratch);
    return &page == &scratch ? std::move(scratch) : page.clone();
}

std::vector<DrawingSheet> drawingSheets(std::vector<GraySheet>&& pages) {
    std::vector<DrawingSheet> sheets;
    sheets.reserve(pages.size());
    for (GraySheet& page : pages)
        sheets.emplace_back(std::move(page));
    pages.clear();
    return sheets;
}

} // namespace tessaline::compare
