#include "compare/drawing_reader.h"

#include "common/error.h"
#include "common/memory_budget.h"
#include "compare/packed_bits.h"
#include "compare/stated_resolution.h"
#include "compare/tiff_io.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace tessaline::compare {

namespace {

// Bounds every single allocation libtiff makes for its own buffers, so that a
// damaged file claiming a gigantic strip fails instead of exhausting memory.
// Pixel memory is not counted here: it is checked against the machine before
// it is allocated.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{2} << 30;

// Rows converted per call when Qt has to change the pixel format first, so the
// converted copy stays small however large the frame is.
constexpr int kConversionBand = 64;

// The most samples a drawing's pixel has: four inks (CMYK) and alpha. Each
// sample is decoded and then passed over, so a page claiming thousands per
// pixel costs thousands of times the work of its sheet.
constexpr std::uint16_t kMostSamplesPerPixel = 5;

// The most scans of a JPEG image. A progressive image is sent in a few
// dozen at most (ten or so usually, one per component and band of
// coefficients), and each scan is a pass over the whole image; a file that
// repeats a small scan thousands of times takes minutes to decode.
constexpr int kMostJpegScans = 100;

std::uint8_t scale16To8(std::uint16_t v) {
    return static_cast<std::uint8_t>((std::uint32_t{v} * 255 + 32767) / 65535);
}

std::size_t pixelCount(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Holds one drawing's sheets to the run's memory budget (see MemoryBudget),
// counting every page decoded so far as the drawing's, whether its caller
// keeps the sheets or composes and drops them one by one: a drawing is cut at
// the same page either way.
class SheetAdmission {
public:
    // Throws tessaline::Error when the drawing's next sheet, width x height
    // pixels, would take the drawing beyond its share of the budget or the
    // run beyond the budget, or is too large for any sheet.
    void admit(int width, int height) const {
        runMemoryBudget().admitDrawingSheet(static_cast<int>(m_count + 1), width, height,
                                            sheetBytes(width, height, 1), m_count, m_bytes);
    }
    // Counts a decoded sheet.
    void counted(const GraySheet& sheet) {
        ++m_count;
        m_bytes += sheet.byteCount();
    }

private:
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
};

// ---------------------------------------------------------------------------
// libtiff

[[noreturn]] void throwPageError(int page, const TiffMessages& messages, const char* fallback) {
    throwTiffError("Page " + std::to_string(page), messages, fallback);
}

// `name` is the file's, for libtiff's messages.
TiffHandle openTiff(const std::string& name, MemorySource& source, TiffMessages& messages) {
    const TiffOpenOptionsHandle options = collectingOptions(messages);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
    TiffHandle tif = openMemoryTiff(name, source, options.get());
    if (!tif)
        throwTiffError("Cannot read the TIFF file", messages, "not a valid TIFF file");
    return tif;
}

struct TiffPage {
    int width = 0;
    int height = 0;
    std::uint16_t bitsPerSample = 1;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t photometric = 0;
    bool hasPhotometric = false;
};

TiffPage describePage(TIFF* tif, int page, const TiffMessages& messages) {
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        throwPageError(page, messages, "invalid image size");
    TiffPage info;
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &info.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &info.samplesPerPixel);
    if (info.samplesPerPixel > kMostSamplesPerPixel)
        throw Error("Page " + std::to_string(page) + ": " + std::to_string(info.samplesPerPixel) +
                    " samples per pixel, more than the " + std::to_string(kMostSamplesPerPixel) +
                    " a drawing has (four inks and alpha)");
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &info.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &info.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &info.planar);
    info.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &info.photometric) == 1;
    return info;
}

// Pixel layouts read strip by strip straight into rows: the common output of
// scanners, plotter drivers and PDF rasterisers, at sizes where the detour
// through libtiff's RGBA image would cost seconds and four bytes a pixel.
enum class StripLayout { None, Bilevel, Gray8, Gray16, Rgb8 };

// Other orientations go the general way, which turns them upright.
StripLayout stripLayoutOf(TIFF* tif, const TiffPage& info) {
    if (TIFFIsTiled(tif) || !info.hasPhotometric || info.sampleFormat != SAMPLEFORMAT_UINT ||
        info.orientation != ORIENTATION_TOPLEFT)
        return StripLayout::None;
    if (info.photometric == PHOTOMETRIC_MINISWHITE || info.photometric == PHOTOMETRIC_MINISBLACK) {
        if (info.samplesPerPixel != 1)
            return StripLayout::None;
        switch (info.bitsPerSample) {
        case 1:
            return StripLayout::Bilevel;
        case 8:
            return StripLayout::Gray8;
        case 16:
            return StripLayout::Gray16;
        default:
            return StripLayout::None;
        }
    }
    // Samples after the third (alpha or anything else) are passed over.
    if (info.photometric == PHOTOMETRIC_RGB && info.bitsPerSample == 8 &&
        info.samplesPerPixel >= 3 && info.planar == PLANARCONFIG_CONTIG)
        return StripLayout::Rgb8;
    return StripLayout::None;
}

void readStrips(TIFF* tif, const TiffPage& info, StripLayout layout, int page,
                TiffMessages& messages, const SheetAdmission& admission, GraySheet& sheet,
                RowMap* map) {
    const int width = info.width;
    const int height = info.height;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > static_cast<std::uint32_t>(height))
        rowsPerStrip = static_cast<std::uint32_t>(height);
    const std::uint32_t strips =
        (static_cast<std::uint32_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
    if (TIFFNumberOfStrips(tif) < strips)
        throwPageError(page, messages, "fewer strips than rows");

    // 8-bit gray decodes into the sheet itself; the others through one strip.
    const std::size_t packedRow = static_cast<std::size_t>(TIFFScanlineSize64(tif));
    const std::size_t bufferBytes = layout == StripLayout::Gray8 ? 0 : packedRow * rowsPerStrip;
    ensureMemoryFor(pixelCount(width, height) + bufferBytes, width, height);
    admission.admit(width, height);
    sheet.reshape(width, height);
    std::vector<std::uint8_t> buffer(bufferBytes);

    const bool whiteIsZero = info.photometric == PHOTOMETRIC_MINISWHITE;
    // libtiff hands decoded bits over most significant first whatever the
    // file's fill order, so one table serves both.
    const BitTable bits = layout == StripLayout::Bilevel
                              ? makeBitTable(whiteIsZero ? 255 : 0, whiteIsZero ? 0 : 255, false)
                              : BitTable{};
    const std::size_t samplesPerPixel = info.samplesPerPixel;
    // Most rows of a drawing repeat the row above (only vertical lines cross
    // them). Told apart in their packed form, an eighth of their gray size,
    // such a row is a copy of the gray row above; with a map it is not
    // stored at all, so that most of the sheet's memory is never touched,
    // and those who compare rows later learn for free which rows repeat.
    // The last packed row of a strip is kept for the first row of the next.
    std::vector<std::uint8_t> rowAbove;
    if (layout == StripLayout::Bilevel) {
        rowAbove.resize(packedRow);
        if (map)
            map->assign(static_cast<std::size_t>(height), 0);
    }

    for (std::uint32_t strip = 0; strip < strips; ++strip) {
        const int y0 = static_cast<int>(strip * rowsPerStrip);
        const int rows = std::min(static_cast<int>(rowsPerStrip), height - y0);
        const tmsize_t expected = static_cast<tmsize_t>(packedRow) * rows;
        std::uint8_t* target = layout == StripLayout::Gray8 ? sheet.row(y0) : buffer.data();
        if (TIFFReadEncodedStrip(tif, strip, target, expected) != expected)
            throwPageError(page, messages, "the image data is damaged");

        for (int r = 0; r < rows; ++r) {
            // Empty for 8-bit gray, and an offset from no buffer is undefined.
            const std::uint8_t* src = buffer.empty() ? nullptr : buffer.data() + packedRow * r;
            std::uint8_t* dst = sheet.row(y0 + r);
            switch (layout) {
            case StripLayout::Bilevel: {
                const int y = y0 + r;
                const std::uint8_t* above = r > 0 ? src - packedRow : rowAbove.data();
                const bool repeats = y > 0 && std::memcmp(src, above, packedRow) == 0;
                if (map) {
                    const auto at = static_cast<std::size_t>(y);
                    (*map)[at] = y == 0 ? 0 : (*map)[at - 1] + (repeats ? 0 : 1);
                    if (!repeats)
                        expandBits(src, sheet.row((*map)[at]), width, bits);
                } else if (repeats) {
                    std::memcpy(dst, sheet.row(y - 1), static_cast<std::size_t>(width));
                } else {
                    expandBits(src, dst, width, bits);
                }
                if (r == rows - 1)
                    std::memcpy(rowAbove.data(), src, packedRow);
                break;
            }
            case StripLayout::Gray8:
                if (whiteIsZero)
                    for (int x = 0; x < width; ++x)
                        dst[x] = static_cast<std::uint8_t>(255 - dst[x]);
                break;
            case StripLayout::Gray16:
                for (int x = 0; x < width; ++x) {
                    std::uint16_t sample;
                    std::memcpy(&sample, src + 2 * static_cast<std::size_t>(x), 2);
                    const std::uint8_t v = scale16To8(sample);
                    dst[x] = whiteIsZero ? static_cast<std::uint8_t>(255 - v) : v;
                }
                break;
            case StripLayout::Rgb8:
                for (int x = 0; x < width; ++x, src += samplesPerPixel)
                    dst[x] = grayFromRgb(src[0], src[1], src[2]);
                break;
            case StripLayout::None:
                break;
            }
        }
    }
}

// Palette, tiles, odd bit depths, 16-bit colour, subsampled YCbCr, CMYK and the rest:
// libtiff turns them into upright RGBA.
void readThroughRgba(TIFF* tif, const TiffPage& info, int page, TiffMessages& messages,
                     const SheetAdmission& admission, GraySheet& sheet) {
    char reason[1024] = "";
    if (!TIFFRGBAImageOK(tif, reason)) {
        TiffMessages why;
        why.errors.push_back({"TIFFRGBAImageOK", reason});
        throwPageError(page, why, "unsupported pixel layout");
    }
    const int width = info.width;
    const int height = info.height;
    const std::size_t pixels = pixelCount(width, height);
    ensureMemoryFor(pixels * 5, width, height);
    admission.admit(width, height);
    sheet.reshape(width, height);
    std::unique_ptr<std::uint32_t[]> rgba(new std::uint32_t[pixels]);

    // libtiff multiplies unassociated alpha into the colour, which would turn
    // transparent paper into ink. Declared associated, the stored colour comes
    // through as it is, and alpha is not used beyond this point.
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1 && extraCount > 0 &&
        extraKinds[0] == EXTRASAMPLE_UNASSALPHA) {
        std::vector<std::uint16_t> kinds(extraKinds, extraKinds + extraCount);
        kinds[0] = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, extraCount, kinds.data());
    }

    if (!TIFFReadRGBAImageOriented(tif, static_cast<std::uint32_t>(width),
                                   static_cast<std::uint32_t>(height), rgba.get(),
                                   ORIENTATION_TOPLEFT, 1))
        throwPageError(page, messages, "the image data is damaged");

    for (int y = 0; y < height; ++y) {
        const std::uint32_t* src = rgba.get() + pixelCount(width, y);
        std::uint8_t* dst = sheet.row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = src[x];
            dst[x] = grayFromRgb(static_cast<int>(TIFFGetR(v)), static_cast<int>(TIFFGetG(v)),
                                 static_cast<int>(TIFFGetB(v)));
        }
    }
}

bool isTiffSignature(const char* head, std::size_t size) {
    if (size < 4)
        return false;
    return std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
           std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0;
}

// ---------------------------------------------------------------------------
// Qt

// Grays of a colour table; entries missing from a short table read as black,
// as Qt's own conversions take them.
std::array<std::uint8_t, 256> grayOfColorTable(const QImage& image) {
    std::array<std::uint8_t, 256> gray{};
    const QList<QRgb> table = image.colorTable();
    const int n = std::min<int>(256, static_cast<int>(table.size()));
    for (int i = 0; i < n; ++i)
        gray[i] = grayFromRgb(qRed(table[i]), qGreen(table[i]), qBlue(table[i]));
    return gray;
}

void grayFromRgb32Rows(const QImage& image, int y0, int rows, GraySheet& sheet, int yOut) {
    const int width = image.width();
    for (int r = 0; r < rows; ++r) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y0 + r));
        std::uint8_t* dst = sheet.row(yOut + r);
        for (int x = 0; x < width; ++x)
            dst[x] = grayFromRgb(qRed(src[x]), qGreen(src[x]), qBlue(src[x]));
    }
}

// The stored colour of every pixel, alpha or not: Format_ARGB32 holds it
// unpremultiplied, so transparent paper stays paper.
void graySheetFromImage(const QImage& image, GraySheet& sheet) {
    const int width = image.width();
    const int height = image.height();
    sheet.reshape(width, height);
    switch (image.format()) {
    case QImage::Format_Grayscale8:
        for (int y = 0; y < height; ++y)
            std::memcpy(sheet.row(y), image.constScanLine(y), static_cast<std::size_t>(width));
        break;
    case QImage::Format_Grayscale16:
        for (int y = 0; y < height; ++y) {
            const auto* src = reinterpret_cast<const std::uint16_t*>(image.constScanLine(y));
            std::uint8_t* dst = sheet.row(y);
            for (int x = 0; x < width; ++x)
                dst[x] = scale16To8(src[x]);
        }
        break;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        const auto gray = grayOfColorTable(image);
        const BitTable bits =
            makeBitTable(gray[0], gray[1], image.format() == QImage::Format_MonoLSB);
        for (int y = 0; y < height; ++y)
            expandBits(image.constScanLine(y), sheet.row(y), width, bits);
        break;
    }
    case QImage::Format_Indexed8: {
        const auto gray = grayOfColorTable(image);
        for (int y = 0; y < height; ++y) {
            const uchar* src = image.constScanLine(y);
            std::uint8_t* dst = sheet.row(y);
            for (int x = 0; x < width; ++x)
                dst[x] = gray[src[x]];
        }
        break;
    }
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        grayFromRgb32Rows(image, 0, height, sheet, 0);
        break;
    case QImage::Format_RGB888:
        for (int y = 0; y < height; ++y) {
            const uchar* src = image.constScanLine(y);
            std::uint8_t* dst = sheet.row(y);
            for (int x = 0; x < width; ++x, src += 3)
                dst[x] = grayFromRgb(src[0], src[1], src[2]);
        }
        break;
    default: {
        const QImage::Format target =
            image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        for (int y0 = 0; y0 < height; y0 += kConversionBand) {
            const int rows = std::min(kConversionBand, height - y0);
            const QImage band(image.constScanLine(y0), width, rows, image.bytesPerLine(),
                              image.format());
            const QImage converted = band.convertToFormat(target);
            if (converted.isNull())
                throw std::bad_alloc();
            grayFromRgb32Rows(converted, 0, rows, sheet, y0);
        }
        break;
    }
    }
}

// Qt's JPEG reader fills the missing part of a file that ends early with gray
// and reports success. Entropy-coded data never holds FF D9 (a data byte FF is
// followed by 00 or a restart code), so a whole image has its end marker after
// the start of its last scan.
bool jpegEndsAfterLastScan(const QByteArray& file) {
    const qsizetype lastScan = file.lastIndexOf("\xff\xda");
    return lastScan < 0 || file.indexOf("\xff\xd9", lastScan) >= 0;
}

// The scans (start-of-scan markers) of a JPEG file's image, counted up to
// `most` + 1. The walk goes from marker to marker: a segment by its stated
// length, a scan's entropy-coded data to the next byte FF followed by
// neither 00 (a data byte FF) nor a restart marker. It ends at the image's
// end marker, at the file's end, or at anything that is no marker, which
// the decoder is left to judge; so a thumbnail inside a segment is never
// counted. Each byte is looked at once.
int jpegScanCount(const QByteArray& file, int most) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
    const auto size = static_cast<std::size_t>(file.size());
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return 0;
    const auto isRestart = [](unsigned char marker) {
        return marker >= 0xD0 && marker <= 0xD7;
    };
    int scans = 0;
    std::size_t at = 2;
    while (at + 1 < size) {
        if (bytes[at] != 0xFF)
            return scans;
        const unsigned char marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9) // end of image
            return scans;
        if (marker == 0x01 || isRestart(marker)) { // no length
            at += 2;
            continue;
        }
        if (at + 3 >= size)
            return scans;
        const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length < 2)
            return scans;
        at += 2 + length;
        if (marker != 0xDA)
            continue;
        if (++scans > most)
            return scans;
        while (at + 1 < size) {
            const void* next = std::memchr(bytes + at, 0xFF, size - at - 1);
            if (!next)
                return scans;
            at = static_cast<std::size_t>(static_cast<const unsigned char*>(next) - bytes);
            if (bytes[at + 1] != 0x00 && !isRestart(bytes[at + 1]))
                break;
            at += 2;
        }
    }
    return scans;
}

// The size that Qt's icon reader decodes image `index` (from 0) of an ICO or
// CUR file at, or a larger one. Its directory states a size (0 for 256),
// which is all the reader tells before decoding, but the image's data may
// be a PNG of any size, or a bitmap whose own header the reader follows
// where the directory says 0. Nothing when the directory has no such
// entry.
QSize iconImageSize(const QByteArray& file, int index) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
    const auto size = static_cast<std::uint64_t>(file.size());
    const auto u32 = [bytes](std::uint64_t at, bool bigEndian) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t{bytes[at + static_cast<std::uint64_t>(bigEndian ? 3 - i : i)]}
                 << (8 * i);
        return v;
    };
    const auto side = [](std::int64_t v) {
        return static_cast<int>(std::min<std::int64_t>(std::abs(v), INT_MAX));
    };
    const std::uint64_t entry = 6 + 16 * static_cast<std::uint64_t>(index);
    if (index < 0 || entry + 16 > size)
        return {};
    int width = bytes[entry] ? bytes[entry] : 256;
    int height = bytes[entry + 1] ? bytes[entry + 1] : 256;
    const std::uint64_t data = u32(entry + 12, false);
    static const char kPng[] = "\x89PNG\r\n\x1a\n";
    if (data + 24 <= size && std::memcmp(bytes + data, kPng, 8) == 0) {
        width = std::max(width, side(u32(data + 16, true)));
        height = std::max(height, side(u32(data + 20, true)));
    } else if (data + 12 <= size) {
        width = std::max(width, side(static_cast<std::int32_t>(u32(data + 4, false))));
        height = std::max(height, side(static_cast<std::int32_t>(u32(data + 8, false))) / 2);
    }
    return {width, height};
}

// Whether the file begins as an ICO or CUR file does.
bool isIconFile(const QByteArray& file) {
    return file.size() >= 6 && file[0] == 0 && file[1] == 0 && (file[2] == 1 || file[2] == 2) &&
           file[3] == 0 && (file[4] != 0 || file[5] != 0);
}

// Qt's image readers refuse an image beyond their allocation limit, in
// megabytes, counting at least four bytes a pixel. Held at the memory
// budget (rounded up), a decoder that makes a larger image than it said it
// would is still stopped, and one that MemoryBudget::admitDecoding admits
// never is. The limit is one value for the whole process, and two drawings
// may be opened on two threads at once: it is set only when the budget has
// changed.
void holdQtReadersToTheBudget() {
    static std::mutex lock;
    static int set = -1;
    const std::size_t budget = runMemoryBudget().limit();
    constexpr std::size_t kMegabyte = std::size_t{1} << 20;
    const int limit = static_cast<int>(std::clamp<std::size_t>(
        budget / kMegabyte + (budget % kMegabyte != 0 ? 1 : 0), 1, INT_MAX));
    const std::lock_guard<std::mutex> hold(lock);
    if (limit != set) {
        QImageReader::setAllocationLimit(limit);
        set = limit;
    }
}

// What Qt's allocation limit counts of a width x height image in `format`.
std::size_t decodedBytes(int width, int height, QImage::Format format) {
    const int bits = format == QImage::Format_Invalid
                         ? 32
                         : std::max<int>(32, QImage::toPixelFormat(format).bitsPerPixel());
    return pixelCount(width, height) * static_cast<std::size_t>(bits / 8);
}

// Qt's BMP reader also accepts a file cut short and leaves the rows it could
// not read as they were in memory. An uncompressed bitmap's pixel rows have a
// known length (rows padded to four bytes), so a short file can be told.
// Numbers that describe no bitmap are left for the decoder to refuse.
bool bmpHoldsAllRows(const QByteArray& file) {
    if (file.size() < 34)
        return false;
    const auto u16 = [&file](int i) {
        return static_cast<std::uint32_t>(static_cast<uchar>(file[i])) |
               static_cast<std::uint32_t>(static_cast<uchar>(file[i + 1])) << 8;
    };
    const auto u32 = [&u16](int i) {
        return u16(i) | u16(i + 2) << 16;
    };
    const std::uint32_t headerSize = u32(14);
    if (headerSize < 40)
        return true; // the old core header: leave it to the decoder
    const std::uint32_t compression = u32(30);
    if (compression != 0 && compression != 3) // BI_RGB, BI_BITFIELDS
        return true;
    const std::int64_t width = static_cast<std::int32_t>(u32(18));
    const std::int64_t height =
        std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(u32(22))));
    const std::uint32_t bits = u16(28);
    if (width <= 0 || height == 0 || bits == 0 || bits > 32)
        return true;
    // At most 2^31 pixels of 32 bits: no overflow up to here.
    const auto rowBytes = static_cast<std::uint64_t>((width * bits + 31) / 32 * 4);
    const std::uint64_t pixelsAt = u32(10);
    const auto size = static_cast<std::uint64_t>(file.size());
    // rowBytes x height <= size - pixelsAt, divided so that it cannot overflow.
    return size >= pixelsAt && rowBytes <= (size - pixelsAt) / static_cast<std::uint64_t>(height);
}

// The logical screen of a GIF file (bytes 6 to 9 of its header). Qt's reader
// states each frame's own size, but paints every frame on a canvas this large,
// which a file of a few bytes may claim up to 65535 x 65535.
QSize gifScreenSize(const QByteArray& file) {
    if (file.size() < 10)
        return {};
    const auto byte = [&file](int i) {
        return static_cast<int>(static_cast<uchar>(file[i]));
    };
    return {byte(6) | byte(7) << 8, byte(8) | byte(9) << 8};
}

// One page source of a drawing file held in memory.
class PageSource {
public:
    virtual ~PageSource() = default;
    // The pages the file says it holds, at least 1.
    virtual int pageCount() = 0;
    // Decodes page `page` (from 1, in order) into `sheet`.
    // With `map`, a source that can store runs of equal rows once does so
    // and fills the map (see RowMap); the others leave it as it is.
    virtual void read(int page, GraySheet& sheet, const SheetAdmission& admission, RowMap* map) = 0;
    // After page `page` was read: whether another follows.
    virtual bool hasPageAfter(int page) = 0;
    // The first page's resolution in dots per inch, when the file states one.
    virtual std::optional<double> resolution() const { return std::nullopt; }
};

// The resolution that the current page's tags state, in dots per inch: both
// axes alike, in inches or centimetres. A page without tags, with a unit of
// none (an aspect ratio only) or with two different resolutions has none that
// millimetres could be worked out from.
std::optional<double> tiffResolution(TIFF* tif) {
    float x = 0;
    float y = 0;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y))
        return std::nullopt;
    // Inches when the tag is missing, as TIFF defines.
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double perUnit = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    const double dpi = perUnit * x;
    if (!(dpi > 0) || !std::isfinite(dpi) || x != y)
        return std::nullopt;
    return dpi;
}

class TiffSource : public PageSource {
public:
    TiffSource(const std::string& name, const QByteArray& file)
        : m_name(name), m_source{file.constData(), static_cast<toff_t>(file.size()), 0},
          m_tif(openTiff(name, m_source, m_messages)), m_resolution(tiffResolution(m_tif.get())) {}

    // Counted on a handle of its own, so that the pages are read through the
    // same walk of the directory chain whether anyone counted or not; what
    // goes wrong while counting shows when the pages are read.
    int pageCount() override {
        if (m_pages > 0)
            return m_pages;
        TiffMessages ignored;
        MemorySource source{m_source.data, m_source.size, 0};
        const TiffOpenOptionsHandle options = collectingOptions(ignored);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
        const TiffHandle tif = openMemoryTiff(m_name, source, options.get());
        const tdir_t count = tif ? TIFFNumberOfDirectories(tif.get()) : 1;
        m_pages = static_cast<int>(std::clamp<tdir_t>(count, 1, INT_MAX));
        return m_pages;
    }

    void read(int page, GraySheet& sheet, const SheetAdmission& admission, RowMap* map) override {
        TIFF* tif = m_tif.get();
        m_messages.errors.clear();
        const TiffPage info = describePage(tif, page, m_messages);
        // A size that no sheet may have is refused before anything is allocated.
        sheetBytes(info.width, info.height, 1);
        if (const StripLayout layout = stripLayoutOf(tif, info); layout != StripLayout::None)
            readStrips(tif, info, layout, page, m_messages, admission, sheet, map);
        else
            readThroughRgba(tif, info, page, m_messages, admission, sheet);
    }

    std::optional<double> resolution() const override { return m_resolution; }

    bool hasPageAfter(int page) override {
        if (TIFFLastDirectory(m_tif.get()))
            return false;
        m_messages.errors.clear();
        if (!TIFFReadDirectory(m_tif.get()))
            throwPageError(page + 1, m_messages, "the page directory is damaged");
        return true;
    }

private:
    std::string m_name;
    TiffMessages m_messages;
    MemorySource m_source;
    TiffHandle m_tif;
    std::optional<double> m_resolution;
    int m_pages = 0;
};

class QtSource : public PageSource {
public:
    explicit QtSource(const QByteArray& file) : m_file(file) {
        holdQtReadersToTheBudget();
        m_device.setData(m_file);
        m_device.open(QIODevice::ReadOnly);
        m_reader.setDevice(&m_device);
        m_reader.setDecideFormatFromContent(true);
        m_reader.setAutoTransform(false);
        if (!m_reader.canRead())
            throw Error("Unsupported image format");
        if (m_reader.format() == "jpeg" && !jpegEndsAfterLastScan(m_file))
            throw Error("The JPEG data is incomplete: the file ends before the image does");
        if (m_reader.format() == "jpeg" && jpegScanCount(m_file, kMostJpegScans) > kMostJpegScans)
            throw Error("The JPEG image is stored in more than " + std::to_string(kMostJpegScans) +
                        " scans, more than any drawing needs; each is a pass over the whole "
                        "image");
        if (m_reader.format() == "bmp" && !bmpHoldsAllRows(m_file))
            throw Error("The BMP data is incomplete: the file ends before the image does");
        m_canvas = m_reader.format() == "gif" ? gifScreenSize(m_file) : QSize();
        m_icon = isIconFile(m_file);
        // Single-image formats count 0.
        m_frames = std::max(1, m_reader.imageCount());
        // Read from the file's own fields: the reader's resolution cannot
        // tell a stated one from its default.
        m_resolution = statedResolution(m_file);
    }

    int pageCount() override { return m_frames; }

    void read(int frame, GraySheet& sheet, const SheetAdmission& admission, RowMap*) override {
        // Admitted by the size that will be decoded: an icon's directory
        // may state another.
        QSize size = m_reader.size().expandedTo(m_canvas);
        if (m_icon)
            size = size.expandedTo(iconImageSize(m_file, frame - 1));
        if (size.isValid()) {
            sheetBytes(size.width(), size.height(), 1);
            ensureMemoryFor(pixelCount(size.width(), size.height()) * 5, size.width(),
                            size.height());
            admission.admit(size.width(), size.height());
            runMemoryBudget().admitDecoding(
                size.width(), size.height(),
                decodedBytes(size.width(), size.height(), m_reader.imageFormat()));
        }
        holdQtReadersToTheBudget();
        QImage image;
        if (!m_reader.read(&image) || image.isNull()) {
            const QString why = m_reader.errorString();
            const std::string reason =
                why.isEmpty() ? std::string("Unable to read image data") : why.toStdString();
            throw Error(m_frames > 1 ? "Frame " + std::to_string(frame) + ": " + reason : reason);
        }
        // Some readers state no size, or another one, before decoding.
        if (image.size() != size)
            admission.admit(image.width(), image.height());
        graySheetFromImage(image, sheet);
        image = QImage();
        // Some formats advance on read(), others only on jumpToNextImage();
        // read, then jump regardless, serves both.
        m_reader.jumpToNextImage();
    }

    bool hasPageAfter(int frame) override { return frame < m_frames; }

    std::optional<double> resolution() const override { return m_resolution; }

private:
    QByteArray m_file;
    QBuffer m_device;
    QImageReader m_reader;
    QSize m_canvas;
    bool m_icon = false;
    int m_frames = 1;
    std::optional<double> m_resolution;
};

// ---------------------------------------------------------------------------

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void throwOpenError(const std::string& path, int error) {
    throw Error("Unable to open " + path + ": " + std::strerror(error));
}

[[noreturn]] void throwChanged(const std::string& how) {
    throw Error("The file changed while it was read: " + how);
}

// The whole file, read before anything is decoded: a file that changes
// meanwhile (another program writing it, a network share) is refused here,
// and decoding from memory cannot fault on pages of a mapped file that has
// shrunk. A compressed drawing is small beside its sheets.
QByteArray readWholeFile(int fd, const struct stat& before, const std::string& path) {
    const auto size = static_cast<std::size_t>(before.st_size);
    if (size > availableMemory()) {
        char text[96];
        std::snprintf(text, sizeof text, "Not enough memory to hold the file (%.0f MB)",
                      static_cast<double>(size) / 1e6);
        throw Error(text);
    }
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error("Unable to read " + path + ": " + std::strerror(errno));
        if (n == 0)
            throwChanged("it ended after " + std::to_string(done) + " of its " +
                         std::to_string(size) + " bytes");
        done += static_cast<std::size_t>(n);
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0)
        throw Error("Unable to read " + path + ": " + std::strerror(errno));
    if (after.st_size != before.st_size)
        throwChanged("its size went from " + std::to_string(before.st_size) + " to " +
                     std::to_string(after.st_size) + " bytes");
    if (after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        throwChanged("it was written to meanwhile");
    return bytes;
}

std::unique_ptr<PageSource> sourceFor(const std::string& name, const QByteArray& bytes) {
    if (bytes.isEmpty())
        throw Error("The file is empty");
    if (isTiffSignature(bytes.constData(), static_cast<std::size_t>(bytes.size())))
        return std::make_unique<TiffSource>(name, bytes);
    return std::make_unique<QtSource>(bytes);
}

} // namespace

QByteArray readDrawingFile(const std::string& path) {
    try {
        // Non-blocking, so that a named pipe given by mistake is refused below
        // instead of waiting for a writer.
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0)
            throwOpenError(path, errno);
        struct stat info {};
        if (::fstat(file.get(), &info) != 0)
            throwOpenError(path, errno);
        if (S_ISDIR(info.st_mode))
            throwOpenError(path, EISDIR);
        if (!S_ISREG(info.st_mode))
            throw Error("Unable to open " + path + ": not a regular file");
        if (info.st_size == 0)
            throw Error("The file is empty");
        return readWholeFile(file.get(), info, path);
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory while reading " + path);
    }
}

struct DrawingPages::State {
    // The file's bytes, which the decoders read in place.
    QByteArray bytes;
    // What "Out of memory while reading" names.
    std::string what;
    std::unique_ptr<PageSource> source;
    SheetAdmission admission;
    int read = 0;
    // Pages read from the files before this one (continueWith).
    int readBefore = 0;
    bool more = true;
};

DrawingPages::DrawingPages(QByteArray bytes, const std::string& name)
    : m_state(std::make_unique<State>()) {
    m_state->bytes = std::move(bytes);
    m_state->what = name.empty() ? "the image" : name;
    try {
        m_state->source = sourceFor(name.empty() ? "memory" : name, m_state->bytes);
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory while reading " + m_state->what);
    }
}

DrawingPages DrawingPages::open(const std::string& path) {
    return DrawingPages(readDrawingFile(path), path);
}

DrawingPages::DrawingPages(DrawingPages&&) noexcept = default;
DrawingPages& DrawingPages::operator=(DrawingPages&&) noexcept = default;
DrawingPages::~DrawingPages() = default;

int DrawingPages::pageCount() {
    try {
        return m_state->source->pageCount();
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory while reading " + m_state->what);
    }
}

std::optional<double> DrawingPages::resolution() const {
    return m_state->source->resolution();
}

int DrawingPages::pagesRead() const {
    return m_state->read;
}

bool DrawingPages::next(GraySheet& sheet, RowMap* map) {
    State& s = *m_state;
    if (!s.more)
        return false;
    try {
        // No page follows a failure.
        s.more = false;
        const int inFile = s.read - s.readBefore;
        if (inFile > 0 && !s.source->hasPageAfter(inFile))
            return false;
        if (map)
            map->clear();
        s.source->read(inFile + 1, sheet, s.admission, map);
        s.admission.counted(sheet);
        ++s.read;
        s.more = true;
        return true;
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory while reading " + s.what);
    }
}

void DrawingPages::continueWith(QByteArray bytes, const std::string& name) {
    State& s = *m_state;
    s.source.reset();
    s.bytes = std::move(bytes);
    s.what = name.empty() ? "the image" : name;
    s.readBefore = s.read;
    // Nothing follows a file that cannot be recognised.
    s.more = false;
    try {
        s.source = sourceFor(name.empty() ? "memory" : name, s.bytes);
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory while reading " + s.what);
    }
    s.more = true;
}

namespace {

void readAll(DrawingPages pages, std::vector<GraySheet>& sheets, std::optional<double>* dpi) {
    if (dpi)
        *dpi = pages.resolution();
    for (;;) {
        GraySheet sheet;
        if (!pages.next(sheet))
            return;
        sheets.push_back(std::move(sheet));
    }
}

} // namespace

void readRasterDrawing(const std::string& path, std::vector<GraySheet>& sheets,
                       std::optional<double>* dpi) {
    try {
        readAll(DrawingPages::open(path), sheets, dpi);
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory while reading " + path);
    }
}

void readRasterDrawing(const QByteArray& bytes, std::vector<GraySheet>& sheets) {
    try {
        readAll(DrawingPages(bytes, {}), sheets, nullptr);
    } catch (const std::bad_alloc&) {
        throw Error("Out of memory while reading the image");
    }
}

} // namespace tessaline::compare
