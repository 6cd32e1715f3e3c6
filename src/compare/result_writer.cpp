#include "compare/result_writer.h"

#include "compare/overlay.h"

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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <tiffio.h>
#include <unordered_map>
#include <utility>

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

// Compression's settings: ISA-L (Fast) or libdeflate at `level` (Small).
struct StripCompression {
    Compression kind = Compression::Fast;
    int level = kTiffDeflateLevel;
};

// One strip as a zlib stream by ISA-L's level 1, which compresses a
// drawing's strips some ten times faster than libdeflate's level 7, into
// streams about twice the size. ISA-L writes the whole stream at once; the
// output buffer holds what stored blocks take, the most it ever writes.
// ISA-L counts bytes in 32 bits: a strip beyond that (a sheet of one row of
// more than a billion pixels) goes to libdeflate.
std::vector<std::uint8_t> compressStripFast(const std::uint8_t* data, std::size_t bytes) {
    // Its hash tables and token buffer, set up once a thread.
    thread_local std::unique_ptr<std::uint8_t[]> levelBuffer(
        new std::uint8_t[ISAL_DEF_LVL1_DEFAULT]);
    thread_local std::unique_ptr<std::uint8_t[]> kept;
    thread_local std::size_t keptCapacity = 0;
    // Stored blocks of at most 65535 bytes take 5 bytes each; zlib's header
    // and checksum 6; ISA-L's own header room besides.
    const std::size_t bound = bytes + 5 * (bytes / 65535 + 1) + 6 + ISAL_DEF_MAX_HDR_SIZE + 64;
    if (bound > UINT32_MAX)
        return compressStrip(data, bytes, kTiffDeflateLevel);
    std::unique_ptr<std::uint8_t[]> once;
    std::uint8_t* output = nullptr;
    if (bound > kKeptOutputBytes) {
        once.reset(new std::uint8_t[bound]);
        output = once.get();
    } else {
        if (keptCapacity < bound) {
            kept.reset(new std::uint8_t[bound]);
            keptCapacity = bound;
        }
        output = kept.get();
    }
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.level = 1;
    stream.level_buf = levelBuffer.get();
    stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream.gzip_flag = IGZIP_ZLIB;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.next_in = const_cast<std::uint8_t*>(data);
    stream.avail_in = static_cast<std::uint32_t>(bytes);
    stream.next_out = output;
    stream.avail_out = static_cast<std::uint32_t>(bound);
    if (isal_deflate_stateless(&stream) != COMP_OK)
        throw std::bad_alloc();
    return {output, output + stream.total_out};
}

std::vector<std::uint8_t> compressStrip(const std::uint8_t* data, std::size_t bytes,
                                        const StripCompression& how) {
    return how.kind == Compression::Fast ? compressStripFast(data, bytes)
                                         : compressStrip(data, bytes, how.level);
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* decompressor) const {
        libdeflate_free_decompressor(decompressor);
    }
};

// Strips of at most this many bytes (every strip of a sheet narrower than
// kStripBytes / 3 pixels) are looked up among those compressed before.
constexpr std::size_t kCachedStripBytes = kStripBytes;
// Compressed bytes kept for lookups. A drawing's strips shrink a hundredfold
// or more, so this holds thousands of them.
constexpr std::size_t kCacheBytes = std::size_t{16} << 20;

// True when `compressed` is the zlib stream of exactly the `bytes` bytes at
// `data`. Decompression is a function of its input, so the stream is then
// what compressing those bytes gives.
bool isStreamOf(const std::vector<std::uint8_t>& compressed, const std::uint8_t* data,
                std::size_t bytes) {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
    thread_local std::unique_ptr<std::uint8_t[]> scratch;
    if (!decompressor) {
        decompressor.reset(libdeflate_alloc_decompressor());
        if (!decompressor)
            throw std::bad_alloc();
    }
    if (!scratch)
        scratch.reset(new std::uint8_t[kCachedStripBytes]);
    if (bytes > kCachedStripBytes)
        return false;
    std::size_t produced = 0;
    return libdeflate_zlib_decompress(decompressor.get(), compressed.data(), compressed.size(),
                                      scratch.get(), bytes, &produced) == LIBDEFLATE_SUCCESS &&
           produced == bytes && std::memcmp(scratch.get(), data, bytes) == 0;
}

using StripBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The strips compressed so far in one file, by content: drawings repeat
// strips far apart (a frame's edges, a title block, the same detail on the
// next sheet), and a strip met again need not be compressed again. The key
// is a strip's CRC-32 and length, and a strip is taken for one with its key
// only once isStreamOf shows it is the same; so, as compression (either
// compressor, at the one setting a file is written with) is a function of
// its input, the file is byte for byte the one that compressing every strip
// writes, whichever thread compressed a strip first.
class StripCache {
public:
    static std::uint64_t keyOf(const std::uint8_t* data, std::size_t bytes) {
        return std::uint64_t{libdeflate_crc32(0, data, bytes)} | std::uint64_t{bytes} << 32;
    }

    StripBytes find(std::uint64_t key) const {
        const std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_strips.find(key);
        return found == m_strips.end() ? nullptr : found->second;
    }

    // Keeps `strip` unless its key is taken or the cache is full.
    void add(std::uint64_t key, const StripBytes& strip) {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_bytes + strip->size() > kCacheBytes)
            return;
        if (m_strips.emplace(key, strip).second)
            m_bytes += strip->size();
    }

private:
    mutable std::mutex m_lock;
    std::unordered_map<std::uint64_t, StripBytes> m_strips;
    std::size_t m_bytes = 0;
};

// Rows of a page handled as one piece of work: a few strips, so that a
// piece's rows stay in a core's cache from composing to compressing.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// Room for the rows of one piece: a buffer that each thread keeps for the
// next piece, unless the piece is larger than any of an ordinary sheet (a
// sheet of one enormous row), whose buffer goes with it.
class PieceScratch {
public:
    explicit PieceScratch(std::size_t bytes) {
        thread_local std::unique_ptr<std::uint8_t[]> kept;
        thread_local std::size_t capacity = 0;
        if (bytes == 0)
            return;
        if (bytes > kKeptOutputBytes) {
            m_once.reset(new std::uint8_t[bytes]);
            m_data = m_once.get();
            return;
        }
        if (capacity < bytes) {
            kept.reset();
            capacity = 0;
            kept.reset(new std::uint8_t[bytes]);
            capacity = bytes;
        }
        m_data = kept.get();
    }
    std::uint8_t* data() const { return m_data; }

private:
    std::unique_ptr<std::uint8_t[]> m_once;
    std::uint8_t* m_data = nullptr;
};

} // namespace

struct MultiPageTiffWriter::State {
    State(const std::string& target, std::size_t pages, StripCompression compression)
        : path(target), file(target), pageCount(pages), how(compression) {}

    std::string path;
    AtomicFile file;
    TiffMessages messages;
    DescriptorSink sink;
    TiffHandle tif;
    std::size_t pageCount;
    std::size_t pagesWritten = 0;
    StripCompression how;
    StripCache cache;
    // The next page's resolution, when known, and its name, when it has one.
    std::optional<double> resolution;
    std::string pageName;
};

void MultiPageTiffWriter::setNextPageResolution(std::optional<double> dpi) {
    m_state->resolution = dpi && *dpi > 0 ? dpi : std::nullopt;
}

void MultiPageTiffWriter::setNextPageName(std::string name) {
    m_state->pageName = std::move(name);
}

MultiPageTiffWriter::MultiPageTiffWriter(const std::string& path, std::size_t pageCount,
                                         Compression compression, int smallLevel) {
    try {
        m_state =
            std::make_unique<State>(path, pageCount, StripCompression{compression, smallLevel});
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
    writePage(
        sheet.width(), sheet.height(),
        [&sheet](int y0, int, std::uint8_t*) { return sheet.row(y0); }, {}, false);
}

void MultiPageTiffWriter::addPage(int width, int height, const RowSource& rows,
                                  const RowRepeat& repeats) {
    writePage(width, height, rows, repeats, true);
}

void MultiPageTiffWriter::writePage(int width, int height, const RowSource& rows,
                                    const RowRepeat& repeats, bool needsScratch) {
    State& s = *m_state;
    TIFF* tif = s.tif.get();
    const std::size_t page = s.pagesWritten;
    if (page == s.pageCount)
        throwWriteError(s.path,
                        "more pages than the " + std::to_string(s.pageCount) + " announced");
    if (width <= 0 || height <= 0)
        throwWriteError(s.path, "sheet " + std::to_string(page + 1) + " is empty");
    try {
        const std::size_t stride = 3 * static_cast<std::size_t>(width);
        const auto rowsPerStrip = static_cast<std::uint32_t>(
            std::clamp<std::size_t>(kStripBytes / stride, 1, static_cast<std::size_t>(height)));
        const auto pageCount =
            static_cast<std::uint16_t>(std::min<std::size_t>(s.pageCount, 65535));

        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER,
                     static_cast<std::uint16_t>(std::min<std::size_t>(page, 65535)), pageCount);
        // So that the page prints to scale; without a known resolution the
        // tags stay out, as they always were.
        if (const std::optional<double> dpi = std::exchange(s.resolution, std::nullopt)) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(*dpi));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(*dpi));
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        // Only pages that were given a name carry the tag, so every other
        // file stays byte for byte as it was.
        if (const std::string name = std::exchange(s.pageName, std::string()); !name.empty())
            TIFFSetField(tif, TIFFTAG_PAGENAME, name.c_str());

        // The page goes in pieces of a few strips, shared among the cores:
        // each piece's rows are made, then its strips compressed while they
        // are still in cache; the strips are written in order at the end, so
        // the file does not depend on which thread did what. A strip equal to
        // the one before it compresses to the same bytes, and drawings repeat
        // most strips (where only the same vertical lines cross), so only the
        // first of each run of equal strips is compressed; any other strip met
        // before in the file comes from the cache.
        const auto rowCount = static_cast<std::uint32_t>(height);
        const std::uint32_t strips = (rowCount + rowsPerStrip - 1) / rowsPerStrip;
        const std::uint32_t stripsPerPiece = static_cast<std::uint32_t>(
            std::clamp<std::size_t>(kPieceBytes / (stride * rowsPerStrip), 1, strips));
        const std::uint32_t pieces = (strips + stripsPerPiece - 1) / stripsPerPiece;
        // Null: the same bytes as the strip before.
        std::vector<StripBytes> compressed(strips);
        const std::size_t stripBytes = stride * rowsPerStrip;
        parallelFor(static_cast<int>(pieces), [&](int piece) {
            const std::uint32_t first = static_cast<std::uint32_t>(piece) * stripsPerPiece;
            const std::uint32_t end = std::min(strips, first + stripsPerPiece);
            const auto rowOf = [&](std::uint32_t strip) {
                return static_cast<int>(std::min(rowCount, strip * rowsPerStrip));
            };
            // Room for the piece's strips, and one more for the strip before
            // the piece, made only when a strip must be compared with it.
            const PieceScratch scratch(needsScratch ? stripBytes * (end - first + 1) : 0);
            const auto room = [&](std::uint32_t slot) {
                return scratch.data() ? scratch.data() + stripBytes * slot : nullptr;
            };
            // Full strips that the source says repeat the strip before are
            // neither made nor compared.
            const auto repeatsSaid = [&](std::uint32_t strip) {
                return repeats && strip > 0 &&
                       rowOf(strip + 1) - rowOf(strip) == static_cast<int>(rowsPerStrip) &&
                       repeats(rowOf(strip), rowOf(strip + 1));
            };
            std::vector<std::uint8_t> said(end - first);
            for (std::uint32_t strip = first; strip < end; ++strip)
                said[strip - first] = repeatsSaid(strip);
            // The bytes of the strip before the one at hand, once known.
            const std::uint8_t* before = nullptr;
            // The rows of the run of strips that are made together.
            const std::uint8_t* run = nullptr;
            std::uint32_t runFirst = 0;
            for (std::uint32_t strip = first; strip < end; ++strip) {
                if (said[strip - first]) {
                    run = nullptr;
                    continue;
                }
                if (!run) {
                    std::uint32_t runEnd = strip + 1;
                    while (runEnd < end && !said[runEnd - first])
                        ++runEnd;
                    run = rows(rowOf(strip), rowOf(runEnd), room(strip - first));
                    runFirst = strip;
                }
                const std::uint8_t* at = run + stripBytes * (strip - runFirst);
                const std::size_t bytes =
                    stride * static_cast<std::size_t>(rowOf(strip + 1) - rowOf(strip));
                if (strip > 0 && bytes == stripBytes) {
                    if (!before)
                        before = rows(rowOf(strip - 1), rowOf(strip), room(end - first));
                    const bool same = std::memcmp(at, before, bytes) == 0;
                    before = at;
                    if (same)
                        continue;
                }
                before = at;
                if (bytes > kCachedStripBytes) {
                    compressed[strip] = std::make_shared<const std::vector<std::uint8_t>>(
                        compressStrip(at, bytes, s.how));
                    continue;
                }
                const std::uint64_t key = StripCache::keyOf(at, bytes);
                if (StripBytes known = s.cache.find(key); known && isStreamOf(*known, at, bytes)) {
                    compressed[strip] = std::move(known);
                    continue;
                }
                compressed[strip] = std::make_shared<const std::vector<std::uint8_t>>(
                    compressStrip(at, bytes, s.how));
                s.cache.add(key, compressed[strip]);
            }
        });
        const std::vector<std::uint8_t>* bytes = nullptr;
        for (std::uint32_t strip = 0; strip < strips; ++strip) {
            if (compressed[strip])
                bytes = compressed[strip].get();
            if (TIFFWriteRawStrip(tif, strip, const_cast<std::uint8_t*>(bytes->data()),
                                  static_cast<tmsize_t>(bytes->size())) < 0)
                throwWriteError(s.path, writeFailure(s.sink, s.messages));
        }
        if (!TIFFWriteDirectory(tif))
            throwWriteError(s.path, writeFailure(s.sink, s.messages));
        // The disk takes each page while the next is composed, rather than
        // the whole file at the commit.
        s.file.startWriteback();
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

void writeMultiPageTiff(const std::string& path, const std::vector<ComposedSheet>& sheets,
                        Compression compression) {
    if (sheets.empty())
        throw Error("No image data to save.");
    MultiPageTiffWriter writer(path, sheets.size(), compression);
    for (const ComposedSheet& sheet : sheets)
        writer.addPage(sheet);
    writer.commit();
}

void writeSheetImage(const std::string& path, const ComposedSheet& sheet,
                     std::optional<double> dpi) {
    const std::string extension = pathExtension(path);
    const QByteArray format =
        QByteArray::fromStdString(extension.size() > 1 ? extension.substr(1) : std::string())
            .toLower();
    if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format))
        throwWriteError(path, "Unsupported image format");
    if (sheet.empty())
        throwWriteError(path, "the sheet is empty");

    QImage image(sheet.data(), sheet.width(), sheet.height(),
                 static_cast<qsizetype>(sheet.stride()), QImage::Format_RGB888);
    if (dpi && *dpi > 0) {
        // Qt keeps the resolution in whole dots per metre.
        const int perMetre = static_cast<int>(std::lround(*dpi / 0.0254));
        image.setDotsPerMeterX(perMetre);
        image.setDotsPerMeterY(perMetre);
    }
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

bool namesMultiPageTiff(const std::string& path) {
    const std::string extension = pathExtension(path);
    return extension == ".tif" || extension == ".tiff";
}

void writeResult(const std::string& path, std::size_t count,
                 const std::function<const ComposedSheet&(std::size_t)>& sheet,
                 const std::function<std::optional<double>(std::size_t)>& resolution) {
    struct Sheets : ResultSource {
        const std::function<const ComposedSheet&(std::size_t)>& made;
        const std::function<std::optional<double>(std::size_t)>& dpi;
        Sheets(const std::function<const ComposedSheet&(std::size_t)>& m,
               const std::function<std::optional<double>(std::size_t)>& d)
            : made(m), dpi(d) {}
        ResultSheet sheet(std::size_t index) override {
            return {&made(index), nullptr, dpi ? dpi(index) : std::nullopt, {}};
        }
    } sheets(sheet, resolution);
    writeResultFile(path, count, sheets);
}

bool writeResultFile(const std::string& path, std::size_t count, ResultSource& source,
                     Compression compression) {
    if (count == 0)
        throw Error("No image data to save.");
    if (namesMultiPageTiff(path)) {
        MultiPageTiffWriter writer(path, count, compression);
        for (std::size_t i = 0; i < count; ++i) {
            const ResultSheet sheet = source.sheet(i);
            writer.setNextPageResolution(sheet.resolution);
            writer.setNextPageName(sheet.pageName);
            if (sheet.composed) {
                writer.addPage(*sheet.composed);
            } else {
                const SheetComposition& composition = *sheet.composition;
                writer.addPage(
                    composition.width(), composition.height(),
                    [&composition](int y0, int y1, std::uint8_t* rows) {
                        composition.composeRows(y0, y1, rows);
                        return rows;
                    },
                    [&composition](int y0, int y1) {
                        return composition.repeatsRowsAbove(y0, y1);
                    });
            }
            source.written(i);
        }
        if (!source.complete())
            return false;
        writer.commit();
        return true;
    }
    ComposedSheet composed;
    for (std::size_t i = 0; i < count; ++i) {
        const ResultSheet sheet = source.sheet(i);
        const ComposedSheet* whole = sheet.composed;
        if (!whole) {
            const SheetComposition& composition = *sheet.composition;
            composed = ComposedSheet(composition.width(), composition.height());
            if (!composed.empty())
                composition.composeRows(0, composed.height(), composed.row(0));
            whole = &composed;
        }
        writeSheetImage(perSheetPath(path, i), *whole, sheet.resolution);
        source.written(i);
    }
    return true;
}

} // namespace tessaline::compare
