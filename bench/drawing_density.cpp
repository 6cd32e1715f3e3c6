// How dense a drawing is, in the two figures that decide how much work a
// comparison saves on repeated rows: the share of black pixels ("ink") and
// the share of rows that differ from the row above. Reads a 1-bit TIFF (as
// Ghostscript's tiffpack writes one) with libtiff and prints both for every
// page and for all pages together.
//
//   tessaline_drawing_density FILE.tif

#include <tiffio.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct TiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.tif\n", argv[0]);
        return 2;
    }
    const std::unique_ptr<TIFF, TiffClose> tiff(TIFFOpen(argv[1], "r"));
    if (!tiff) {
        return 1;
    }
    std::uint64_t allInk = 0, allPixels = 0, allRows = 0, allChanged = 0;
    int page = 0;
    do {
        std::uint32_t width = 0, height = 0;
        std::uint16_t bits = 0, photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        if (bits != 1) {
            std::fprintf(stderr, "page %d is not 1-bit\n", page + 1);
            return 1;
        }
        const auto bytes = static_cast<std::size_t>(TIFFScanlineSize(tiff.get()));
        std::vector<std::uint8_t> row(bytes), above(bytes);
        // Padding bits past the width are left out of the count.
        const unsigned tail = width % 8;
        const std::uint8_t lastMask =
            tail == 0 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - tail));
        std::uint64_t ink = 0, changed = 0;
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff.get(), row.data(), y) < 0) {
                return 1;
            }
            for (std::size_t i = 0; i < bytes; ++i) {
                std::uint8_t value = row[i];
                if (i + 1 == bytes) {
                    value &= lastMask;
                }
                ink += static_cast<unsigned>(std::popcount(value));
            }
            if (y > 0 && std::memcmp(row.data(), above.data(), bytes) != 0) {
                ++changed;
            }
            row.swap(above);
        }
        // Set bits are black in Ghostscript's min-is-white pages.
        if (photometric == PHOTOMETRIC_MINISBLACK) {
            ink = std::uint64_t{width} * height - ink;
        }
        ++page;
        std::printf("page %d: %.2f %% ink, %.1f %% of rows differ from the row above\n", page,
                    100.0 * static_cast<double>(ink) / (double(width) * height),
                    height > 1 ? 100.0 * static_cast<double>(changed) / (height - 1) : 0.0);
        allInk += ink;
        allPixels += std::uint64_t{width} * height;
        allRows += height > 1 ? height - 1 : 0;
        allChanged += changed;
    } while (TIFFReadDirectory(tiff.get()));
    std::printf("all %d pages: %.2f %% ink, %.1f %% of rows differ from the row above\n", page,
                100.0 * static_cast<double>(allInk) / static_cast<double>(allPixels),
                allRows > 0 ? 100.0 * static_cast<double>(allChanged) / static_cast<double>(allRows)
                            : 0.0);
    return 0;
}
