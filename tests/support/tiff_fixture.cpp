/*
 * Builds TIFF files for tests in two ways. writeTiff opens a file through libtiff and hands each
 * TiffPage, in order, to writePage, which sets the page's tags, writes its pixel data as tiles or
 * scanlines, and then closes its directory. handMadeTiff lays out a little-endian file byte by
 * byte with put16 and put32, working out every offset first so that the directory, the value
 * arrays too big for their entries and the raw data follow one another. bytesPerRow holds the
 * packed-row arithmetic that both the page data layout and the tile buffer rely on.
 */
#include "support/tiff_fixture.h"

#include <QFile>

#include <algorithm>
#include <memory>

namespace tessaline::test {

namespace {

// Bytes in `width` pixels of one plane of `page`.
std::size_t bytesPerRow(const TiffPage& page, int width) {
    // With separate planes a row carries one sample per pixel; otherwise it carries all of each
    // pixel's samples, interleaved.
    const int samples = page.planar == PLANARCONFIG_SEPARATE ? 1 : page.samplesPerPixel;
    // Rounds the row's bits up to whole bytes: width 10 at 1 bit and 1 sample gives (10 + 7) / 8 =
    // 2 bytes.
    return (static_cast<std::size_t>(width) * samples * page.bitsPerSample + 7) / 8;
}

// The deleter lets the unique_ptr in writeTiff close the handle on every return, the early false
// ones included.
struct TiffClose {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// Every tag is set before the first pixel write, because the strip or tile layout depends on them;
// returns false as soon as any write fails.
bool writePage(TIFF* tif, const TiffPage& page, int number, int pageCount) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
    TIFFSetField(tif, TIFFTAG_FILLORDER, page.fillOrder);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
    if (page.dotsPerInch > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, page.dotsPerInch);
        // Without a yResolution the vertical resolution repeats the horizontal one.
        TIFFSetField(tif, TIFFTAG_YRESOLUTION,
                     page.yResolution > 0 ? page.yResolution : page.dotsPerInch);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, page.resolutionUnit);
    }
    // A single-page file gets neither tag; pages are numbered from 0 out of pageCount.
    if (pageCount > 1) {
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, number, pageCount);
    }
    if (!page.extraSamples.empty())
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES,
                     static_cast<std::uint16_t>(page.extraSamples.size()),
                     page.extraSamples.data());
    if (!page.colormap.empty()) {
        // The colormap holds three equal runs, so pointers at 0, n and 2n pick out red, green and
        // blue: 768 entries give n = 256.
        const std::size_t n = page.colormap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n,
                     page.colormap.data() + 2 * n);
    }
    const std::size_t rowBytes = tiffRowBytes(page);
    const int planes = page.planar == PLANARCONFIG_SEPARATE ? page.samplesPerPixel : 1;
    // Row y of plane p comes after p whole planes: with height 4 and 10-byte rows, plane 1 row 2
    // starts at (1 * 4 + 2) * 10 = 60.
    auto row = [&](int plane, int y) {
        return page.data.data() + (static_cast<std::size_t>(plane) * page.height + y) * rowBytes;
    };
    if (page.tileSize) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tileSize);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tileSize);
        // Tile sides are multiples of 16, so every tile starts on a whole byte
        // of its rows; what lies beyond the page is zero.
        const std::size_t tileRowBytes = bytesPerRow(page, static_cast<int>(page.tileSize));
        // One buffer serves every tile and is zeroed before each, so whatever lies past the page's
        // right or bottom edge is written as zero.
        std::vector<std::uint8_t> tile(tileRowBytes * page.tileSize);
        const auto side = static_cast<int>(page.tileSize);
        for (int plane = 0; plane < planes; ++plane)
            for (int ty = 0; ty < page.height; ty += side)
                for (int tx = 0; tx < page.width; tx += side) {
                    std::fill(tile.begin(), tile.end(), 0);
                    // tx / side is the tile's column index, which gives its first byte within a
                    // page row.
                    const std::size_t from = tileRowBytes * static_cast<std::size_t>(tx / side);
                    // The last column of tiles can overhang the page. For example, width 40 at 8
                    // bits with side 16 gives rowBytes 40 and tileRowBytes 16; the third tile
                    // starts at 32 and copies min(16, 8) = 8 bytes.
                    const std::size_t bytes = std::min(tileRowBytes, rowBytes - from);
                    // Stops at the page's bottom edge; the tile's remaining rows stay zero.
                    for (int y = 0; y < side && ty + y < page.height; ++y)
                        std::copy_n(row(plane, ty + y) + from, bytes,
                                    tile.begin() + static_cast<std::ptrdiff_t>(y * tileRowBytes));
                    if (TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx),
                                      static_cast<std::uint32_t>(ty), 0,
                                      static_cast<std::uint16_t>(plane)) < 0)
                        return false;
                }
    } else {
        // A given rowsPerStrip is used; 0 lets libtiff choose one for this file.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     page.rowsPerStrip ? page.rowsPerStrip : TIFFDefaultStripSize(tif, 0));
        // TIFFWriteScanline takes a non-const buffer, so each row is copied out of the const page
        // data first.
        std::vector<std::uint8_t> scanline(rowBytes);
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < page.height; ++y) {
                std::copy_n(row(plane, y), rowBytes, scanline.begin());
                // Writes all rows of plane 0, then all rows of plane 1, matching the
                // separate-plane layout of `data`; 1 means success.
                if (TIFFWriteScanline(tif, scanline.data(), static_cast<std::uint32_t>(y),
                                      static_cast<std::uint16_t>(plane)) != 1)
                    return false;
            }
    }
    // Ends this page's directory so the next page starts a new one; 0 means failure.
    return TIFFWriteDirectory(tif) != 0;
}

// Little-endian, low byte first; only the low 16 bits of `v` are written.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// SHORT (type 3) values take two bytes each; any other type takes four.
void putValues(std::vector<std::uint8_t>& out, const TiffField& field,
               const std::vector<std::uint32_t>& values) {
    for (const std::uint32_t v : values)
        field.type == 3 ? put16(out, v) : put32(out, v);
}

} // namespace

std::size_t tiffRowBytes(const TiffPage& page) {
    return bytesPerRow(page, page.width);
}

bool writeTiff(const QString& path, const std::vector<TiffPage>& pages, const char* mode) {
    const std::unique_ptr<TIFF, TiffClose> tif(TIFFOpen(QFile::encodeName(path).constData(), mode));
    if (!tif)
        return false;
    // Every page is given the count, so a file of several pages numbers each one out of the same
    // total.
    const int count = static_cast<int>(pages.size());
    for (int i = 0; i < count; ++i)
        if (!writePage(tif.get(), pages[static_cast<std::size_t>(i)], i, count))
            return false;
    return true;
}

std::vector<std::uint8_t> handMadeTiff(const std::vector<TiffField>& fields,
                                       const std::uint8_t* data, std::size_t size) {
    auto valueBytes = [](const TiffField& field) {
        return field.values.size() * (field.type == 3 ? 2 : 4);
    };
    const std::size_t directory = 8;
    // Oversized value arrays start after the directory's 2-byte count, its 12-byte entries and its
    // 4-byte next offset: three fields give 8 + 2 + 36 + 4 = 50.
    const std::size_t arrays = directory + 2 + 12 * fields.size() + 4;
    // The image data follows every oversized array: one five-value LONG field (20 bytes) moves it
    // from 50 to 70.
    std::size_t dataAt = arrays;
    for (const TiffField& field : fields)
        if (valueBytes(field) > 4)
            dataAt += valueBytes(field);

    // "II" marks little-endian byte order, followed by the magic number 42.
    std::vector<std::uint8_t> out{'I', 'I', 42, 0};
    put32(out, static_cast<std::uint32_t>(directory));
    put16(out, static_cast<std::uint32_t>(fields.size()));
    std::vector<std::uint8_t> tail;
    for (const TiffField& field : fields) {
        std::vector<std::uint32_t> values = field.values;
        // StripOffsets are given relative to `data`; adding dataAt turns them into offsets from
        // the start of the file.
        if (field.tag == 273)
            for (std::uint32_t& v : values)
                v += static_cast<std::uint32_t>(dataAt);
        put16(out, field.tag);
        put16(out, field.type);
        put32(out, static_cast<std::uint32_t>(values.size()));
        // Values of four bytes or fewer sit in the entry itself, padded with zeros to four bytes.
        if (valueBytes(field) <= 4) {
            std::vector<std::uint8_t> inlined;
            putValues(inlined, field, values);
            inlined.resize(4, 0);
            out.insert(out.end(), inlined.begin(), inlined.end());
        } else {
            // Otherwise the entry holds where the array will lie: the tail is placed at `arrays`,
            // and its arrays follow field order.
            put32(out, static_cast<std::uint32_t>(arrays + tail.size()));
            putValues(tail, field, values);
        }
    }
    // A next-directory offset of 0 means the file has this one directory only.
    put32(out, 0);
    out.insert(out.end(), tail.begin(), tail.end());
    out.insert(out.end(), data, data + size);
    return out;
}

} // namespace tessaline::test
