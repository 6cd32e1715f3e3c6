#include "compare/drawing_sheet.h"

#include "common/error.h"
#include "common/parallel.h"
#include "compare/packed_bits.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <libdeflate.h>
#include <new>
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

// Uncompressed bytes of rows deflated as one band of a compact page: large
// enough to compress as well as the whole page would, and a page of many
// bands, so that the cores share its compression and its inflation.
constexpr std::size_t kCompactBandBytes = 256 * 1024;
// Measured on the packed rows of a dense A0 sheet at 150 dpi, 4.26 MB
// (bench/bench_sets.cpp, deflateLevel, one thread): level 1 makes 416 KB in
// 11 ms, level 6 342 KB in 32 ms, level 7 334 KB in 54 ms, level 9 318 KB in
// 248 ms. A set's memory is mostly its compact pages, and a page is
// compacted once, while it takes some 180 ms to rasterise: level 6.
constexpr int kCompactLevel = 6;

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

// `bytes` bytes at `data`, deflated. Throws std::bad_alloc.
std::vector<std::uint8_t> deflateBand(const std::uint8_t* data, std::size_t bytes) {
    // Per thread: a compressor's tables take a while to set up.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    thread_local std::vector<std::uint8_t> output;
    if (!compressor) {
        compressor.reset(libdeflate_alloc_compressor(kCompactLevel));
        if (!compressor)
            throw std::bad_alloc();
    }
    output.resize(libdeflate_deflate_compress_bound(compressor.get(), bytes));
    // The buffer holds the worst case, so compression cannot run out of room.
    const std::size_t size =
        libdeflate_deflate_compress(compressor.get(), data, bytes, output.data(), output.size());
    return {output.begin(), output.begin() + static_cast<std::ptrdiff_t>(size)};
}

// Inflates `band` into exactly `bytes` bytes at `out`. Throws
// tessaline::Error when it does not hold that many.
void inflateBand(const std::vector<std::uint8_t>& band, std::uint8_t* out, std::size_t bytes) {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
    if (!decompressor) {
        decompressor.reset(libdeflate_alloc_decompressor());
        if (!decompressor)
            throw std::bad_alloc();
    }
    if (libdeflate_deflate_decompress(decompressor.get(), band.data(), band.size(), out, bytes,
                                      nullptr) != LIBDEFLATE_SUCCESS)
        throw Error("A compact drawing page could not be inflated");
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
    // When the page is compact, instead of either: its rows (packed ones when
    // it is bilevel) deflated, `bandRows` rows a band, the last band shorter.
    std::vector<std::vector<std::uint8_t>> bands;
    int bandRows = 0;
    std::size_t rowBytes() const {
        return packed ? packedRowBytes(width) : static_cast<std::size_t>(width);
    }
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

bool DrawingSheet::compact() const {
    return m_pixels && m_pixels->bandRows > 0;
}

const GraySheet* DrawingSheet::packedRows() const {
    return packed() && !compact() ? &m_pixels->bits : nullptr;
}

std::size_t DrawingSheet::byteCount() const {
    if (!m_pixels)
        return 0;
    if (compact()) {
        std::size_t bytes = 0;
        for (const std::vector<std::uint8_t>& band : m_pixels->bands)
            bytes += band.size();
        return bytes;
    }
    return m_pixels->packed ? m_pixels->bits.byteCount() : m_pixels->gray.byteCount();
}

const GraySheet& DrawingSheet::gray(GraySheet& scratch) const {
    if (!m_pixels) {
        scratch.reshape(0, 0);
        return scratch;
    }
    const Pixels& p = *m_pixels;
    if (p.bandRows > 0) {
        scratch.reshape(p.width, p.height);
        const std::size_t rowBytes = p.rowBytes();
        parallelFor(static_cast<int>(p.bands.size()), [&](int band) {
            const int y0 = band * p.bandRows;
            const int y1 = std::min(p.height, y0 + p.bandRows);
            const std::size_t bytes = rowBytes * static_cast<std::size_t>(y1 - y0);
            if (!p.packed) {
                inflateBand(p.bands[static_cast<std::size_t>(band)], scratch.row(y0), bytes);
                return;
            }
            thread_local std::vector<std::uint8_t> bits;
            bits.resize(bytes);
            inflateBand(p.bands[static_cast<std::size_t>(band)], bits.data(), bytes);
            for (int y = y0; y < y1; ++y)
                expandBits(bits.data() + rowBytes * static_cast<std::size_t>(y - y0),
                           scratch.row(y), p.width, inkBitTable());
        });
        return scratch;
    }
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

DrawingSheet DrawingSheet::compacted() const {
    if (empty() || compact())
        return *this;
    const Pixels& p = *m_pixels;
    const GraySheet& rows = p.packed ? p.bits : p.gray;
    const std::size_t rowBytes = p.rowBytes();
    const int bandRows = static_cast<int>(
        std::max<std::size_t>(1, kCompactBandBytes / std::max<std::size_t>(1, rowBytes)));
    auto pixels = std::make_shared<Pixels>();
    pixels->width = p.width;
    pixels->height = p.height;
    pixels->packed = p.packed;
    pixels->bandRows = bandRows;
    try {
        pixels->bands.resize(static_cast<std::size_t>((p.height + bandRows - 1) / bandRows));
        parallelFor(static_cast<int>(pixels->bands.size()), [&](int band) {
            const int y0 = band * bandRows;
            const int y1 = std::min(p.height, y0 + bandRows);
            pixels->bands[static_cast<std::size_t>(band)] =
                deflateBand(rows.row(y0), rowBytes * static_cast<std::size_t>(y1 - y0));
        });
    } catch (const std::bad_alloc&) {
        // The page as it is holds the same pixels.
        return *this;
    }
    DrawingSheet sheet;
    sheet.m_pixels = std::move(pixels);
    return sheet;
}

std::vector<DrawingSheet> drawingSheets(std::vector<GraySheet>&& pages, const PageKeeper& keep) {
    std::vector<DrawingSheet> sheets;
    sheets.reserve(pages.size());
    for (GraySheet& page : pages) {
        DrawingSheet sheet(std::move(page));
        sheets.push_back(keep ? keep(std::move(sheet), sheets.size()) : std::move(sheet));
    }
    pages.clear();
    return sheets;
}

} // namespace tessaline::compare
