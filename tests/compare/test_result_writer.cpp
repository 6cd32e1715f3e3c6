/*
 * Checks how comparison sheets are saved: as one multi-page Deflate TIFF, or as one numbered image
 * file per sheet, picked by the exact extension of the target path. Synthetic sheets (patterns,
 * noise, repeated rows) are written through writeResult, writeMultiPageTiff, writeSheetImage and
 * MultiPageTiffWriter. The output is read back with libtiff or Qt and compared byte for byte and
 * pixel for pixel, including against the bench's plain libtiff encoder. Failure tests block the
 * write with a missing folder, a folder in the way, a read-only folder or a lowered file-size
 * limit, then check the error message, that the previous file is unchanged and that no temporary
 * file is left.
 */
#include "bench/straightforward_tiff.h"
#include "common/error.h"
#include "compare/result_writer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using tessaline::Error;
using tessaline::compare::ComposedSheet;
using tessaline::compare::Compression;
using tessaline::compare::MultiPageTiffWriter;
using tessaline::compare::perSheetPath;
using tessaline::compare::writeMultiPageTiff;
using tessaline::compare::writeResult;
using tessaline::compare::writeSheetImage;

namespace {

// Fills each byte with x*7 + y*13 + c*50 + seed, truncated to 8 bits, so neighbouring pixels and
// channels differ, and sheets built with different seeds hold different bytes.
ComposedSheet patternSheet(int width, int height, int seed) {
    ComposedSheet sheet(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sheet.row(y)[3 * x + c] = static_cast<std::uint8_t>(x * 7 + y * 13 + c * 50 + seed);
    return sheet;
}

// Noise does not compress, so its files are as large as its pixels.
ComposedSheet noiseSheet(int width, int height) {
    ComposedSheet sheet(width, height);
    std::mt19937 random(7);
    // A fixed seed of 7 gives every run the same noise, so files written in different runs or by
    // different writers can be compared byte for byte.
    for (std::size_t i = 0; i < sheet.byteCount(); ++i)
        sheet.data()[i] = static_cast<std::uint8_t>(random());
    return sheet;
}

// Every row the same but for a band in the middle: runs of equal strips, and
// a last, shorter strip whose rows equal those before it.
ComposedSheet repeatingSheet(int width, int height) {
    ComposedSheet sheet(width, height);
    // Outside the band, channel c is 0 where x % 5 == c and 255 elsewhere, the same in every row.
    // For a height of 700 the band is rows 233 to 243, whose bytes change with y.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sheet.row(y)[3 * x + c] =
                    static_cast<std::uint8_t>(y >= height / 3 && y < height / 3 + 11 ? x + c + y
                                              : x % 5 == c                           ? 0
                                                                                     : 255);
    return sheet;
}

std::vector<ComposedSheet> sheetsOf(std::initializer_list<std::pair<int, int>> sizes) {
    std::vector<ComposedSheet> sheets;
    // Seeds grow by 31 per sheet (31, 62, 93, ...), so two sheets of the same size still get
    // different pixels.
    int seed = 0;
    for (const auto& [width, height] : sizes)
        sheets.push_back(patternSheet(width, height, seed += 31));
    return sheets;
}

QStringList filesIn(const QTemporaryDir& dir) {
    // Hidden entries and folders are listed too, so a temporary file or folder left behind by a
    // failed write makes the comparison fail.
    return QDir(dir.path())
        .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Only tessaline::Error is caught and its message returned; other exceptions propagate to the
// test. A call that throws nothing records a failure and yields an empty string.
std::string messageOf(const std::function<void()>& write) {
    try {
        write();
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // rfind starting at position 0 can only match at the very start, so this is a prefix test that
    // never scans the whole text.
    return text.rfind(prefix, 0) == 0;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    // An unreadable or missing file reads as empty bytes, which then fails the comparison with the
    // expected contents.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // ASSERT in a void helper returns only from the helper. The calling test goes on, and its
    // later checks fail on the wrong contents.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

bool samePixels(const QImage& image, const ComposedSheet& sheet) {
    // Qt may decode into another pixel format, so the image is converted to packed 8-bit RGB first
    // to match the sheet's byte layout before rows are compared with memcmp.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.width() != sheet.width() || rgb.height() != sheet.height())
        return false;
    for (int y = 0; y < sheet.height(); ++y)
        if (std::memcmp(rgb.constScanLine(y), sheet.row(y), sheet.stride()) != 0)
            return false;
    return true;
}

// "II*\0" is the little-endian TIFF magic. Compression tag 8 is Adobe Deflate. Each strip must be
// at most 256 KiB, and at least 64 KiB unless one strip holds the whole page.
TEST(ResultWriterTiff, WritesOneLittleEndianDeflateRgbPagePerSheet) {
    // The first sheet needs several strips, the last of them shorter.
    const std::vector<ComposedSheet> sheets = sheetsOf({{700, 300}, {5, 3}, {1, 1}});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("cmp.tif");
    writeResult(path.toStdString(), sheets);

    // Only the target must exist afterwards, so no temporary file may remain next to it.
    EXPECT_EQ(filesIn(dir), QStringList{"cmp.tif"});
    EXPECT_EQ(fileBytes(path).left(4), QByteArray("II*\0", 4));

    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(tif), sheets.size());
    for (std::size_t page = 0; page < sheets.size(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        ASSERT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(page)));
        const ComposedSheet& sheet = sheets[page];
        std::uint32_t width = 0, height = 0, rowsPerStrip = 0, subfile = 0;
        std::uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, compression = 0;
        std::uint16_t pageNumber = 0, pageCount = 0;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile));
        // TIFFTAG_PAGENUMBER takes two out-pointers: the zero-based page index and the total page
        // count, both checked below.
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &pageNumber, &pageCount));
        EXPECT_EQ(width, static_cast<std::uint32_t>(sheet.width()));
        EXPECT_EQ(height, static_cast<std::uint32_t>(sheet.height()));
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(samples, 3);
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(compression, 8);
        EXPECT_EQ(subfile, static_cast<std::uint32_t>(FILETYPE_PAGE));
        EXPECT_EQ(pageNumber, page);
        EXPECT_EQ(pageCount, sheets.size());
        // Worked bound for page 0: rowsPerStrip * 2100 must lie between 65536 and 262144 bytes.
        const std::size_t stripBytes = rowsPerStrip * sheet.stride();
        EXPECT_LE(stripBytes, 256u * 1024);
        EXPECT_TRUE(rowsPerStrip >= height || stripBytes >= 64u * 1024) << rowsPerStrip;
        if (page == 0) {
            EXPECT_GT(TIFFNumberOfStrips(tif), 2u);
        }

        std::vector<std::uint8_t> row(sheet.stride());
        for (int y = 0; y < sheet.height(); ++y) {
            // Reading row by row sends each strip through libtiff's own Deflate decoder, so every
            // compressed strip is checked, not only the tags.
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 1);
            ASSERT_EQ(std::memcmp(row.data(), sheet.row(y), sheet.stride()), 0) << "row " << y;
        }
    }
    TIFFClose(tif);
}

// Every pixel of every page, read back through libtiff's own decoder.
void expectPagesHoldTheSheets(const QString& path, const std::vector<ComposedSheet>& sheets) {
    // Used by several tests to verify the pixels of writers whose bytes are not compared with a
    // reference file.
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFNumberOfDirectories(tif), sheets.size());
    for (std::size_t page = 0; page < sheets.size(); ++page) {
        ASSERT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(page)));
        std::vector<std::uint8_t> row(sheets[page].stride());
        for (int y = 0; y < sheets[page].height(); ++y) {
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 1);
            ASSERT_EQ(std::memcmp(row.data(), sheets[page].row(y), row.size()), 0)
                << "page " << page << ", row " << y;
        }
    }
    TIFFClose(tif);
}

// The page-by-page writer must produce a file byte-identical to writing all sheets at once, at
// both compression levels.
TEST(ResultWriterTiff, PageByPageWritesTheSameFileAsAllAtOnceAndReadsBack) {
    // Pages of many strips, compressed on several threads, of different sizes
    // and content, repeated strips among them.
    std::vector<ComposedSheet> sheets;
    sheets.push_back(noiseSheet(1500, 700));
    sheets.push_back(repeatingSheet(1000, 700));
    sheets.push_back(patternSheet(2001, 997, 5));
    sheets.push_back(patternSheet(1, 1, 9));
    QTemporaryDir dir;
    for (const Compression compression : {Compression::Fast, Compression::Small}) {
        SCOPED_TRACE(tessaline::compare::compressionWord(compression));
        const QString whole = dir.filePath("whole.tif"), paged = dir.filePath("paged.tif");
        writeMultiPageTiff(whole.toStdString(), sheets, compression);
        {
            // Scoped so the writer is destroyed before its file is read. commit() has to run
            // before the scope ends: the failure test below shows that an uncommitted writer
            // leaves the target untouched.
            MultiPageTiffWriter writer(paged.toStdString(), sheets.size(), compression);
            for (const ComposedSheet& sheet : sheets)
                writer.addPage(sheet);
            writer.commit();
        }
        EXPECT_EQ(fileBytes(paged), fileBytes(whole));
        expectPagesHoldTheSheets(paged, sheets);
        // A page is many strips, the pieces that the cores compress, each a
        // Deflate strip as every reader takes it.
        TIFF* tif = TIFFOpen(paged.toLocal8Bit().constData(), "r");
        ASSERT_NE(tif, nullptr);
        // Strip count and compression are read from the first directory only, the noise page.
        EXPECT_GT(TIFFNumberOfStrips(tif), 8u);
        std::uint16_t code = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &code));
        EXPECT_EQ(code, COMPRESSION_ADOBE_DEFLATE);
        TIFFClose(tif);
    }
}

TEST(ResultWriterTiff, DrawingPagesComeOutAsLibtiffsOwnEncoderWritesThem) {
    // Small's level is the one libtiff's encoder uses by default, and
    // compressing strips in parallel, each run of equal strips once, changes
    // no byte of the file. (Strips that do not shrink, such as noise, libtiff
    // hands to zlib instead: those differ in their bytes only.) Fast writes
    // other bytes, larger, for the same pixels.
    std::vector<ComposedSheet> sheets;
    sheets.push_back(repeatingSheet(1000, 700));
    sheets.push_back(patternSheet(2001, 997, 5));
    QTemporaryDir dir;
    const QString small = dir.filePath("small.tif"), fast = dir.filePath("fast.tif"),
                  encoded = dir.filePath("libtiff.tif");
    // Compared with the bench's plain libtiff writer: Small must match it exactly, while the file
    // written without a level must differ from it yet still decode to the same pixels.
    writeMultiPageTiff(small.toStdString(), sheets, Compression::Small);
    writeMultiPageTiff(fast.toStdString(), sheets);
    ASSERT_TRUE(tessaline::bench::writeTiffWithLibtiff(encoded.toStdString(), sheets));
    EXPECT_EQ(fileBytes(small), fileBytes(encoded));
    EXPECT_NE(fileBytes(fast), fileBytes(encoded));
    expectPagesHoldTheSheets(fast, sheets);
}

// CRC-32 bit by bit, as zlib defines it.
std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) {
    // The register starts all ones, each byte is shifted in least significant bit first, and the
    // result is inverted, so it agrees with zlib's crc32 on the same bytes.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Flips bits that spell the CRC-32 polynomial, from bit `at` on (bits taken
// least significant first, as the CRC takes them): the bytes change and
// their CRC-32 does not.
void flipPolynomialBits(std::uint8_t* data, std::size_t at) {
    // The offsets 0 to 32 give the 33 bits of the degree-32 generator. XOR-ing the generator,
    // shifted anywhere, into a message of fixed length leaves its CRC remainder unchanged, because
    // CRC is linear.
    for (const int offset : {0, 6, 9, 10, 16, 20, 21, 22, 24, 25, 27, 28, 30, 31, 32}) {
        const std::size_t bit = at + static_cast<std::size_t>(offset);
        data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
}

TEST(ResultWriterTiff, StripsMetAgainAnywhereInTheFileAreTheBytesCompressingThemGives) {
    // 1000 pixels wide: 43 rows to a strip. Each strip is one of a few
    // patterns, repeated far apart on a page and on later pages; two of them
    // differ in a few bits but share their CRC-32, and a page of another
    // width has strips of other lengths.
    constexpr int kWidth = 1000, kStripRows = 43;
    const auto pattern = [](int id, int x, int y) {
        // A strip id selects the period 11 + id of a dotted pattern whose dots have value 40 * id.
        // Within a strip, y counts from the strip's first row, so equal ids give byte-identical
        // strips wherever they occur.
        return static_cast<std::uint8_t>((x + 7 * y) % (11 + id) == 0 ? 40 * id : 255);
    };
    const auto page = [&](int width, const std::vector<int>& strips, int lastRows) {
        // Every strip but the last is 43 rows, so a page listing n strips is 43*(n-1) + lastRows
        // high. For example, 6 strips with a last strip of 10 rows give 225 rows.
        const int height = kStripRows * static_cast<int>(strips.size() - 1) + lastRows;
        ComposedSheet sheet(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 3 * width; ++x)
                sheet.row(y)[x] = pattern(strips[static_cast<std::size_t>(y / kStripRows)] % 10, x,
                                          y % kStripRows);
        const std::size_t stripBytes = sheet.stride() * kStripRows;
        for (std::size_t strip = 0; strip < strips.size(); ++strip)
            if (strips[strip] >= 10)
                flipPolynomialBits(sheet.data() + strip * stripBytes, 8 * 5000 + 3);
        return sheet;
    };
    std::vector<ComposedSheet> sheets;
    sheets.push_back(page(kWidth, {1, 2, 1, 3, 5, 2, 15, 1, 4, 4, 2, 3}, kStripRows));
    sheets.push_back(page(kWidth, {4, 15, 3, 5, 1, 2}, 10));
    sheets.push_back(page(640, {1, 2, 1, 3}, 17));
    sheets.push_back(page(kWidth, {15, 2, 2, 2, 5, 1, 1, 1, 1, 3, 3}, kStripRows));
    const std::size_t stripBytes = sheets[0].stride() * kStripRows;
    // In page 0, strip 4 is id 5 and strip 6 is id 15. These two asserts confirm the collision
    // really holds: the bytes differ and the CRC-32 is equal.
    ASSERT_NE(std::memcmp(sheets[0].row(4 * kStripRows), sheets[0].row(6 * kStripRows), stripBytes),
              0);
    ASSERT_EQ(crc32Of(sheets[0].row(4 * kStripRows), stripBytes),
              crc32Of(sheets[0].row(6 * kStripRows), stripBytes));

    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.tif"), rows = dir.filePath("rows.tif"),
                  told = dir.filePath("told.tif"), encoded = dir.filePath("libtiff.tif"),
                  fast = dir.filePath("fast.tif");
    writeMultiPageTiff(whole.toStdString(), sheets, Compression::Small);
    {
        // Rows handed out piece by piece into the writer's own buffers.
        MultiPageTiffWriter writer(rows.toStdString(), sheets.size(), Compression::Small);
        for (const ComposedSheet& sheet : sheets)
            writer.addPage(sheet.width(), sheet.height(),
                           [&sheet](int y0, int y1, std::uint8_t* scratch) {
                               std::memcpy(scratch, sheet.row(y0),
                                           sheet.stride() * static_cast<std::size_t>(y1 - y0));
                               return scratch;
                           });
        writer.commit();
    }
    {
        // The same, told which strips repeat the one above, as a composition
        // tells; those are never asked for.
        MultiPageTiffWriter writer(told.toStdString(), sheets.size(), Compression::Small);
        for (const ComposedSheet& sheet : sheets)
            writer.addPage(
                sheet.width(), sheet.height(),
                [&sheet](int y0, int y1, std::uint8_t* scratch) {
                    std::memcpy(scratch, sheet.row(y0),
                                sheet.stride() * static_cast<std::size_t>(y1 - y0));
                    return scratch;
                },
                [&sheet](int y0, int y1) {
                    // Compares rows [y0, y1) with the block of the same height directly above,
                    // [2*y0 - y1, y0). For example, y0 = 43 and y1 = 86 compare against rows 0 to
                    // 43. A true answer marks the strip as repeating the one above.
                    return std::memcmp(sheet.row(y0), sheet.row(2 * y0 - y1),
                                       sheet.stride() * static_cast<std::size_t>(y1 - y0)) == 0;
                });
        writer.commit();
    }
    ASSERT_TRUE(tessaline::bench::writeTiffWithLibtiff(encoded.toStdString(), sheets));
    // All three writing paths must match libtiff's own output exactly, so a strip whose bytes were
    // reused from elsewhere must be the very bytes compressing it gives.
    EXPECT_EQ(fileBytes(whole), fileBytes(encoded));
    EXPECT_EQ(fileBytes(rows), fileBytes(encoded));
    EXPECT_EQ(fileBytes(told), fileBytes(encoded));
    // Fast's strips met again are Fast's too: a strip taken from the cache
    // for another with its CRC-32 would show in the pixels.
    writeMultiPageTiff(fast.toStdString(), sheets);
    expectPagesHoldTheSheets(fast, sheets);
}

TEST(ResultWriterFailure, AnUnfinishedPageByPageFileNeverReplacesTheTarget) {
    const std::vector<ComposedSheet> sheets = sheetsOf({{40, 30}, {20, 10}});
    QTemporaryDir dir;
    const QString target = dir.filePath("cmp.tif");
    // The target already exists with known contents, so any partial write that replaced it would
    // show.
    writeBytes(target, "previous result");
    {
        // Abandoned halfway, as when composing the next sheet fails.
        MultiPageTiffWriter writer(target.toStdString(), sheets.size());
        writer.addPage(sheets[0]);
    }
    EXPECT_EQ(fileBytes(target), QByteArray("previous result"));
    EXPECT_EQ(filesIn(dir), QStringList{"cmp.tif"});

    MultiPageTiffWriter writer(target.toStdString(), sheets.size());
    writer.addPage(sheets[0]);
    // The error states how many pages were written out of how many were announced, and the target
    // still holds the old bytes.
    EXPECT_EQ(messageOf([&] { writer.commit(); }),
              "Unable to write " + target.toStdString() + ": 1 of 2 pages were written");
    EXPECT_EQ(fileBytes(target), QByteArray("previous result"));

    // The page count is in every page, so no page may come beyond it.
    MultiPageTiffWriter single(target.toStdString(), 1);
    single.addPage(sheets[0]);
    EXPECT_EQ(messageOf([&] { single.addPage(sheets[1]); }),
              "Unable to write " + target.toStdString() + ": more pages than the 1 announced");
}

TEST(ResultWriterNaming, NumbersSheetsWithAtLeastThreeDigitsBeforeTheExtension) {
    struct Case {
        std::string path;
        std::size_t index;
        std::string expected;
    };
    // The index is zero-padded to three digits and grows past three as needed. It goes before the
    // last extension of the file name only: dots in folder names are ignored, and a name that
    // starts with a dot counts as having no extension.
    const std::vector<Case> cases = {
        {"cmp.png", 0, "cmp_000.png"},
        {"cmp.png", 2, "cmp_002.png"},
        {"cmp.png", 999, "cmp_999.png"},
        {"cmp.png", 1000, "cmp_1000.png"},
        {"/out/v1.2/cmp.TIF", 1, "/out/v1.2/cmp_001.TIF"},
        {"a.b.jpg", 0, "a.b_000.jpg"},
        {"/out/v1.2/cmp", 3, "/out/v1.2/cmp_003"},
        {"dir/.hidden", 0, "dir/.hidden_000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " #" + std::to_string(c.index));
        EXPECT_EQ(perSheetPath(c.path, c.index), c.expected);
    }
}

TEST(ResultWriterFiles, ChoosesOneTiffOrAFilePerSheetByTheExactExtension) {
    struct Case {
        std::string name;
        int sheets;
        QStringList files;
        QByteArray format;
        bool lossless;
    };
    // Only lower-case .tif and .tiff make one multi-page file. Upper-case TIFF extensions and
    // other formats get numbered per-sheet files, even when there is only one sheet. JPEG is
    // lossy, so only its size is checked.
    const std::vector<Case> cases = {
        {"cmp.tif", 2, {"cmp.tif"}, "tiff", true},
        {"cmp.tiff", 2, {"cmp.tiff"}, "tiff", true},
        {"cmp.TIF", 2, {"cmp_000.TIF", "cmp_001.TIF"}, "tiff", true},
        {"cmp.TIFF", 2, {"cmp_000.TIFF", "cmp_001.TIFF"}, "tiff", true},
        {"cmp.png", 2, {"cmp_000.png", "cmp_001.png"}, "png", true},
        {"cmp.Png", 2, {"cmp_000.Png", "cmp_001.Png"}, "png", true},
        {"cmp.bmp", 2, {"cmp_000.bmp", "cmp_001.bmp"}, "bmp", true},
        {"cmp.jpg", 2, {"cmp_000.jpg", "cmp_001.jpg"}, "jpeg", false},
        {"one.png", 1, {"one_000.png"}, "png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::vector<ComposedSheet> sheets = sheetsOf({{40, 30}, {17, 9}});
        // Shrinking to one sheet checks that a single sheet is still numbered in per-sheet mode.
        sheets.resize(static_cast<std::size_t>(c.sheets));
        writeResult(dir.filePath(QString::fromStdString(c.name)).toStdString(), sheets);

        ASSERT_EQ(filesIn(dir), c.files);
        // One file holds every sheet, or file i holds sheet i.
        std::size_t sheet = 0;
        for (const QString& name : c.files) {
            QImageReader reader(dir.filePath(name));
            // The format is decided from the file's contents, so a file given the wrong encoder
            // for its extension would fail here.
            reader.setDecideFormatFromContent(true);
            EXPECT_EQ(reader.format(), c.format) << name.toStdString();
            // Single-image formats may report an image count of 0, so at least one frame is read
            // per file.
            const int frames = std::max(1, reader.imageCount());
            for (int frame = 0; frame < frames; ++frame, ++sheet) {
                ASSERT_LT(sheet, sheets.size());
                QImage image;
                ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
                EXPECT_EQ(image.size(), QSize(sheets[sheet].width(), sheets[sheet].height()));
                if (c.lossless) {
                    EXPECT_TRUE(samePixels(image, sheets[sheet])) << "sheet " << sheet;
                }
                reader.jumpToNextImage();
            }
        }
        EXPECT_EQ(sheet, sheets.size());
    }
}

TEST(ResultWriterFiles, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    // umask can only be read by setting it, so it is set to 0 and then restored at once to the
    // value returned.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const std::vector<ComposedSheet> sheets = sheetsOf({{8, 8}});
    for (const char* name : {"cmp.tif", "cmp_000.png"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const std::string fresh = dir.filePath(name).toStdString();
        const std::string replaced = dir.filePath(QString("old_") + name).toStdString();
        writeBytes(QString::fromStdString(replaced), "previous result");
        // 0640 differs from what a new file gets under a common umask, so a mode carried over from
        // the new temporary file would show.
        ASSERT_EQ(::chmod(replaced.c_str(), 0640), 0);

        for (const std::string& path : {fresh, replaced}) {
            if (path.ends_with(".tif"))
                writeMultiPageTiff(path, sheets);
            else
                writeSheetImage(path, sheets[0]);
        }
        struct stat info {};
        ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
        // New files are created with mode 0666 and the umask applied. Replaced files keep the mode
        // they already had.
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
        ASSERT_EQ(::stat(replaced.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_NE(fileBytes(QString::fromStdString(replaced)), QByteArray("previous result"));
    }
}

TEST(ResultWriterFiles, TheLongestNameAFolderTakesCanBeWritten) {
    // The temporary name does not grow with the target's, so a target whose
    // name is as long as the system allows is written like any other.
    std::vector<ComposedSheet> sheets;
    sheets.push_back(noiseSheet(20, 20));
    QTemporaryDir dir;
    // 251 characters plus ".tif", and 247 plus "_000.png", are 255 characters each, the usual
    // limit for one name in a folder.
    const QString tiff = dir.filePath(QString(251, 'a') + ".tif");
    const QString perSheet = dir.filePath(QString(247, 'b') + ".png");
    writeResult(tiff.toStdString(), sheets);
    writeResult(perSheet.toStdString(), sheets);
    EXPECT_EQ(filesIn(dir),
              QStringList({QString(251, 'a') + ".tif", QString(247, 'b') + "_000.png"}));
}

TEST(ResultWriterFailure, RefusesNothingToWriteAndExtensionsNamingNoFormat) {
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString() + "/";
    const std::vector<ComposedSheet> sheets = sheetsOf({{4, 4}, {4, 4}});

    // An empty sheet list is refused before any file is named or created, in TIFF and per-sheet
    // mode alike.
    EXPECT_EQ(messageOf([&] { writeResult(base + "cmp.tif", {}); }), "No image data to save.");
    EXPECT_EQ(messageOf([&] { writeResult(base + "cmp.png", {}); }), "No image data to save.");
    // An unknown extension, or none at all, fails in per-sheet mode, and the message names the
    // first numbered file.
    EXPECT_EQ(messageOf([&] { writeResult(base + "cmp.xyz", sheets); }),
              "Unable to write " + base + "cmp_000.xyz: Unsupported image format");
    EXPECT_EQ(messageOf([&] { writeResult(base + "cmp", sheets); }),
              "Unable to write " + base + "cmp_000: Unsupported image format");
    EXPECT_EQ(filesIn(dir), QStringList{});
}

TEST(ResultWriterFailure, NamesTheFileAndTheReasonWhenTheFolderIsMissing) {
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/missing/";
    const std::vector<ComposedSheet> sheets = sheetsOf({{4, 4}});
    for (const auto& [given, named] : std::vector<std::pair<std::string, std::string>>{
             {"cmp.tif", "cmp.tif"}, {"cmp.png", "cmp_000.png"}}) {
        SCOPED_TRACE(given);
        const std::string message = messageOf([&] { writeResult(folder + given, sheets); });
        EXPECT_TRUE(startsWith(message, "Unable to write " + folder + named + ": ")) << message;
        // The message ends with the system's reason text for the missing folder.
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
    EXPECT_EQ(filesIn(dir), QStringList{});
}

// Lowers the largest file this process may write, so that writing fails
// halfway even for root.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored, so a write past the limit returns an error ("File too large") instead of
    // killing the test process. Only the soft limit is lowered, so the destructor can raise it
    // again.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_previous;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Restores the limit before the signal handler, in reverse order of the constructor.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_previous{};
    void (*m_handler)(int) = nullptr;
};

TEST(ResultWriterFailure, AFailedWriteLeavesThePreviousFileAndNoTemporaryFile) {
    std::vector<ComposedSheet> sheets;
    // 300x300 noise is 270000 bytes that barely compress, far beyond the 16 KiB limit set below,
    // so both TIFF and PNG writing must fail partway.
    sheets.push_back(noiseSheet(300, 300));
    for (const char* name : {"cmp.tif", "cmp_000.png"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        writeBytes(target, "previous result");

        std::string message;
        {
            // Scoped so the limit is lifted before the checks below read the files.
            FileSizeLimit limit(16 * 1024);
            message = messageOf([&] {
                if (target.endsWith(".tif"))
                    writeMultiPageTiff(target.toStdString(), sheets);
                else
                    writeSheetImage(target.toStdString(), sheets[0]);
            });
        }
        EXPECT_TRUE(startsWith(message, "Unable to write " + target.toStdString() + ": "))
            << message;
        EXPECT_NE(message.find("File too large"), std::string::npos) << message;
        EXPECT_EQ(fileBytes(target), QByteArray("previous result"));
        EXPECT_EQ(filesIn(dir), QStringList{name});
    }
}

TEST(ResultWriterFailure, AFolderInTheWayFailsAndLeavesNoTemporaryFile) {
    const std::vector<ComposedSheet> sheets = sheetsOf({{4, 4}});
    for (const char* name : {"cmp.tif", "cmp_000.png"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        // A folder with the target's name blocks the write. The folder must survive, and no
        // temporary file may be left beside it.
        ASSERT_TRUE(QDir(dir.path()).mkdir(name));
        const std::string target = dir.filePath(name).toStdString();
        const std::string message = messageOf([&] {
            if (target.ends_with(".tif"))
                writeMultiPageTiff(target, sheets);
            else
                writeSheetImage(target, sheets[0]);
        });
        EXPECT_TRUE(startsWith(message, "Unable to write " + target + ": ")) << message;
        EXPECT_EQ(filesIn(dir), QStringList{name});
    }
}

TEST(ResultWriterFailure, StopsAtTheFirstFileThatFailsAndKeepsTheOnesBefore) {
    QTemporaryDir dir;
    // A folder named like the second numbered file makes sheet 1 fail. Sheet 0 must already be
    // complete, and sheet 2 is never attempted.
    ASSERT_TRUE(QDir(dir.path()).mkdir("cmp_001.png"));
    const std::vector<ComposedSheet> sheets = sheetsOf({{4, 4}, {5, 5}, {6, 6}});
    const std::string message =
        messageOf([&] { writeResult(dir.filePath("cmp.png").toStdString(), sheets); });
    EXPECT_TRUE(
        startsWith(message, "Unable to write " + dir.filePath("cmp_001.png").toStdString() + ": "))
        << message;
    EXPECT_EQ(filesIn(dir), (QStringList{"cmp_000.png", "cmp_001.png"}));
    EXPECT_TRUE(samePixels(QImage(dir.filePath("cmp_000.png")), sheets[0]));
}

TEST(ResultWriterFailure, AReadOnlyFolderKeepsItsFileUnchanged) {
    QTemporaryDir dir;
    const QString target = dir.filePath("cmp.tif");
    writeBytes(target, "previous result");
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
    // A user who can still write into the folder, such as root, would not hit the error, so the
    // mode is restored and the test skipped.
    if (::access(dir.path().toLocal8Bit().constData(), W_OK) == 0) {
        ::chmod(dir.path().toLocal8Bit().constData(), 0755);
        GTEST_SKIP() << "this user may write into read-only folders";
    }
    const std::string message = messageOf([&] {
        writeMultiPageTiff(target.toStdString(), sheetsOf({{4, 4}}));
    });
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    EXPECT_EQ(message, "Unable to write " + target.toStdString() + ": Permission denied");
    EXPECT_EQ(fileBytes(target), QByteArray("previous result"));
    EXPECT_EQ(filesIn(dir), QStringList{"cmp.tif"});
}

} // namespace
