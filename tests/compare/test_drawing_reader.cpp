/*
 * Tests a raster-drawing reader that turns TIFF, Qt-readable and GIF files into 8-bit gray sheets,
 * page by page. Fixtures are built from a few pixel patterns (swatchAt, grayAt, inkAt,
 * transparentAt) whose grays are known in advance, written to temporary files and read back
 * through readBothWays. That helper insists that the file read, the in-memory read, the
 * page-by-page read into one reused buffer and the read through row maps all give the same rows.
 * Failure tests go through readBothWaysExpectingError or readExpectingError and check which sheets
 * survive and how the message starts. Budget tests lower the run's memory limit with RunBudgetOf
 * and check exact refusal texts, so they first require that no sheets are held.
 */
#include "common/error.h"
#include "common/memory_budget.h"
#include "compare/drawing_reader.h"
#include "support/test_images.h"
#include "support/tiff_fixture.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using tessaline::Error;
using tessaline::compare::DrawingPages;
using tessaline::compare::GraySheet;
using tessaline::compare::readRasterDrawing;
using tessaline::compare::RowMap;
using tessaline::test::TiffPage;
using tessaline::test::writeTiff;

namespace {

using Rows = std::vector<std::vector<int>>;

// Copies a sheet into nested vectors of ints, row by row through row(y), so gtest can compare and
// print whole pages; only the first width() values of each row are taken, so bytes up to stride()
// play no part.
Rows rowsOf(const GraySheet& sheet) {
    Rows rows(sheet.height(), std::vector<int>(sheet.width()));
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x)
            rows[y][x] = sheet.row(y)[x];
    return rows;
}

// Converts the sheets in order, so a comparison also catches a missing, extra or reordered page.
std::vector<Rows> rowsOf(const std::vector<GraySheet>& sheets) {
    std::vector<Rows> pages;
    for (const GraySheet& sheet : sheets)
        pages.push_back(rowsOf(sheet));
    return pages;
}

// Builds expected rows by calling value(x, y) for each pixel, x first, matching grayAt and the
// lambdas below.
Rows makeRows(int width, int height, const std::function<int(int, int)>& value) {
    Rows rows(height, std::vector<int>(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[y][x] = value(x, y);
    return rows;
}

// Colours whose grays were worked out by hand from the 299/587/114 weights.
// Qt's own gray conversion gives 130 for pure red.
struct Swatch {
    int r, g, b, gray;
};
// Each gray is the rounded weighted sum: red gives 255 * 0.299 = 76.2, so 76; green 149.7 rounds
// to 150; blue 29.07 to 29; and (10, 200, 30) gives 2.99 + 117.4 + 3.42 = 123.8, so 124.
const std::vector<Swatch> kSwatches = {
    {255, 0, 0, 76},      {0, 255, 0, 150}, {0, 0, 255, 29},
    {255, 255, 255, 255}, {0, 0, 0, 0},     {10, 200, 30, 124},
};

// Steps through the six swatches along x and shifts by two per row, so neighbouring rows differ:
// (0, 0) is red, (1, 0) green, (0, 1) blue, and (5, 2) is index 9 % 6 = 3, white. The palette
// fixtures store the same index, so their pixels name the same swatches.
const Swatch& swatchAt(int x, int y) {
    return kSwatches[(x + 2 * y) % kSwatches.size()];
}
// A ramp that changes at each pixel and wraps modulo 256, covering many values in a small page:
// (12, 4) gives (444 + 284) % 256 = 216.
int grayAt(int x, int y) {
    return (x * 37 + y * 71) % 256;
}
// Ink on every third diagonal plus the last column of a 13-wide page, so the last, partly used
// byte of each packed row holds ink too.
bool inkAt(int x, int y) {
    return (x + y) % 3 == 0 || x == 12;
}
// Half the pixels, black and white swatches among them, fully transparent.
bool transparentAt(int x, int y) {
    return (x + y) % 2 == 1;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void; a failed open marks the test failed and the test carries on.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// A fatal ASSERT here returns only from this helper, not from the calling test. The size check
// catches a short write.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// What a failed read leaves: the sheets before the failure and the message.
struct FailedRead {
    std::vector<GraySheet> sheets;
    std::string message;
};

// Reads page after page into one buffer, as a streamed batch run does, and
// keeps a copy of each page; `announced` gets the pages the file announces.
FailedRead readPageByPage(const QString& path, int* announced = nullptr) {
    // An Error from open or from any later page ends the loop; the sheets already cloned stay in
    // the result, which is how damage tests see the pages before a failure.
    FailedRead result;
    try {
        DrawingPages pages = DrawingPages::open(path.toStdString());
        // The count is taken right after open, before any page is decoded, so it is what the file
        // announces rather than what could be read.
        if (announced)
            *announced = pages.pageCount();
        // next fills the same buffer each time, so each page is cloned before the next call
        // overwrites it; the loop ends when next returns false.
        for (GraySheet buffer; pages.next(buffer);)
            result.sheets.push_back(buffer.clone());
    } catch (const Error& e) {
        result.message = e.what();
    }
    return result;
}

// Page by page, each page stored with a row map where the reader offers one,
// and put back together through the map.
FailedRead readPageByPageThroughMaps(const QString& path) {
    FailedRead result;
    try {
        DrawingPages pages = DrawingPages::open(path.toStdString());
        GraySheet buffer;
        // An empty map means the buffer holds the page row for row; otherwise map[y] gives the
        // buffer row that stands for page row y, and the page is rebuilt from it.
        for (RowMap map; pages.next(buffer, &map);) {
            if (map.empty()) {
                result.sheets.push_back(buffer.clone());
                continue;
            }
            // The map must have one entry per page row, as the indexing below needs.
            EXPECT_EQ(map.size(), static_cast<std::size_t>(buffer.height()));
            GraySheet page(buffer.width(), buffer.height());
            for (int y = 0; y < buffer.height(); ++y) {
                const int stored = map[static_cast<std::size_t>(y)];
                // Stored rows must advance by 0 (a repeat of the row above) or 1 (a new row), and
                // row 0 must be stored at 0, so 0, 0, 0, 1, 2, 2 is allowed and 0, 1, 0 is not; a
                // row that repeats one further back, like rows 7 and 8 of the runs case, cannot
                // point back to it.
                const int step = stored - (y == 0 ? 0 : map[static_cast<std::size_t>(y) - 1]);
                EXPECT_TRUE(step == 0 || (step == 1 && y > 0))
                    << "row " << y << " stored at " << stored;
                // Copies page.stride() bytes of the stored row; rowsOf later reads only its first
                // width() values.
                std::memcpy(page.row(y), buffer.row(stored), page.stride());
            }
            // Moved, not cloned: page was built for this page only.
            result.sheets.push_back(std::move(page));
        }
    } catch (const Error& e) {
        result.message = e.what();
    }
    return result;
}

// Reads the file every way the reader offers; all must agree, and the pages
// announced must be the pages read.
std::vector<GraySheet> readBothWays(const QString& path) {
    // The file read is the reference the other three reads are compared with, and it is returned
    // so callers can check it against the expected rows.
    std::vector<GraySheet> fromFile;
    readRasterDrawing(path.toStdString(), fromFile);
    std::vector<GraySheet> fromMemory;
    // fileBytes reads the same file, so the byte-array overload gets exactly what the path
    // overload read.
    readRasterDrawing(fileBytes(path), fromMemory);
    EXPECT_EQ(rowsOf(fromFile), rowsOf(fromMemory)) << "file and memory reads differ";
    int announced = 0;
    const FailedRead byPage = readPageByPage(path, &announced);
    // An empty message means the page-by-page read threw nothing.
    EXPECT_EQ(byPage.message, "");
    EXPECT_EQ(rowsOf(byPage.sheets), rowsOf(fromFile)) << "page by page into one buffer differs";
    // pageCount() must equal the number of sheets decoded, so announcing a count that cannot be
    // delivered fails here.
    EXPECT_EQ(announced, static_cast<int>(fromFile.size()));
    const FailedRead mapped = readPageByPageThroughMaps(path);
    EXPECT_EQ(mapped.message, "");
    EXPECT_EQ(rowsOf(mapped.sheets), rowsOf(fromFile)) << "page by page through row maps differs";
    return fromFile;
}

// Expects the path read to throw Error; if it returns instead, the test is marked failed and the
// filled sheets are still returned. Exceptions of other types are not caught here.
FailedRead readExpectingError(const std::string& path) {
    FailedRead result;
    try {
        readRasterDrawing(path, result.sheets);
        ADD_FAILURE() << "no error reading " << path;
    } catch (const Error& e) {
        result.message = e.what();
    }
    return result;
}

// The same for a byte array, for inputs built in memory that never touch the disk.
FailedRead readExpectingError(const QByteArray& bytes) {
    FailedRead result;
    try {
        readRasterDrawing(bytes, result.sheets);
        ADD_FAILURE() << "no error reading " << bytes.size() << " bytes";
    } catch (const Error& e) {
        result.message = e.what();
    }
    return result;
}

// The failure of reading a file and of reading its bytes from memory; reading
// it page by page must fail alike.
std::vector<FailedRead> readBothWaysExpectingError(const QString& path) {
    // Page by page first, and kept as rows, so that its sheets take none of
    // the memory budget from the other reads.
    std::vector<Rows> byPageRows;
    std::string byPageMessage;
    {
        // The inner block ends byPage's lifetime before the two other reads start, so its cloned
        // sheets are released first; only int rows and the message outlive it.
        const FailedRead byPage = readPageByPage(path);
        byPageRows = rowsOf(byPage.sheets);
        byPageMessage = byPage.message;
    }
    std::vector<FailedRead> reads;
    // The path read comes first in the result and is the one the page-by-page read is compared
    // with; callers check the entries themselves.
    reads.push_back(readExpectingError(path.toStdString()));
    reads.push_back(readExpectingError(fileBytes(path)));
    // Both the message and the sheets kept before the failure must match, so the streamed read
    // stops at the same page with the same words.
    EXPECT_EQ(byPageMessage, reads.front().message) << "page by page";
    EXPECT_EQ(byPageRows, rowsOf(reads.front().sheets)) << "page by page";
    return reads;
}

// A test name made of the case's description.
template <typename Info>
std::string caseName(const Info& info) {
    // gtest parameter names may hold only letters, digits and underscores; each other character
    // becomes '_', e.g. "RGB 8-bit" becomes "RGB_8_bit".
    std::string name;
    for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

std::string firstLine(const std::string& text) {
    // When the text has no newline, find returns npos and substr takes the whole string; messages
    // may add library text on later lines.
    return text.substr(0, text.find('\n'));
}

// ---------------------------------------------------------------------------
// TIFF fixtures

// Pixel writers for the page data.
template <typename T>
void put(std::vector<std::uint8_t>& data, T value) {
    // Appends the value's bytes in the host's byte order, e.g. a uint16_t 0x0102 as 02 01 on a
    // little-endian machine.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    data.insert(data.end(), bytes, bytes + sizeof value);
}

// Packs inkAt into 1-bit rows, most significant bit first. With inkIsOne the photometric is
// min-is-white and ink pixels get bit 1; otherwise min-is-black and paper pixels get bit 1. Either
// way the page must decode to bilevelRows: ink 0, paper 255.
TiffPage bilevelPage(int width, int height, bool inkIsOne) {
    TiffPage page;
    page.width = width;
    page.height = height;
    page.bitsPerSample = 1;
    page.photometric = inkIsOne ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    for (int y = 0; y < height; ++y) {
        // 13 pixels need (13 + 7) / 8 = 2 bytes, leaving the last 3 bits of each row zero and
        // unused.
        std::vector<std::uint8_t> row((width + 7) / 8, 0);
        for (int x = 0; x < width; ++x)
            if (inkAt(x, y) == inkIsOne)
                row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        page.data.insert(page.data.end(), row.begin(), row.end());
    }
    return page;
}

Rows bilevelRows(int width, int height) {
    return makeRows(width, height, [](int x, int y) { return inkAt(x, y) ? 0 : 255; });
}

// Writes grayAt, stored inverted when whiteIsZero so the decoded gray is still grayAt. At 16 bits,
// v * 257 spreads 0..255 over 0..65535 exactly (255 * 257 = 65535), so each sample maps back to v.
TiffPage grayPage(int width, int height, int bits, bool whiteIsZero) {
    TiffPage page;
    page.width = width;
    page.height = height;
    page.bitsPerSample = static_cast<std::uint16_t>(bits);
    page.photometric = whiteIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = whiteIsZero ? 255 - grayAt(x, y) : grayAt(x, y);
            if (bits == 16)
                put<std::uint16_t>(page.data, static_cast<std::uint16_t>(v * 257));
            else
                page.data.push_back(static_cast<std::uint8_t>(v));
        }
    return page;
}

Rows grayRows(int width, int height) {
    return makeRows(width, height, grayAt);
}

// Writes swatchAt colours, three samples per pixel plus one per extra sample, the fourth being
// transparentAt's alpha; callers pass at most one extra, as the four-entry samples array needs.
// The expected grays ignore alpha, so a transparent pixel must still read as its stored colour.
TiffPage rgbPage(int width, int height, int bits, std::vector<std::uint16_t> extra = {}) {
    TiffPage page;
    page.width = width;
    page.height = height;
    page.bitsPerSample = static_cast<std::uint16_t>(bits);
    page.samplesPerPixel = static_cast<std::uint16_t>(3 + extra.size());
    page.photometric = PHOTOMETRIC_RGB;
    page.extraSamples = std::move(extra);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Swatch& s = swatchAt(x, y);
            const int alpha = transparentAt(x, y) ? 0 : 255;
            const int samples[4] = {s.r, s.g, s.b, alpha};
            for (int i = 0; i < page.samplesPerPixel; ++i) {
                if (bits == 16)
                    put<std::uint16_t>(page.data, static_cast<std::uint16_t>(samples[i] * 257));
                else
                    page.data.push_back(static_cast<std::uint8_t>(samples[i]));
            }
        }
    return page;
}

Rows swatchRows(int width, int height) {
    return makeRows(width, height, [](int x, int y) { return swatchAt(x, y).gray; });
}

// One parameterised case: the pages to write, the rows each page must read as, and the libtiff
// open mode given to writeTiff.
struct TiffCase {
    std::string name;
    std::vector<TiffPage> pages;
    std::vector<Rows> expected;
    // Other cases pass "wb" and "w8", libtiff's modes for big-endian byte order and for BigTIFF.
    const char* mode = "w";
};

std::vector<TiffCase> tiffCases() {
    std::vector<TiffCase> cases;

    // As a PDF rasteriser writes its pages: 1 bit, ink is 1, PackBits, and a
    // last strip shorter than the others; rows end in a partly used byte.
    TiffPage packBits = bilevelPage(13, 5, true);
    packBits.compression = COMPRESSION_PACKBITS;
    // With 5 rows in strips of 2, the last strip holds only row 4.
    packBits.rowsPerStrip = 2;
    // A second page of another width and height, so each page must be sized on its own.
    TiffPage packBits2 = bilevelPage(21, 3, true);
    packBits2.compression = COMPRESSION_PACKBITS;
    cases.push_back({"bilevel ink-is-one PackBits, two pages",
                     {packBits, packBits2},
                     {bilevelRows(13, 5), bilevelRows(21, 3)}});

    cases.push_back(
        {"bilevel ink-is-zero uncompressed", {bilevelPage(13, 5, false)}, {bilevelRows(13, 5)}});

    // Runs of equal rows across strip boundaries, as a drawing's rows repeat
    // where only vertical lines cross them; rows 3 and 4 differ only in the
    // unused bits after the last pixel, rows 7 and 8 repeat rows 0 to 2
    // after others.
    TiffPage runs;
    runs.width = 13;
    runs.height = 9;
    runs.bitsPerSample = 1;
    runs.photometric = PHOTOMETRIC_MINISWHITE;
    runs.compression = COMPRESSION_PACKBITS;
    runs.rowsPerStrip = 2;
    // Each pair is one 13-pixel row, bit 1 meaning ink: 0x81 0x08 sets x 0, 7 and 12; 0xff 0x00
    // sets x 0 to 7; 0xff 0x07 adds bits 13 to 15, past the last pixel; 0x00 0x00 is blank.
    const std::vector<std::array<std::uint8_t, 2>> packedRows = {
        {0x81, 0x08}, {0x81, 0x08}, {0x81, 0x08}, {0xff, 0x00}, {0xff, 0x07},
        {0x00, 0x00}, {0x00, 0x00}, {0x81, 0x08}, {0x81, 0x08}};
    for (const auto& row : packedRows)
        runs.data.insert(runs.data.end(), row.begin(), row.end());
    // Which look each row decodes to: 0 for the three-dot rows, 1 for x below 8, 2 for blank.
    const std::vector<int> rowKinds = {0, 0, 0, 1, 1, 2, 2, 0, 0};
    cases.push_back(
        {"bilevel runs of equal rows across strips", {runs}, {makeRows(13, 9, [&](int x, int y) {
             const int kind = rowKinds[static_cast<std::size_t>(y)];
             const bool ink = kind == 0 ? x == 0 || x == 7 || x == 12 : kind == 1 ? x < 8 : false;
             return ink ? 0 : 255;
         })}});

    TiffPage lsbFirst = bilevelPage(13, 5, true);
    // Only the bit order within each byte changes; the decoded page must be the same.
    lsbFirst.fillOrder = FILLORDER_LSB2MSB;
    cases.push_back({"bilevel least significant bit first", {lsbFirst}, {bilevelRows(13, 5)}});

    TiffPage group4 = bilevelPage(40, 9, true);
    // A 40-wide page of the same inkAt pattern, coded as CCITT Group 4.
    group4.compression = COMPRESSION_CCITTFAX4;
    cases.push_back({"bilevel CCITT group 4", {group4}, {bilevelRows(40, 9)}});

    TiffPage deflateGray = grayPage(13, 5, 8, false);
    deflateGray.compression = COMPRESSION_ADOBE_DEFLATE;
    deflateGray.rowsPerStrip = 2;
    cases.push_back({"gray 8-bit black-is-zero Deflate", {deflateGray}, {grayRows(13, 5)}});

    TiffPage lzwInverted = grayPage(13, 5, 8, true);
    lzwInverted.compression = COMPRESSION_LZW;
    cases.push_back({"gray 8-bit white-is-zero LZW", {lzwInverted}, {grayRows(13, 5)}});

    // 129 of 65535 is 0.502 of 255: rounding gives 1 where truncation gives 0.
    TiffPage gray16 = grayPage(13, 5, 16, false);
    // Overwrites the first sample with 129 in host order, the order put used for the rest, and the
    // expected row is edited to match.
    reinterpret_cast<std::uint16_t*>(gray16.data.data())[0] = 129;
    Rows gray16Rows = grayRows(13, 5);
    gray16Rows[0][0] = 1;
    // Strips of 3 rows split the 5 rows into 3 and 2.
    gray16.rowsPerStrip = 3;
    cases.push_back({"gray 16-bit black-is-zero", {gray16}, {gray16Rows}});
    // The same 16-bit page written big-endian, so on a little-endian host the reader must swap
    // each sample.
    cases.push_back(
        {"gray 16-bit big-endian", {grayPage(13, 5, 16, false)}, {grayRows(13, 5)}, "wb"});
    cases.push_back({"gray 16-bit white-is-zero", {grayPage(13, 5, 16, true)}, {grayRows(13, 5)}});

    TiffPage tiled = grayPage(40, 20, 8, false);
    // 40 x 20 in 16 x 16 tiles needs 3 x 2 tiles, the right ones using 8 of 16 columns and the
    // bottom ones 4 of 16 rows, so tile padding must be cropped.
    tiled.tileSize = 16;
    cases.push_back({"gray 8-bit in 16 x 16 tiles", {tiled}, {grayRows(40, 20)}});

    TiffPage bottomUp = grayPage(13, 5, 8, false);
    bottomUp.orientation = ORIENTATION_BOTLEFT;
    // A bottom-left orientation puts the bottom row first in the file, so the expected page is the
    // ramp upside down.
    Rows upright = grayRows(13, 5);
    std::reverse(upright.begin(), upright.end());
    cases.push_back({"gray 8-bit stored bottom row first", {bottomUp}, {upright}});

    cases.push_back({"gray 8-bit BigTIFF", {grayPage(13, 5, 8, false)}, {grayRows(13, 5)}, "w8"});

    TiffPage grayAlpha;
    grayAlpha.width = 13;
    grayAlpha.height = 5;
    // Two 8-bit samples per pixel, gray then unassociated alpha; half the pixels have alpha 0, yet
    // the expected rows are the plain ramp, so alpha must not change the gray.
    grayAlpha.samplesPerPixel = 2;
    grayAlpha.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
            grayAlpha.data.push_back(static_cast<std::uint8_t>(grayAt(x, y)));
            grayAlpha.data.push_back(transparentAt(x, y) ? 0 : 255);
        }
    cases.push_back({"gray with alpha", {grayAlpha}, {grayRows(13, 5)}});

    cases.push_back({"RGB 8-bit", {rgbPage(13, 5, 8)}, {swatchRows(13, 5)}});
    cases.push_back({"RGB 16-bit", {rgbPage(13, 5, 16)}, {swatchRows(13, 5)}});
    // The swatches include white and black, and half the pixels have alpha 0; expecting swatchRows
    // means the stored colour is what must be read.
    cases.push_back({"RGBA unassociated alpha, transparent black and white",
                     {rgbPage(13, 5, 8, {EXTRASAMPLE_UNASSALPHA})},
                     {swatchRows(13, 5)}});
    cases.push_back({"RGBA 16-bit unassociated alpha",
                     {rgbPage(13, 5, 16, {EXTRASAMPLE_UNASSALPHA})},
                     {swatchRows(13, 5)}});
    // The same samples marked as associated alpha must read the same way.
    cases.push_back({"RGBA associated alpha",
                     {rgbPage(13, 5, 8, {EXTRASAMPLE_ASSOCALPHA})},
                     {swatchRows(13, 5)}});

    TiffPage planes = rgbPage(13, 5, 8);
    planes.planar = PLANARCONFIG_SEPARATE;
    std::vector<std::uint8_t> separated;
    // Splits interleaved RGB into three planes, taking every third byte from offset 0, 1 and 2: R0
    // G0 B0 R1 G1 B1 becomes R0 R1 G0 G1 B0 B1.
    for (int plane = 0; plane < 3; ++plane)
        for (std::size_t i = plane; i < planes.data.size(); i += 3)
            separated.push_back(planes.data[i]);
    planes.data = separated;
    cases.push_back({"RGB in separate planes", {planes}, {swatchRows(13, 5)}});

    TiffPage palette;
    palette.width = 13;
    palette.height = 5;
    palette.photometric = PHOTOMETRIC_PALETTE;
    // A TIFF colormap is three tables of 256 16-bit values, red then green then blue; only the
    // first six entries are set, scaled by 257, and each pixel stores the same swatch index as
    // swatchAt.
    palette.colormap.assign(3 * 256, 0);
    for (std::size_t i = 0; i < kSwatches.size(); ++i) {
        palette.colormap[i] = static_cast<std::uint16_t>(kSwatches[i].r * 257);
        palette.colormap[256 + i] = static_cast<std::uint16_t>(kSwatches[i].g * 257);
        palette.colormap[512 + i] = static_cast<std::uint16_t>(kSwatches[i].b * 257);
    }
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            palette.data.push_back(static_cast<std::uint8_t>((x + 2 * y) % kSwatches.size()));
    cases.push_back({"palette 8-bit", {palette}, {swatchRows(13, 5)}});

    // Pure inks only, where every CMYK-to-RGB formula agrees.
    TiffPage cmyk;
    cmyk.width = 4;
    cmyk.height = 1;
    cmyk.samplesPerPixel = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    // Four CMYK pixels: no ink, full black, full cyan, full magenta with yellow. They must read as
    // white 255, black 0, cyan (0, 255, 255) whose gray 149.7 + 29.1 = 178.8 rounds to 179, and
    // red 76.
    cmyk.data = {0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 255, 255, 0};
    cases.push_back({"CMYK", {cmyk}, {{{255, 0, 179, 76}}}});

    // Three pages of different photometrics and sizes in one file, so each page's layout must come
    // from its own directory.
    cases.push_back({"pages of different kinds and sizes keep their order",
                     {bilevelPage(13, 5, true), rgbPage(7, 3, 8), grayPage(4, 9, 8, true)},
                     {bilevelRows(13, 5), swatchRows(7, 3), grayRows(4, 9)}});
    return cases;
}

// Lets gtest print a failing parameter by its name.
void PrintTo(const TiffCase& c, std::ostream* os) {
    *os << c.name;
}

class DrawingReaderTiff : public ::testing::TestWithParam<TiffCase> {};

// Each case is written into a fresh temporary directory, removed when dir goes out of scope, and
// read each way readBothWays tries.
TEST_P(DrawingReaderTiff, ReadsEveryPageToTheExpectedGray) {
    const TiffCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("drawing.tif");
    ASSERT_TRUE(writeTiff(path, c.pages, c.mode));
    EXPECT_EQ(rowsOf(readBothWays(path)), c.expected);
}

// The lambda names each instance after its description through caseName.
INSTANTIATE_TEST_SUITE_P(Layouts, DrawingReaderTiff, ::testing::ValuesIn(tiffCases()),
                         [](const auto& param) { return caseName(param); });

// ---------------------------------------------------------------------------
// Formats read through Qt

// A picture made of flat blocks, so lossy codecs have nothing to smear
// except at block edges, which are left out of the check for them.
struct QtCase {
    std::string name;
    // Both the writer's format and the file suffix.
    QByteArray format;
    std::function<QImage()> make;
    Rows expected;
    // Largest allowed difference from the expected gray; 0 demands exact rows.
    int tolerance = 0;
    // Side in pixels of each flat block; expected holds one gray per block.
    int block = 1;
};

// Scales swatchAt up so each swatch fills a block x block square; with block 1 it is the plain
// swatch pattern.
QImage swatchImage(int width, int height, int block) {
    QImage image(width * block, height * block, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const Swatch& s = swatchAt(x / block, y / block);
            image.setPixel(x, y, qRgb(s.r, s.g, s.b));
        }
    return image;
}

// Fills a 13 x 5 image from grayAt through its scan lines, writing v * 257 as 16-bit samples when
// the format is Grayscale16.
QImage grayImage(QImage::Format format) {
    QImage image(13, 5, format);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
            if (format == QImage::Format_Grayscale16)
                reinterpret_cast<std::uint16_t*>(image.scanLine(y))[x] =
                    static_cast<std::uint16_t>(grayAt(x, y) * 257);
            else
                image.scanLine(y)[x] = static_cast<uchar>(grayAt(x, y));
        }
    return image;
}

QImage paletteImage() {
    QImage image(13, 5, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (const Swatch& s : kSwatches)
        table.push_back(qRgb(s.r, s.g, s.b));
    image.setColorTable(table);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            image.scanLine(y)[x] = static_cast<uchar>((x + 2 * y) % kSwatches.size());
    return image;
}

QImage bilevelImage() {
    QImage image(13, 5, QImage::Format_Mono);
    // Index 0 is white and 1 black, so inkAt pixels get index 1 and must read as 0.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            image.setPixel(x, y, inkAt(x, y) ? 1 : 0);
    return image;
}

// Every other pixel fully transparent, with its colour still stored.
QImage transparentImage() {
    QImage image(13, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) {
            const Swatch& s = swatchAt(x, y);
            image.setPixel(x, y, qRgba(s.r, s.g, s.b, transparentAt(x, y) ? 0 : 255));
        }
    return image;
}

std::vector<QtCase> qtCases() {
    const Rows gray = grayRows(13, 5);
    // The 16-bit PNG case overwrites its first sample with 129, so its expected first gray is 1.
    Rows gray16 = gray;
    gray16[0][0] = 1;
    const Rows swatches = swatchRows(13, 5);
    // The lossy cases use a 6 x 2 grid of 16-pixel blocks, one expected gray per block.
    const Rows blocks = swatchRows(6, 2);
    return {
        {"png colour", "png", [] { return swatchImage(13, 5, 1); }, swatches},
        {"png transparent black and white", "png", transparentImage, swatches},
        {"png palette", "png", paletteImage, swatches},
        {"png gray 8-bit", "png", [] { return grayImage(QImage::Format_Grayscale8); }, gray},
        {"png gray 16-bit", "png",
         [] {
             // 129 of 65535 rounds to 1 of 255, where truncation gives 0.
             QImage image = grayImage(QImage::Format_Grayscale16);
             reinterpret_cast<std::uint16_t*>(image.scanLine(0))[0] = 129;
             return image;
         },
         gray16},
        {"png bilevel", "png", bilevelImage, bilevelRows(13, 5)},
        {"png colour 16-bit", "png",
         [] { return swatchImage(13, 5, 1).convertToFormat(QImage::Format_RGBX64); }, swatches},
        {"png transparent 16-bit", "png",
         [] { return transparentImage().convertToFormat(QImage::Format_RGBA64); }, swatches},
        {"xbm bilevel", "xbm", bilevelImage, bilevelRows(13, 5)},
        {"bmp colour", "bmp", [] { return swatchImage(13, 5, 1); }, swatches},
        {"bmp palette", "bmp", paletteImage, swatches},
        {"bmp bilevel", "bmp", bilevelImage, bilevelRows(13, 5)},
        {"pgm", "pgm", [] { return grayImage(QImage::Format_Grayscale8); }, gray},
        {"ppm", "ppm", [] { return swatchImage(13, 5, 1); }, swatches},
        {"pbm", "pbm", bilevelImage, bilevelRows(13, 5)},
        {"jpeg flat colours", "jpg", [] { return swatchImage(6, 2, 16); }, blocks, 4, 16},
        {"webp flat colours", "webp", [] { return swatchImage(6, 2, 16); }, blocks, 4, 16},
    };
}

void PrintTo(const QtCase& c, std::ostream* os) {
    *os << c.name;
}

class DrawingReaderQt : public ::testing::TestWithParam<QtCase> {};

TEST_P(DrawingReaderQt, ReadsTheFrameToTheExpectedGray) {
    const QtCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The suffix matches the format here; DecidesTheFormatByContentNotName covers mismatched
    // suffixes.
    const QString path = dir.filePath("drawing." + QString::fromLatin1(c.format));
    QImageWriter writer(path, c.format);
    // make() builds the image just before writing; a format Qt cannot write fails here with the
    // writer's own message.
    ASSERT_TRUE(writer.write(c.make())) << writer.errorString().toStdString();

    const std::vector<GraySheet> sheets = readBothWays(path);
    ASSERT_EQ(sheets.size(), 1u);
    const Rows got = rowsOf(sheets[0]);
    const int blocksHigh = static_cast<int>(c.expected.size());
    const int blocksWide = static_cast<int>(c.expected[0].size());
    // The sheet must be the block grid times the block size, e.g. 6 x 16 = 96 by 2 x 16 = 32 for
    // the lossy cases, and 13 x 5 where block is 1.
    ASSERT_EQ(sheets[0].width(), blocksWide * c.block);
    ASSERT_EQ(sheets[0].height(), blocksHigh * c.block);
    if (c.tolerance == 0) {
        EXPECT_EQ(got, c.expected);
        return;
    }
    for (int by = 0; by < blocksHigh; ++by)
        for (int bx = 0; bx < blocksWide; ++bx)
            for (int y = by * c.block + 2; y < (by + 1) * c.block - 2; ++y)
                for (int x = bx * c.block + 2; x < (bx + 1) * c.block - 2; ++x)
                    ASSERT_NEAR(got[y][x], c.expected[by][bx], c.tolerance)
                        << "block " << bx << ", " << by << " at " << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P(Formats, DrawingReaderQt, ::testing::ValuesIn(qtCases()),
                         [](const auto& param) { return caseName(param); });

// ---------------------------------------------------------------------------
// An animated GIF made by hand (Qt writes none): frames of palette indices.
// The LZW stream resets its table every two codes, so codes stay 3 bits wide.

QByteArray animatedGif(int width, int height, const std::vector<QRgb>& palette,
                       const std::vector<std::vector<int>>& frames) {
    // Writes the header, the logical screen size, a flags byte for a four-colour global table, two
    // zero bytes, then the table; each frame value is a palette index 0 to 3 in row-major order.
    QByteArray gif("GIF89a");
    auto le16 = [&gif](int v) {
        gif.append(static_cast<char>(v & 0xff));
        gif.append(static_cast<char>(v >> 8));
    };
    le16(width);
    le16(height);
    gif.append(static_cast<char>(0x91)); // global table of 4 colours
    gif.append('\0');
    gif.append('\0');
    for (int i = 0; i < 4; ++i) {
        // Missing palette entries are written as black, so the table always holds four colours.
        const QRgb c = i < static_cast<int>(palette.size()) ? palette[i] : 0;
        gif.append(static_cast<char>(qRed(c)));
        gif.append(static_cast<char>(qGreen(c)));
        gif.append(static_cast<char>(qBlue(c)));
    }
    for (const std::vector<int>& frame : frames) {
        // Each frame gets its control extension, then an image descriptor covering the whole
        // screen at 0, 0 with no local table.
        gif.append(QByteArray("\x21\xF9\x04\x04\x0A\x00\x00\x00", 8)); // keep previous frame
        gif.append('\x2C');
        le16(0);
        le16(0);
        le16(width);
        le16(height);
        gif.append('\0');
        gif.append('\x02'); // minimum code size
        std::vector<int> codes;
        // A clear code before each pair of indices keeps the table from outgrowing 3-bit codes,
        // e.g. frame 0, 1, 2, 3 becomes codes 4, 0, 1, 4, 2, 3 and then 5.
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (i % 2 == 0)
                codes.push_back(4); // clear
            codes.push_back(frame[i]);
        }
        codes.push_back(5); // end
        QByteArray packed;
        std::uint32_t bits = 0;
        int count = 0;
        // Packs 3-bit codes least significant bit first: 4, 0, 1 fill bits 0 to 8, so the first
        // byte is 4 + (1 << 6) = 0x44 and one bit is carried to the next byte.
        for (int code : codes) {
            bits |= static_cast<std::uint32_t>(code) << count;
            count += 3;
            while (count >= 8) {
                packed.append(static_cast<char>(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        }
        // Flushes the last partial byte, its unused high bits zero.
        if (count > 0)
            packed.append(static_cast<char>(bits & 0xff));
        // Image data goes in sub-blocks of at most 255 bytes, each led by its length; a
        // zero-length block ends the frame's data.
        for (qsizetype at = 0; at < packed.size(); at += 255) {
            const qsizetype n = std::min<qsizetype>(255, packed.size() - at);
            gif.append(static_cast<char>(n));
            gif.append(packed.mid(at, n));
        }
        gif.append('\0');
    }
    // The trailer byte ends the file.
    gif.append('\x3B');
    return gif;
}

TEST(DrawingReaderFrames, ReadsEveryFrameOfAnAnimatedGif) {
    // Black, white, red, blue: 0, 255, 76, 29.
    const std::vector<QRgb> palette = {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(255, 0, 0),
                                       qRgb(0, 0, 255)};
    const std::vector<std::vector<int>> frames = {
        {0, 1, 2, 3, 1, 1}, {1, 1, 1, 0, 0, 0}, {3, 2, 1, 0, 3, 2}};
    QTemporaryDir dir;
    const QString path = dir.filePath("animation.gif");
    writeBytes(path, animatedGif(3, 2, palette, frames));

    // Index to gray: 0 is 0, 1 is 255, 2 is 76, 3 is 29; the first frame's rows are indices 0, 1,
    // 2 and 3, 1, 1. Each frame covers the whole screen, so none depends on the one before.
    const std::vector<Rows> expected = {
        {{0, 255, 76}, {29, 255, 255}}, {{255, 255, 255}, {0, 0, 0}}, {{29, 76, 255}, {0, 29, 76}}};
    EXPECT_EQ(rowsOf(readBothWays(path)), expected);
}

// ---------------------------------------------------------------------------
// Damaged pages

// The byte range of one page's first strip, as written.
std::pair<toff_t, toff_t> firstStripOf(const QString& path, int page) {
    // Opens the written TIFF with libtiff itself; page is zero-based, so 2 is the third page.
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    EXPECT_NE(tif, nullptr);
    EXPECT_TRUE(TIFFSetDirectory(tif, static_cast<tdir_t>(page)));
    // Index 0 is the page's first strip.
    const toff_t offset = TIFFGetStrileOffset(tif, 0);
    const toff_t size = TIFFGetStrileByteCount(tif, 0);
    TIFFClose(tif);
    return {offset, size};
}

TEST(DrawingReaderDamage, KeepsThePagesBeforeADamagedOneAndNamesIt) {
    QTemporaryDir dir;
    const QString path = dir.filePath("three.tif");
    TiffPage deflate = grayPage(13, 5, 8, false);
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    ASSERT_TRUE(writeTiff(path, {bilevelPage(13, 5, true), grayPage(4, 9, 8, true), deflate}));
    QByteArray bytes = fileBytes(path);

    // Garbage in the third page's compressed stream.
    QByteArray garbled = bytes;
    // The third page is Deflate-compressed, so overwriting its first strip with the 0xA5 ^ i
    // pattern leaves its stream undecodable.
    const auto [offset, size] = firstStripOf(path, 2);
    for (toff_t i = 0; i < size; ++i)
        garbled[static_cast<qsizetype>(offset + i)] = static_cast<char>(0xA5 ^ i);
    // The file cut inside the third page.
    const QByteArray cut = bytes.left(static_cast<qsizetype>(offset + 3));

    // The cut file ends 3 bytes into that strip; both damaged files must keep the first two pages
    // and fail on the third.
    const std::vector<Rows> firstTwo = {bilevelRows(13, 5), grayRows(4, 9)};
    for (const auto& [name, content] :
         std::vector<std::pair<std::string, QByteArray>>{{"garbled", garbled}, {"cut", cut}}) {
        SCOPED_TRACE(name);
        const QString damaged = dir.filePath(QString::fromStdString(name) + ".tif");
        writeBytes(damaged, content);
        for (const FailedRead& read : readBothWaysExpectingError(damaged)) {
            EXPECT_EQ(rowsOf(read.sheets), firstTwo);
            // Pages are counted from 1, and the first line must say more than the bare prefix.
            EXPECT_EQ(firstLine(read.message).rfind("Page 3: ", 0), 0u) << read.message;
            EXPECT_GT(firstLine(read.message).size(), std::string("Page 3: ").size());
        }
    }
}

TEST(DrawingReaderDamage, CollectsLibtiffMessagesInsteadOfPrinting) {
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.tif");
    TiffPage deflate = grayPage(13, 5, 8, false);
    deflate.compression = COMPRESSION_ADOBE_DEFLATE;
    ASSERT_TRUE(writeTiff(path, {deflate}));
    QByteArray bytes = fileBytes(path);
    const auto [offset, size] = firstStripOf(path, 0);
    // Filling the whole strip with 0xFF makes the Deflate stream unreadable, so libtiff reports
    // errors while the page is decoded.
    for (toff_t i = 0; i < size; ++i)
        bytes[static_cast<qsizetype>(offset + i)] = '\xFF';
    writeBytes(path, bytes);

    ::testing::internal::CaptureStderr();
    // stderr is captured only around the path read; anything libtiff printed through its default
    // handlers would show up in printed.
    const FailedRead read = readExpectingError(path.toStdString());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    // Libtiff's text must follow in the message, after its first line.
    EXPECT_NE(read.message.find('\n'), std::string::npos) << "libtiff's own text should follow";
}

TEST(DrawingReaderDamage, KeepsTheFramesBeforeADamagedGifFrame) {
    const std::vector<QRgb> palette = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    const std::vector<std::vector<int>> frames(3, std::vector<int>(64 * 64, 1));
    // Three 64 x 64 frames of index 1, each 4096 indices long.
    QByteArray gif = animatedGif(64, 64, palette, frames);
    // Codes that the third frame's table cannot hold yet. (A frame cut short
    // reads as whole, with the rest of it blank.)
    const qsizetype third = gif.lastIndexOf('\x2C');
    // third is taken as the third frame's descriptor: 10 bytes, then the minimum code size and the
    // first sub-block's length, so +12 is the first data byte; 0xFF there makes the first codes 7,
    // beyond codes 0 to 5 that a fresh table holds.
    gif[third + 12] = '\xFF';

    const FailedRead read = readExpectingError(gif);
    // Two sheets survive, and the message counts frames from 1.
    EXPECT_EQ(read.sheets.size(), 2u) << read.message;
    EXPECT_EQ(firstLine(read.message).rfind("Frame 3", 0), 0u) << read.message;
}

// ---------------------------------------------------------------------------
// Files that are not images, or not whole

TEST(DrawingReaderFailure, RefusesWhatIsNoReadableImage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = [&dir](const char* name) {
        return dir.filePath(name).toStdString();
    };

    // Inputs that fail in different ways under image suffixes: empty, plain text, a PNG cut to its
    // first 120 bytes, a TIFF cut to its 8-byte header, then a directory and a named pipe.
    writeBytes(dir.filePath("empty.png"), QByteArray());
    writeBytes(dir.filePath("text.png"), QByteArray("just some words, no picture at all\n"));
    QImageWriter(dir.filePath("whole.png"), "png").write(swatchImage(40, 40, 1));
    writeBytes(dir.filePath("cut.png"), fileBytes(dir.filePath("whole.png")).left(120));
    ASSERT_TRUE(writeTiff(dir.filePath("whole.tif"), {grayPage(13, 5, 8, false)}));
    writeBytes(dir.filePath("header.tif"), fileBytes(dir.filePath("whole.tif")).left(8));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    // Opening a FIFO for reading waits for a writer, and none ever comes here, so the reader must
    // refuse it without opening it that way.
    ASSERT_EQ(::mkfifo(file("pipe.png").c_str(), 0600), 0);

    struct Case {
        std::string path;
        std::string mentions;
    };
    // mentions must appear somewhere in the message; an empty one is found in any text, so for the
    // cut files only a non-empty first line is required.
    const std::vector<Case> cases = {
        {file("missing.png"), "No such file or directory"},
        {file("folder.png"), "Is a directory"},
        {file("pipe.png"), "not a regular file"},
        {file("empty.png"), "empty"},
        {file("text.png"), "Unsupported image format"},
        {file("cut.png"), ""},
        {file("header.tif"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FailedRead read = readExpectingError(c.path);
        EXPECT_TRUE(read.sheets.empty());
        EXPECT_FALSE(firstLine(read.message).empty());
        EXPECT_NE(read.message.find(c.mentions), std::string::npos) << read.message;
    }
    // Only files with contents are repeated from memory; a missing file, a directory and a pipe
    // have no bytes to pass.
    for (const char* name : {"empty.png", "text.png", "cut.png", "header.tif"}) {
        SCOPED_TRACE(std::string("in memory: ") + name);
        const FailedRead read = readExpectingError(fileBytes(dir.filePath(name)));
        EXPECT_TRUE(read.sheets.empty());
        EXPECT_FALSE(firstLine(read.message).empty());
    }
}

TEST(DrawingReaderFailure, RefusesClaimedGiantSizesBeforeAllocating) {
    // Writes a TIFF claiming 200000 x 200000 pixels that holds only row 0 in a strip of 8 rows, so
    // the file is small while a full sheet at one byte a pixel would need 40 GB.
    auto giantTiff = [](const QString& path, std::uint16_t bits, std::uint16_t samples,
                        std::uint16_t photometric) {
        TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 200000);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 200000);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        // One row's bytes, 200000 * samples * bits / 8: 25000 for bilevel, 200000 for gray, 600000
        // for RGB.
        std::vector<std::uint8_t> row(200000 * samples * bits / 8);
        // ASSERT inside the lambda returns from the lambda, not from the test.
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), 1);
        TIFFClose(tif);
    };
    QTemporaryDir dir;
    giantTiff(dir.filePath("bilevel.tif"), 1, 1, PHOTOMETRIC_MINISWHITE);
    giantTiff(dir.filePath("gray.tif"), 8, 1, PHOTOMETRIC_MINISBLACK);
    giantTiff(dir.filePath("rgb.tif"), 8, 3, PHOTOMETRIC_RGB);
    writeBytes(dir.filePath("gray.png"), tessaline::test::pngClaiming(200000, 200000));

    for (const char* name : {"bilevel.tif", "gray.tif", "rgb.tif", "gray.png"}) {
        SCOPED_TRACE(name);
        for (const FailedRead& read : readBothWaysExpectingError(dir.filePath(name))) {
            EXPECT_TRUE(read.sheets.empty());
            const std::string line = firstLine(read.message);
            // Any of three wordings is accepted, but each read must fail with no sheet kept.
            EXPECT_TRUE(line.find("memory") != std::string::npos ||
                        line.find("Unable to read image data") != std::string::npos ||
                        line.find("Page 1") != std::string::npos)
                << read.message;
        }
    }
}

TEST(DrawingReaderFailure, RefusesASheetLongerThanTheLongestSideBeforeAllocating) {
    // One strip of one PackBits run: the file is a few bytes whatever it claims.
    TiffPage wide = bilevelPage(8, 1, true);
    wide.compression = COMPRESSION_PACKBITS;
    QTemporaryDir dir;
    const QString path = dir.filePath("wide.tif");
    ASSERT_TRUE(writeTiff(path, {wide}));
    QByteArray bytes = fileBytes(path);
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r+");
    ASSERT_NE(tif, nullptr);
    // Only the width tag is rewritten, to 2^30 + 1 = 1073741825; the strip still holds one 8-pixel
    // row.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t{1} << 30 | 1);
    ASSERT_TRUE(TIFFRewriteDirectory(tif));
    TIFFClose(tif);

    for (const FailedRead& read : readBothWaysExpectingError(path)) {
        EXPECT_TRUE(read.sheets.empty());
        // The limit is 2^30 = 1073741824 pixels a side.
        EXPECT_EQ(firstLine(read.message), "A 1073741825 x 1 sheet is too large: no side may be "
                                           "longer than 1073741824 pixels");
    }
}

// What the crafted header of a bitmap broke: the bitmap's byte count worked
// out from its numbers overflowed before it was compared with the file.
TEST(DrawingReaderFailure, ABitmapHeaderOfNonsenseNumbersIsLeftToTheDecoder) {
    // A file kept in the source tree; all three reads must fail with a first line to show and no
    // sheets.
    const QString path = QStringLiteral(TESSALINE_SOURCE_DIR) +
                         "/fuzz/regressions/drawing_reader/bmp_row_bytes_times_height_overflow.bmp";
    for (const FailedRead& read : readBothWaysExpectingError(path)) {
        EXPECT_TRUE(read.sheets.empty());
        EXPECT_FALSE(firstLine(read.message).empty());
    }
}

// A sysfs attribute says it holds 4096 bytes and gives fewer: as a file that
// shrinks while it is read, on demand.
TEST(DrawingReaderFailure, AFileThatGivesFewerBytesThanItsSizeSaysHasChanged) {
    // A sysfs file that reports a 4096-byte size but yields fewer bytes when read.
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info {};
    // Where that file is missing or differs, the test is skipped rather than failed.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 4096)
        GTEST_SKIP() << path << " is not there to say more than it holds";
    const FailedRead read = readExpectingError(path);
    EXPECT_TRUE(read.sheets.empty());
    // The message must start with the changed-file text and end with the size the file claimed.
    EXPECT_EQ(read.message.rfind("The file changed while it was read: it ended after ", 0), 0u)
        << read.message;
    EXPECT_TRUE(read.message.ends_with(" of its 4096 bytes")) << read.message;
}

// What the decoders would do without end: a TIFF page of more samples a
// pixel than any drawing has (each decoded, then passed over), a JPEG of
// more scans than any drawing needs (each a pass over the whole image).
TEST(DrawingReaderFailure, RefusesWorkThatNoDrawingNeeds) {
    // Builds an all-white 7 x 3 RGB page with samples - 3 unspecified extra samples; fileBytes
    // runs before dir is destroyed at the end of the lambda, so the file still exists.
    const auto tiffOfSamples = [](std::uint16_t samples) {
        TiffPage page;
        page.width = 7;
        page.height = 3;
        page.samplesPerPixel = samples;
        page.photometric = PHOTOMETRIC_RGB;
        page.extraSamples.assign(samples - 3u, EXTRASAMPLE_UNSPECIFIED);
        page.data.assign(std::size_t{7} * 3 * samples, 255);
        QTemporaryDir dir;
        const QString path = dir.filePath("samples.tif");
        EXPECT_TRUE(writeTiff(path, {page}));
        return fileBytes(path);
    };
    // Markers of 60 scans inside a segment (an embedded thumbnail's, say)
    // are no scans of the image.
    const auto withThumbnailMarkers = [](QByteArray jpeg) {
        // A segment is a two-byte marker and a big-endian length that counts its own two bytes: 60
        // copies of 8 bytes make 480, written as 482.
        QByteArray segment("\xff\xe1", 2);
        QByteArray payload;
        for (int i = 0; i < 60; ++i)
            payload += QByteArray("\xff\xda\x00\x08scan", 8);
        segment += static_cast<char>((payload.size() + 2) >> 8);
        segment += static_cast<char>((payload.size() + 2) & 0xff);
        // Inserted after the JPEG's first two bytes, its start marker, so the segment comes before
        // the image's own scans.
        return jpeg.insert(2, segment + payload);
    };
    // Five samples are the limit: RGB with two extras reads, with three it is refused. 100 scans
    // read and 101 are refused; 95 scans plus 60 look-alike markers inside a segment still read,
    // so only the image's own scans count.
    const struct {
        const char* name;
        QByteArray bytes;
        // The start of the failure, or nothing when the file reads.
        const char* refusal;
    } cases[] = {
        {"RGB and two more samples", tiffOfSamples(5), nullptr},
        {"RGB and three more samples", tiffOfSamples(6),
         "Page 1: 6 samples per pixel, more than the 5 a drawing has (four inks and alpha)"},
        {"a progressive JPEG as encoded", tessaline::test::jpegOfScans(40, 30, 0), nullptr},
        {"a JPEG of 100 scans", tessaline::test::jpegOfScans(40, 30, 100), nullptr},
        {"a JPEG of 101 scans", tessaline::test::jpegOfScans(40, 30, 101),
         "The JPEG image is stored in more than 100 scans"},
        {"a JPEG whose segment holds scan markers",
         withThumbnailMarkers(tessaline::test::jpegOfScans(40, 30, 95)), nullptr},
    };
    // Each case is read from memory only; one with no refusal must read to one sheet without
    // error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GraySheet> sheets;
        std::string failure;
        try {
            readRasterDrawing(c.bytes, sheets);
        } catch (const Error& e) {
            failure = e.what();
        }
        if (!c.refusal) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(sheets.size(), 1u);
            continue;
        }
        EXPECT_TRUE(sheets.empty());
        // The message must start with the refusal; text after it may vary.
        EXPECT_EQ(failure.rfind(c.refusal, 0), 0u) << failure;
    }
}

// ---------------------------------------------------------------------------
// The run's memory budget

// Sets the run's budget to `limit` bytes for one test.
class RunBudgetOf {
public:
    // Saves the run's current limit and sets the new one; the destructor puts the saved limit
    // back, so later tests see the limit as before.
    explicit RunBudgetOf(std::size_t limit) : m_saved(budget().limit()) {
        budget().setLimit(limit);
    }
    ~RunBudgetOf() { budget().setLimit(m_saved); }
    // A copy would restore the saved limit twice.
    RunBudgetOf(const RunBudgetOf&) = delete;
    RunBudgetOf& operator=(const RunBudgetOf&) = delete;

    // The run-wide budget that both RunBudgetOf and the budget tests' held() checks work on.
    static tessaline::MemoryBudget& budget() { return tessaline::runMemoryBudget(); }

private:
    std::size_t m_saved;
};

TEST(DrawingReaderBudget, StopsADrawingAtItsShareOfTheBudgetKeepingTheSheetsBefore) {
    // 1000 x 1000 sheets (a million bytes each); a drawing may hold 4 MiB of
    // a budget of 8 MiB: four sheets, and the fifth is refused.
    QTemporaryDir dir;
    // Twelve frames or pages, far more than the budget admits, so each read stops part way.
    writeBytes(dir.filePath("screens.gif"), tessaline::test::gifOfTinyFrames(1000, 1000, 12));
    TiffPage page = bilevelPage(1000, 1000, true);
    page.compression = COMPRESSION_PACKBITS;
    ASSERT_TRUE(writeTiff(dir.filePath("pages.tif"), std::vector<TiffPage>(12, page)));

    // Sheets from earlier tests must all be gone, or the figures in the expected message would be
    // off.
    ASSERT_EQ(RunBudgetOf::budget().held(), 0u) << "the texts expected assume no sheets held";
    // 8 MiB is 8388608 bytes and one drawing may use half, 4194304; four 1000000-byte sheets fit
    // and a fifth would make 5000000.
    const RunBudgetOf limit(std::size_t{8} << 20);
    for (const char* name : {"screens.gif", "pages.tif"}) {
        SCOPED_TRACE(name);
        for (const FailedRead& read : readBothWaysExpectingError(dir.filePath(name))) {
            ASSERT_EQ(read.sheets.size(), 4u) << read.message;
            for (const GraySheet& sheet : read.sheets)
                EXPECT_EQ(sheet.width() * sheet.height(), 1000000);
            // MB here means 2^20 bytes: 4000000 prints as 3.8, 1000000 as 1.0 and 4194304 as 4.0.
            EXPECT_EQ(read.message,
                      "Memory budget reached: sheet 5 (1000 x 1000) needs 1.0 MB more, the "
                      "drawing's 4 sheets already hold 3.8 MB of the 4.0 MB one drawing may use "
                      "(half of TESSALINE_MEMORY_BUDGET)");
        }
    }
}

TEST(DrawingReaderBudget, StopsADrawingWhenTheRunHoldsTheRest) {
    QTemporaryDir dir;
    const QString path = dir.filePath("pages.tif");
    TiffPage page = grayPage(1000, 1000, 8, false);
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    ASSERT_TRUE(writeTiff(path, std::vector<TiffPage>(3, page)));

    // The other drawing's 6 sheets hold 6 of 8 MiB: two pages fit beside them.
    ASSERT_EQ(RunBudgetOf::budget().held(), 0u) << "the text expected assumes no sheets held";
    const RunBudgetOf limit(std::size_t{8} << 20);
    // Six 1024 x 1024 sheets take 6291456 of the 8388608 bytes; other lives until the test ends,
    // so they are held throughout the read.
    std::vector<GraySheet> other;
    for (int i = 0; i < 6; ++i)
        other.emplace_back(1024, 1024);

    const FailedRead read = readExpectingError(path.toStdString());
    // Two pages make 6291456 + 2000000 = 8291456 bytes, under 8388608, and a third would pass it;
    // the drawing's own 4 MiB share is not what stops it here.
    EXPECT_EQ(read.sheets.size(), 2u);
    // 8291456 / 2^20 = 7.9 MB across 8 sheets, the six others and the two pages.
    EXPECT_EQ(read.message, "Memory budget reached: sheet 3 (1000 x 1000) needs 1.0 MB more, 8 "
                            "sheets already hold 7.9 MB of 8.0 MB (TESSALINE_MEMORY_BUDGET)");
}

TEST(DrawingReaderContent, DecidesTheFormatByContentNotName) {
    QTemporaryDir dir;
    // Each suffix names a different format from the bytes written; each file must still decode as
    // what it holds.
    ASSERT_TRUE(QImageWriter(dir.filePath("png-named.tif"), "png").write(swatchImage(13, 5, 1)));
    ASSERT_TRUE(writeTiff(dir.filePath("tiff-named.png"), {grayPage(13, 5, 8, false)}));
    QImageWriter jpeg(dir.filePath("jpeg-named.bmp"), "jpg");
    ASSERT_TRUE(jpeg.write(swatchImage(6, 2, 16)));

    EXPECT_EQ(rowsOf(readBothWays(dir.filePath("png-named.tif"))),
              std::vector<Rows>{swatchRows(13, 5)});
    EXPECT_EQ(rowsOf(readBothWays(dir.filePath("tiff-named.png"))),
              std::vector<Rows>{grayRows(13, 5)});
    const std::vector<GraySheet> jpegSheets = readBothWays(dir.filePath("jpeg-named.bmp"));
    ASSERT_EQ(jpegSheets.size(), 1u);
    // The JPEG is 6 blocks of 16 pixels across, so its sheet must be 96 wide.
    EXPECT_EQ(jpegSheets[0].width(), 96);
}

TEST(DrawingReaderContent, TakesTheResolutionATiffStatesWhenMillimetresFollowFromIt) {
    struct Case {
        const char* name;
        double x;
        double y;
        std::uint16_t unit;
        std::optional<double> expected;
    };
    // The expected dots per inch, e.g. 100 per centimetre is 100 * 2.54 = 254.
    const Case cases[] = {
        {"none", 0, 0, RESUNIT_INCH, std::nullopt},
        {"inches", 300, 300, RESUNIT_INCH, 300.0},
        {"centimetres", 100, 100, RESUNIT_CENTIMETER, 254.0},
        // An aspect ratio alone, and two resolutions: no one scale to use.
        {"no unit", 300, 300, RESUNIT_NONE, std::nullopt},
        {"unequal", 300, 150, RESUNIT_INCH, std::nullopt},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffPage page = grayPage(13, 5, 8, false);
        page.dotsPerInch = c.x;
        page.yResolution = c.y;
        page.resolutionUnit = c.unit;
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".tif");
        ASSERT_TRUE(writeTiff(path, {page}));
        std::vector<GraySheet> sheets;
        // Starts at 1 so the cases expecting no value show the reader clears it rather than
        // leaving it.
        std::optional<double> dpi = 1;
        readRasterDrawing(path.toStdString(), sheets, &dpi);
        ASSERT_EQ(sheets.size(), 1u);
        // A value must be present exactly when the case expects one.
        ASSERT_EQ(dpi.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_NEAR(*dpi, *c.expected, 1e-3);
        }
    }
    // Other formats through their own field (statedResolution), never the
    // resolution their readers make up for a file that states none.
    QImage swatch = swatchImage(13, 5, 1);
    swatch.setDotsPerMeterX(11811);
    swatch.setDotsPerMeterY(11811);
    ASSERT_TRUE(QImageWriter(dir.filePath("a.png"), "png").write(swatch));
    // 11811 dots per metre is 11811 * 0.0254 = 299.9994 dots per inch, and exactly 300 is
    // expected.
    EXPECT_EQ(DrawingPages::open(dir.filePath("a.png").toStdString()).resolution(), 300.0);
    QFile png(dir.filePath("a.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    // The bytes from pngWithPhys, read from memory, must give no resolution.
    EXPECT_FALSE(DrawingPages(tessaline::test::pngWithPhys(png.readAll()), "").resolution());
}

} // namespace

// An icon's directory states one size, and its image may be another: a
// drawing is admitted by the size that will be decoded.
TEST(DrawingReaderBudget, AdmitsAnIconByTheImageItHoldsNotItsDirectory) {
    // A 300 x 200 PNG whose 60000-byte sheet is more than the 32768 bytes a drawing may use under
    // the 64 KiB budget set below.
    const QByteArray png = tessaline::test::whitePng(300, 200);
    ASSERT_FALSE(png.isEmpty());
    // A bitmap header of 600 x 800 (the mask doubles the height) and no rows.
    QByteArray bitmap(40, '\0');
    bitmap[0] = 40;
    bitmap[4] = static_cast<char>(600 & 0xff);
    bitmap[5] = static_cast<char>(600 >> 8);
    bitmap[8] = static_cast<char>(800 & 0xff);
    bitmap[9] = static_cast<char>(800 >> 8);
    bitmap[12] = 1;
    bitmap[14] = 32;
    // No sheets may be held, since the expected texts count only this drawing's needs.
    ASSERT_EQ(RunBudgetOf::budget().held(), 0u) << "the texts expected assume no sheets held";
    // 64 KiB leaves one drawing 32768 bytes.
    const RunBudgetOf limit(std::size_t{64} << 10);
    // The PNG icon must be judged at 300 x 200, not its directory's 16 x 16; the bitmap at 600 x
    // 400 needs 240000 bytes, which prints as 0.2 MB (240000 / 2^20 = 0.23).
    const struct {
        const char* name;
        QByteArray bytes;
        const char* refusal;
    } cases[] = {
        {"a PNG its directory calls 16 x 16", tessaline::test::iconOf(png, 16, 16),
         "Memory budget reached: sheet 1 (300 x 200) needs 60000 bytes, more than the 32768 "
         "bytes one drawing may use (half of TESSALINE_MEMORY_BUDGET)"},
        {"a bitmap its directory leaves to its header", tessaline::test::iconOf(bitmap, 256, 256),
         "Memory budget reached: sheet 1 (600 x 400) needs 0.2 MB, more than the 32768 "
         "bytes one drawing may use (half of TESSALINE_MEMORY_BUDGET)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FailedRead read = readExpectingError(c.bytes);
        EXPECT_TRUE(read.sheets.empty());
        EXPECT_EQ(read.message, c.refusal);
    }
    // Within the budget, the icon reads at its image's size.
    std::vector<GraySheet> sheets;
    // Declared after limit, so it is destroyed first and restores 64 KiB, then limit restores the
    // run's own value.
    const RunBudgetOf enough(std::size_t{1} << 20);
    readRasterDrawing(tessaline::test::iconOf(png, 16, 16), sheets);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].width(), 300);
    EXPECT_EQ(sheets[0].height(), 200);
}

// A format that tells no size before decoding (an Apple icon holding a
// PNG) is held to the budget by Qt's own limit: an image that, at the four
// bytes a pixel Qt counts, needs more than the budget is not decoded.
TEST(DrawingReaderBudget, HoldsQtsDecodersToTheBudget) {
    // 2000 x 2000 pixels: a 4000000-byte gray sheet, but 16000000 bytes at the four bytes a pixel
    // Qt counts.
    const QByteArray png = tessaline::test::whitePng(2000, 2000);
    ASSERT_FALSE(png.isEmpty());
    const QByteArray icns = tessaline::test::appleIconOf(png);

    // The braces end the 12 MiB limit, restoring the earlier one, before the 64 MiB limit is set.
    ASSERT_EQ(RunBudgetOf::budget().held(), 0u);
    {
        // 16 MB as Qt counts it: beyond a budget of 12 MiB, which a 4 MB
        // sheet would fit.
        const RunBudgetOf limit(std::size_t{12} << 20);
        // Half of 12582912 bytes, 6291456, would hold the 4000000-byte sheet, so only the limit
        // given to Qt can refuse this image.
        const FailedRead read = readExpectingError(icns);
        EXPECT_TRUE(read.sheets.empty());
        EXPECT_FALSE(read.message.empty());
    }
    // At 64 MiB Qt's 16000000 bytes fit, and the icon reads at its PNG's full width.
    const RunBudgetOf limit(std::size_t{64} << 20);
    std::vector<GraySheet> sheets;
    readRasterDrawing(icns, sheets);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].width(), 2000);
}
