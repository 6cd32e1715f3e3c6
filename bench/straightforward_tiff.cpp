/*
 * Writes sheets as a multi-page RGB TIFF using libtiff's Deflate. Each sheet gets its tags, then
 * its rows are copied strip by strip into a scratch buffer, encoded, and closed as one directory.
 * A failure stops further pages. The file is flushed and synced to disk before success is
 * reported, and closed on every path once opened.
 */
#include "straightforward_tiff.h"

#include <algorithm>
#include <cstring>
#include <tiffio.h>
#include <unistd.h>

namespace tessaline::bench {

bool writeTiffWithLibtiff(const std::string& path,
                          const std::vector<compare::ComposedSheet>& sheets, int quality) {
    // The "l" in the mode makes libtiff write little-endian byte order.
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif)
        return false;
    bool ok = true;
    std::vector<std::uint8_t> strip;
    for (std::size_t i = 0; ok && i < sheets.size(); ++i) {
        const compare::ComposedSheet& sheet = sheets[i];
        const std::size_t stride = sheet.stride();
        const auto height = static_cast<std::uint32_t>(sheet.height());
        // A stride of 30000 bytes gives 131072 / 30000 = 4 rows per strip; the result is clamped
        // to at least one row and at most the height.
        const auto rowsPerStrip =
            static_cast<std::uint32_t>(std::clamp<std::size_t>(128 * 1024 / stride, 1, height));
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(sheet.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, quality);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        // The page number is the zero-based index, paired with the total count.
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(i),
                     static_cast<std::uint16_t>(sheets.size()));
        // The encoder may work in its input buffer, and sheets are const.
        strip.resize(stride * rowsPerStrip);
        const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
        for (std::uint32_t s = 0; ok && s < strips; ++s) {
            // The last strip may be shorter; a height of 10 with 4 rows per strip gives 3 strips,
            // the last holding 2 rows.
            const std::uint32_t rows = std::min(rowsPerStrip, height - s * rowsPerStrip);
            std::memcpy(strip.data(), sheet.row(static_cast<int>(s * rowsPerStrip)), stride * rows);
            ok = TIFFWriteEncodedStrip(tif, s, strip.data(),
                                       static_cast<tmsize_t>(stride * rows)) >= 0;
        }
        // Ending the directory here makes the next sheet's tags start a new page.
        ok = ok && TIFFWriteDirectory(tif);
    }
    // Durable before it counts as written, as the result writer's files are.
    ok = ok && TIFFFlush(tif) && ::fdatasync(TIFFFileno(tif)) == 0;
    // Closed whether or not writing succeeded, releasing the handle either way.
    TIFFClose(tif);
    return ok;
}

} // namespace tessaline::bench
