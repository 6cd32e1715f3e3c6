#include "compare/bilevel_tiff.h"

#include "common/memory_budget.h"
#include "compare/tiff_io.h"

#include <QFile>
#include <climits>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace tessaline::compare {

namespace {

// One page, or nothing when it is not a plain bilevel page or cannot be read.
std::optional<DrawingSheet> readPage(TIFF* tif, std::size_t earlierPages,
                                     std::size_t earlierBytes) {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, photometric = 0, orientation = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX || bits != 1 ||
        samples != 1 || orientation != ORIENTATION_TOPLEFT || TIFFIsTiled(tif) ||
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
        (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK))
        return std::nullopt;
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const std::size_t rowBytes = DrawingSheet::packedRowBytes(w);
    if (static_cast<std::size_t>(TIFFScanlineSize64(tif)) != rowBytes)
        return std::nullopt;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    if (TIFFNumberOfStrips(tif) < strips)
        return std::nullopt;

    // Counted as the gray page it stands for, so that a drawing is cut at
    // the same page whichever reader reads it.
    runMemoryBudget().admitDrawingSheet(static_cast<int>(earlierPages + 1), w, h,
                                        sheetBytes(w, h, 1), earlierPages, earlierBytes);
    GraySheet rows(static_cast<int>(rowBytes), h);
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
        const std::uint32_t y0 = strip * rowsPerStrip;
        const tmsize_t expected =
            static_cast<tmsize_t>(rowBytes) * std::min(rowsPerStrip, height - y0);
        if (TIFFReadEncodedStrip(tif, strip, rows.row(static_cast<int>(y0)), expected) != expected)
            return std::nullopt;
    }
    // libtiff hands bits over highest first whatever the fill order; only
    // min-is-black needs turning round, to make a set bit ink.
    if (photometric == PHOTOMETRIC_MINISBLACK) {
        std::uint8_t* p = rows.data();
        for (std::size_t i = 0; i < rows.byteCount(); ++i)
            p[i] = static_cast<std::uint8_t>(~p[i]);
    }
    return DrawingSheet::fromPackedRows(w, h, std::move(rows));
}

} // namespace

std::optional<std::vector<DrawingSheet>>
readBilevelTiff(const std::string& path, const PageKeeper& keep, PagesBefore before) {
    try {
        TiffMessages messages;
        const TiffOpenOptionsHandle options = collectingOptions(messages);
        QByteArray bytes;
        MemorySource source;
        struct Descriptor {
            DescriptorSink sink;
            ~Descriptor() {
                if (sink.fd >= 0)
                    ::close(sink.fd);
            }
        } file;
        TiffHandle tif;
        if (keep) {
            file.sink.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (file.sink.fd < 0)
                return std::nullopt;
            tif = openDescriptorTiff(path, "r", file.sink, options.get());
        } else {
            QFile whole(QFile::decodeName(path.c_str()));
            if (!whole.open(QIODevice::ReadOnly))
                return std::nullopt;
            bytes = whole.readAll();
            source = {bytes.constData(), static_cast<toff_t>(bytes.size()), 0};
            tif = openMemoryTiff(path, source, options.get());
        }
        if (!tif)
            return std::nullopt;
        std::vector<DrawingSheet> pages;
        std::size_t heldBytes = before.bytes;
        for (;;) {
            std::optional<DrawingSheet> page =
                readPage(tif.get(), before.count + pages.size(), heldBytes);
            if (!page)
                return std::nullopt;
            // A page kept compact counts what it holds: a drawing set of
            // hundreds of A0 sheets holds a few hundred kilobytes a sheet,
            // where their gray size would take the budget within a couple of
            // hundred.
            if (keep) {
                pages.push_back(keep(std::move(*page), pages.size()));
                heldBytes += pages.back().byteCount();
            } else {
                heldBytes += sheetBytes(page->width(), page->height(), 1);
                pages.push_back(std::move(*page));
            }
            if (TIFFLastDirectory(tif.get()))
                return pages;
            if (!TIFFReadDirectory(tif.get()))
                return std::nullopt;
        }
    } catch (const std::exception&) {
        // No memory for a page, or the budget's refusal: the general reader
        // tells the user.
        return std::nullopt;
    }
}

} // namespace tessaline::compare
