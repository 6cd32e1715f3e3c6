#pragma once

// TIFF files for tests and fuzz seeds: written through libtiff as scanners,
// plotter drivers and PDF rasterisers write them, or put together byte by
// byte where libtiff would refuse (sizes a file does not hold, fields left
// out, a file cut short).

#include <QString>

#include <cstddef>
#include <cstdint>
#include <tiffio.h>
#include <vector>

namespace tessaline::test {

struct TiffPage {
    int width = 0;
    int height = 0;
    std::uint16_t bitsPerSample = 8;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    // 0: libtiff's default.
    std::uint32_t rowsPerStrip = 0;
    // Square tiles of this side (a multiple of 16) instead of strips.
    std::uint32_t tileSize = 0;
    std::vector<std::uint16_t> extraSamples;
    // Red entries, then green, then blue.
    std::vector<std::uint16_t> colormap;
    // Written as the resolution in both directions when above 0, in
    // `resolutionUnit`s (the name says inches, the usual unit); the vertical
    // one is `yResolution` instead when that is above 0.
    double dotsPerInch = 0;
    double yResolution = 0;
    std::uint16_t resolutionUnit = RESUNIT_INCH;
    // Packed rows of interleaved samples (16-bit samples in native order); for
    // separate planes, every row of plane 0 first, then plane 1...
    std::vector<std::uint8_t> data;
};

// Bytes in one row of one plane of `page`'s data.
std::size_t tiffRowBytes(const TiffPage& page);

// Writes `pages` into one file through libtiff; `mode` is TIFFOpen's ("w",
// "wb" for big-endian, "w8" for BigTIFF...). The pages of a file of several
// are marked as pages and numbered. False when libtiff refuses any of it.
bool writeTiff(const QString& path, const std::vector<TiffPage>& pages, const char* mode = "w");

// One directory entry of a hand-made file: SHORT (3) or LONG (4) values.
struct TiffField {
    std::uint16_t tag;
    std::uint16_t type;
    std::vector<std::uint32_t> values;
};

// A little-endian TIFF of one directory, made byte by byte: the header, the
// directory of `fields` (in ascending tag order), the values that do not fit
// in their entries, then `size` bytes of `data`, last, so that cutting the
// file cuts the image data. StripOffsets (273) are given from the start of
// `data`.
std::vector<std::uint8_t> handMadeTiff(const std::vector<TiffField>& fields,
                                       const std::uint8_t* data, std::size_t size);

} // namespace tessaline::test
