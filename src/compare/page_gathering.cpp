/*
 * Copies one-page RGB TIFFs, in order, into one multi-page TIFF through MultiPageTiffWriter. Each
 * file is read whole into memory and opened from there. It is checked for the writer's page shape,
 * and its resolution and name are handed over before its pixels. Pixels reach the writer through a
 * row callback that decodes strips on demand under a lock.
 */
#include "compare/page_gathering.h"

#include "common/error.h"
#include "common/file_util.h"
#include "compare/result_writer.h"
#include "compare/tiff_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

namespace tessaline::compare {

namespace {

// A result page is compressed; even an A0 sheet's is far below this.
constexpr std::size_t kMaxPageFileBytes = std::size_t{1} << 31;

[[noreturn]] void notAPage(const std::string& path, const std::string& why) {
    throw Error("Unable to gather " + path + ": " + why);
}

} // namespace

void gatherResultPages(const std::vector<std::string>& pages, const std::string& target,
                       Compression compression) {
    // The page count is fixed here; commit throws unless exactly that many pages were added.
    MultiPageTiffWriter writer(target, pages.size(), compression);
    for (const std::string& path : pages) {
        std::string bytes;
        if (readSmallFile(path, kMaxPageFileBytes, bytes) != SmallFileRead::Read)
            notAPage(path, "it cannot be read");
        TiffMessages messages;
        // Messages libtiff reports are collected here, so later errors for this file can include
        // them.
        const TiffOpenOptionsHandle options = collectingOptions(messages);
        MemorySource source{bytes.data(), static_cast<toff_t>(bytes.size()), 0};
        const TiffHandle tif = openMemoryTiff(path, source, options.get());
        if (!tif)
            throwTiffError("Unable to gather " + path, messages, "not a TIFF");
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint16_t bits = 0;
        std::uint16_t samples = 0;
        std::uint16_t planar = 0;
        std::uint32_t rowsPerStrip = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // A rowsPerStrip of zero would make the strip index below divide by zero, so such pages
        // are refused with the rest.
        if (bits != 8 || samples != 3 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif.get()) ||
            width == 0 || height == 0 || width > (1u << 20) || height > (1u << 20) ||
            rowsPerStrip == 0)
            notAPage(path, "it is not a result page");
        if (TIFFNumberOfDirectories(tif.get()) != 1)
            notAPage(path, "it holds more than one page");
        float dpi = 0;
        std::uint16_t unit = RESUNIT_NONE;
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        std::optional<double> resolution;
        // The resolution is kept only when given in inches, and only the horizontal value is
        // passed on.
        if (unit == RESUNIT_INCH && TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &dpi))
            resolution = dpi;
        char* name = nullptr;
        writer.setNextPageResolution(resolution);
        writer.setNextPageName(TIFFGetField(tif.get(), TIFFTAG_PAGENAME, &name) && name ? name
                                                                                        : "");
        // The writer asks for rows from several threads: one strip is
        // decoded at a time, the last one kept for the rows that follow.
        const std::size_t stride = 3 * static_cast<std::size_t>(width);
        // A strip never holds more rows than the page: a height of 100 with a huge rowsPerStrip
        // gives a 100-row buffer.
        const std::uint32_t stripRows = std::min(rowsPerStrip, height);
        std::vector<std::uint8_t> strip(stride * stripRows);
        std::optional<std::uint32_t> decoded;
        std::mutex reading;
        std::optional<std::string> failure;
        writer.addPage(
            static_cast<int>(width), static_cast<int>(height),
            [&](int y0, int y1, std::uint8_t* scratch) -> const std::uint8_t* {
                const std::lock_guard lock(reading);
                for (auto y = static_cast<std::uint32_t>(y0); y < static_cast<std::uint32_t>(y1);) {
                    // Rows may span several strips: with stripRows 16, rows 10 to 40 take rows 10
                    // to 15 of strip 0, all of strip 1 and rows 32 to 39 of strip 2.
                    const std::uint32_t index = y / stripRows;
                    if (decoded != index) {
                        const std::uint32_t first = index * stripRows;
                        const auto want =
                            static_cast<tmsize_t>(stride * std::min(stripRows, height - first));
                        if (TIFFReadEncodedStrip(tif.get(), index, strip.data(), want) != want) {
                            failure = "a strip cannot be decoded";
                            // Forgetting the cached index forces a fresh decode next time; the
                            // zeroed rows stand in until addPage returns and the recorded failure
                            // is thrown.
                            decoded.reset();
                            std::memset(scratch, 0, stride * static_cast<std::size_t>(y1 - y0));
                            return scratch;
                        }
                        decoded = index;
                    }
                    const std::uint32_t end =
                        std::min(static_cast<std::uint32_t>(y1), (index + 1) * stripRows);
                    std::memcpy(scratch + stride * (y - static_cast<std::uint32_t>(y0)),
                                strip.data() + stride * (y - index * stripRows),
                                stride * (end - y));
                    y = end;
                }
                return scratch;
            });
        if (failure)
            throwTiffError("Unable to gather " + path, messages, failure->c_str());
    }
    // Reached only when every page went in without error.
    writer.commit();
}

} // namespace tessaline::compare
