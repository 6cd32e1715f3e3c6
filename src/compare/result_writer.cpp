#include "compare/result_writer.h"

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/file_util.h"
#include "common/parallel.h"
#include "compare/tiff_io.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <new>
#include <tiffio.h>

namespace tessaline::compare {

namespace {

// Uncompressed bytes per TIFF strip: large enough that per-strip overhead does
// not matter, small enough to stay in cache while it is compressed, and many
// strips to a page so that the cores share a page's compression evenly.
constexpr std::size_t kStripBytes = 128 * 1024;

[[noreturn]] void throwWriteError(const std::string& path, const std::string& reason) {
    AtomicFile::fail(path, reason);
}

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// Each thread keeps one compressor (their tables take a while to set up) and
// an output buffer of the worst-case size.
struct ThreadCompressor {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
    int level = -1;
    // Left uninitialised: compression writes what is read back.
    std::unique_ptr<std::uint8_t[]> output;
    std::size_t capacity = 0;
};

// Strips of ordinary sheets stay far below this; the output buffer of a
// larger one (a sheet of one enormous row) is not kept for the next strip.
constexpr std::size_t kKeptOutputBytes = std::size_t{16} << 20;

// One strip as a zlib stream, the form TIFF compression code 8 stores.
std::vector<std::uint8_t> compressStrip(const std::uint8_t* data, std::size_t bytes, int level) {
    thread_local ThreadCompressor local;
    if (!local.compressor || local.level != level) {
        local.compressor.reset(libdeflate_alloc_compressor(level));
        if (!local.compressor)
            throw std::bad_alloc();
        local.level = level;
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(local.compressor.get(), bytes);
    std::unique_ptr<std::uint8_t[]> once;
    std::uint8_t* output = nullptr;
    if (bound > kKeptOutputBytes) {
        once.reset(new std::uint8_t[bound]);
        output = once.get();
    } else {
        if (local.capacity < bound) {
            local.output.reset(new std::uint8_t[bound]);
            local.capacity = bound;
        }
        output = local.output.get();
    }
    // The buffer holds the worst case, so compression cannot run out of room.
    const std::size_t size =
        libdeflate_zlib_compress(local.compressor.get(), data, bytes, output, bound);
    return {output, output + size};
}

} // namespace

struct MultiPageTiffWriter::State {
    State(const std::string& target, std::size_t pages, int deflateLevel)
        : path(target), file(target), pageCount(pages), level(deflateLevel) {}

    std::string path;
    AtomicFile file;
    TiffMessages messages;
    DescriptorSink sink;
    TiffHandle tif;
    std::size_t pageCount;
    std::size_t pagesWritten = 0;
    int level;
};

MultiPageTiffWriter::MultiPageTiffWriter(const std::string& path, std::size_t pageCount,
                                         int deflateLevel) {
    try {
        m_state = std::make_unique<State>(path, pageCount, deflateLevel);
        State& s = *m_state;
        s.sink.fd = s.file.fd();
        const TiffOpenOptionsHandle options = collectingOptions(s.messages);
        s.tif = openDescriptorTiff(path, "wl", s.sink, options.get());
        if (!s.tif)
            throwWriteError(path, writeFailure(s.sink, s.messages));
    } catch (const std::bad_alloc&) {
        throwWriteError(path, "out of memory");
    }
}

MultiPageTiffWriter::~MultiPageTiffWriter() = default;

void MultiPageTiffWriter::addPage(const ComposedSheet& sheet) {
    State& s = *m_state;
    TIFF* tif = s.tif.get();
    const std::size_t page = s.pagesWritten;
    if (page == s.pageCount)
        throwWriteError(s.path,
                        "more pages than the " + std::to_string(s.pageCount) + " announced");
    if (sheet.empty())
        throwWriteError(s.path, "sheet " + std::to_string(page + 1) + " is empty");
    try {
        const std::size_t stride = sheet.stride();
        const auto height = static_cast<std::uint32_t>(sheet.height());
        const auto rowsPerStrip =
            static_cast<std::uint32_t>(std::clamp<std::size_t>(kStripBytes / stride, 1, height));
        const auto pageCount =
            static_cast<std::uint16_t>(std::min<std::size_t>(s.pageCount, 65535));

        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(sheet.width()));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER,
                     static_cast<std::uint16_t>(std::min<std::size_t>(page, 65535)), pageCount);

        // Strips are compressed on every core, then written in order: the
        // file does not depend on which thread compressed what. A strip equal
        // to the one before it compresses to the same bytes, and drawings
        // repeat most strips (where only the same vertical lines cross), so
        // only the first of each run of equal strips is compressed.
        const std::uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
        auto stripBytes = [&](std::uint32_t strip) {
            return stride * std::min(rowsPerStrip, height - strip * rowsPerStrip);
        };
        auto stripData = [&](std::uint32_t strip) {
            return sheet.row(static_cast<int>(strip * rowsPerStrip));
        };
        std::vector<std::vector<std::uint8_t>> compressed(strips);
        std::vector<std::uint8_t> repeatsPrevious(strips, 0);
        parallelFor(static_cast<int>(strips), [&](int index) {
            const auto strip = static_cast<std::uint32_t>(index);
            if (strip > 0 && stripBytes(strip) == stripBytes(strip - 1) &&
                std::memcmp(stripData(strip), stripData(strip - 1), stripBytes(strip)) == 0) {
                repeatsPrevious[strip] = 1;
                return;
            }
            compressed[strip] = compressStrip(stripData(strip), stripBytes(strip), s.level);
        });
        const std::vector<std::uint8_t>* bytes = nullptr;
        for (std::uint32_t strip = 0; strip < strips; ++strip) {
            if (!repeatsPrevious[strip])
                bytes = &compressed[strip];
            if (TIFFWriteRawStrip(tif, strip, const_cast<std::uint8_t*>(bytes->data()),
                                  static_cast<tmsize_t>(bytes->size())) < 0)
                throwWriteError(s.path, writeFailure(s.sink, s.messages));
        }
        if (!TIFFWriteDirectory(tif))
            throwWriteError(s.path, writeFailure(s.sink, s.messages));
        ++s.pagesWritten;
    } catch (const std::bad_alloc&) {
        throwWriteError(s.path, "out of memory");
    }
}

void MultiPageTiffWriter::commit() {
    State& s = *m_state;
    if (s.pagesWritten != s.pageCount)
        throwWriteError(s.path, std::to_string(s.pagesWritten) + " of " +
                                    std::to_string(s.pageCount) + " pages were written");
    // Closing flushes what is still buffered; failures surface through the sink.
    s.tif.reset();
    if (s.sink.lastError != 0)
        throwWriteError(s.path, std::strerror(s.sink.lastError));
    s.file.commit();
}

std::string perSheetPath(const std::string& path, std::size_t index) {
    char number[32];
    std::snprintf(number, sizeof number, "_%03zu", index);
    return pathWithoutExtension(path) + number + pathExtension(path);
}

void writeMultiPageTiff(const std::string& path, const std::vector<ComposedSheet>& sheets) {
    if (sheets.empty())
        throw Error("No image data to save.");
    MultiPageTiffWriter writer(path, sheets.size());
    for (const ComposedSheet& sheet : sheets)
        writer.addPage(sheet);
    writer.commit();
}

void writeSheetImage(const std::string& path, const ComposedSheet& sheet) {
    const std::string extension = pathExtension(path);
    const QByteArray format =
        QByteArray::fromStdString(extension.size() > 1 ? extension.substr(1) : std::string())
            .toLower();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        throwWriteError(path, "Unsupported image format");
    if (sheet.empty())
        throwWriteError(path, "the sheet is empty");

    const QImage image(sheet.data(), sheet.width(), sheet.height(),
                       static_cast<qsizetype>(sheet.stride()), QImage::Format_RGB888);
    // Encoded in memory first: image writers report a failing device only as
    // "Unknown error", while a plain write tells the system's reason.
    AtomicFile file(path);
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, format);
    if (!writer.write(image))
        throwWriteError(path, writer.errorString().toStdString());
    file.write(encoded.data().constData(), static_cast<std::size_t>(encoded.data().size()));
    file.commit();
}

void writeResult(const std::string& path, const std::vector<ComposedSheet>& sheets) {
    writeResult(path, sheets.size(),
                [&](std::size_t i) -> const ComposedSheet& { return sheets[i]; });
}

void writeResult(const std::string& path, std::size_t count,
                 const std::function<const ComposedSheet&(std::size_t)>& sheet) {
    if (count == 0)
        throw Error("No image data to save.");
    const std::string extension = pathExtension(path);
    if (extension == ".tif" || extension == ".tiff") {
        MultiPageTiffWriter writer(path, count);
        for (std::size_t i = 0; i < count; ++i)
            writer.addPage(sheet(i));
        writer.commit();
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        writeSheetImage(perSheetPath(path, i), sheet(i));
}

} // namespace tessaline::compare
