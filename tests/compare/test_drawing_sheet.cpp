/*
 * Checks that DrawingSheet stores pages whose pixels are all 0 or 255 as bit-packed rows and keeps
 * any other page gray, and that toGray and gray give back the exact pixels either way. It also
 * checks that compacted sheets give back the same pixels, and that a Comparison built from packed
 * or compact pages composes pixel for pixel like one built from the gray pages. The BilevelTiff
 * fixture writes 1-bit TIFFs into a temporary directory. Those tests check that readBilevelTiff
 * agrees with readRasterDrawing, and that it returns nothing for mixed, truncated or missing
 * files.
 */
#include "common/error.h"
#include "compare/bilevel_tiff.h"
#include "compare/comparison.h"
#include "compare/drawing_reader.h"
#include "compare/drawing_sheet.h"
#include "compare/overlay.h"
#include "support/test_images.h"
#include "support/tiff_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace tessaline;
using compare::ComposedSheet;
using compare::DrawingSheet;
using compare::GraySheet;

namespace {

// Ink (0) and paper (255) in a fixed pseudo-random pattern; with `gray`, one
// pixel of 128 in the middle as well.
GraySheet speckled(int width, int height, unsigned seed, bool gray = false) {
    // A fixed seed makes each page the same on every run; about one pixel in three is ink.
    std::minstd_rand random(seed);
    GraySheet sheet(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sheet.row(y)[x] = random() % 3 == 0 ? 0 : 255;
    // One pixel of 128 is enough to stop the page from being bilevel, so DrawingSheet must keep it
    // gray.
    if (gray)
        sheet.row(height / 2)[width / 2] = 128;
    return sheet;
}

bool sameGray(const GraySheet& a, const GraySheet& b) {
    // When there are no bytes, memcmp is skipped, so an empty sheet's data pointer is never read.
    return a.width() == b.width() && a.height() == b.height() &&
           (a.byteCount() == 0 || std::memcmp(a.data(), b.data(), a.byteCount()) == 0);
}

// Widths about the byte boundaries of a packed row, and one of several words.
TEST(DrawingSheet, BilevelPagesPackAndComeBackUnchangedOthersStayGray) {
    const struct {
        int width, height;
        bool gray;
    } cases[] = {{1, 1, false},  {7, 3, false},   {8, 2, false}, {9, 5, false}, {63, 4, false},
                 {65, 3, false}, {131, 7, false}, {9, 5, true},  {64, 3, true}};
    // The seed is incremented before use, so the first case gets seed 2 and no two cases share a
    // pattern.
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << " x " << c.height << (c.gray ? " gray" : ""));
        const GraySheet page = speckled(c.width, c.height, ++seed, c.gray);
        const DrawingSheet sheet(page.clone());
        EXPECT_EQ(sheet.width(), c.width);
        EXPECT_EQ(sheet.height(), c.height);
        EXPECT_EQ(sheet.packed(), !c.gray);
        // Gray pages keep one byte per pixel; packed pages take packedRowBytes(width) bytes for
        // each row.
        EXPECT_EQ(sheet.byteCount(),
                  c.gray ? page.byteCount() : DrawingSheet::packedRowBytes(c.width) * c.height);
        EXPECT_TRUE(sameGray(sheet.toGray(), page));
        // A scratch buffer left larger by an earlier page is reused as it is.
        GraySheet scratch(200, 10);
        // The result is compared with the page itself, so it must have the page's size, not the
        // 200 x 10 of the scratch buffer.
        EXPECT_TRUE(sameGray(sheet.gray(scratch), page));
    }
}

TEST(DrawingSheet, PackedRowsReadHighestBitFirstSetBitsAsInkAndIgnoreTheRest) {
    GraySheet rows(2, 1);
    // Pixels 0 and 7 are ink because their bits are set, reading the high bit first.
    rows.row(0)[0] = 0b1000'0001;
    // Bit 7 is clear and bit 6 is set, so pixel 8 is paper and pixel 9 is ink.
    rows.row(0)[1] = 0b0111'1111; // only its first two bits are pixels
    const DrawingSheet sheet = DrawingSheet::fromPackedRows(10, 1, std::move(rows));
    const GraySheet gray = sheet.toGray();
    const std::vector<int> expected{0, 255, 255, 255, 255, 255, 255, 0, 255, 0};
    EXPECT_EQ(std::vector<int>(gray.row(0), gray.row(0) + 10), expected);
    // 17 pixels need more than the two bytes per row given, so the sheet is refused with Error.
    EXPECT_THROW(DrawingSheet::fromPackedRows(17, 1, GraySheet(2, 1)), Error);
}

// The composition reads packed pages as the gray pages they stand for.
TEST(DrawingSheet, ComparisonOfPackedPagesComposesAsTheGrayPages) {
    std::vector<GraySheet> oldGray, newGray;
    oldGray.push_back(speckled(70, 50, 11));
    // The second old page is gray, so the comparison mixes packed and gray pages.
    oldGray.push_back(speckled(40, 30, 12, true));
    oldGray.push_back(speckled(33, 20, 13));
    // There are only two new pages, so the third old page has no partner and is composed against
    // nullptr.
    newGray.push_back(speckled(66, 52, 14));
    newGray.push_back(speckled(40, 30, 15));
    std::vector<DrawingSheet> oldPages, newPages;
    for (const GraySheet& page : oldGray)
        oldPages.emplace_back(page.clone());
    for (const GraySheet& page : newGray)
        newPages.emplace_back(page.clone());
    const compare::Composition c{
        {0, 0, 255, 255}, {255, 0, 0, 255}, {0, 0, 0, 255}, {255, 250, 0, 255}, true, 10};
    const compare::Comparison comparison(oldPages, newPages, c);
    ASSERT_EQ(comparison.size(), 3u);
    ComposedSheet reused;
    compare::Comparison::Scratch scratch;
    for (std::size_t i = 0; i < comparison.size(); ++i) {
        SCOPED_TRACE(i);
        // The expected sheet comes straight from the gray pages, so any loss in packing would show
        // as a difference.
        const ComposedSheet expected = compare::image_op_blur(
            &oldGray[i], i < newGray.size() ? &newGray[i] : nullptr, c.highlight, c.oldColor,
            c.newColor, c.bothColor, c.highlightColor, c.sigma);
        std::string why;
        EXPECT_TRUE(test::sameSheet(comparison[i], expected, &why)) << why;
        // The same output sheet and scratch are reused across pages of differing sizes, and must
        // give the same result as indexing.
        comparison.compose(i, reused, scratch);
        EXPECT_TRUE(test::sameSheet(reused, expected, &why)) << why;
    }
}

// A compact page stands for the same pixels: bilevel and gray, a byte's
// pixels and fewer, one band and several (the last one shorter), and a
// comparison of compact pages composes as one of the pages it was made from.
TEST(DrawingSheet, CompactPagesGiveBackTheirPixelsAndComposeAsThePagesTheyStandFor) {
    const struct {
        int width, height;
        bool gray;
    } cases[] = {{1, 1, false},     {9, 5, false},      {9, 5, true},
                 {3000, 300, true}, {40000, 70, false}, {131, 7, false}};
    unsigned seed = 20;
    std::vector<DrawingSheet> whole, compact;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.width << " x " << c.height << (c.gray ? " gray" : ""));
        const GraySheet page = speckled(c.width, c.height, ++seed, c.gray);
        whole.emplace_back(page.clone());
        // The whole sheet is kept, because the reference comparison below is built from the
        // uncompacted pages.
        compact.push_back(whole.back().compacted());
        const DrawingSheet& sheet = compact.back();
        EXPECT_TRUE(sheet.compact());
        EXPECT_EQ(sheet.packed(), !c.gray);
        // A compact sheet exposes no packed rows, so callers must read its pixels through gray or
        // toGray.
        EXPECT_EQ(sheet.packedRows(), nullptr);
        EXPECT_EQ(sheet.width(), c.width);
        EXPECT_EQ(sheet.height(), c.height);
        // This scratch buffer is smaller than most pages, so gray has to grow it.
        GraySheet scratch(5, 5);
        EXPECT_TRUE(sameGray(sheet.gray(scratch), page));
        // Compacting a sheet that is already compact must still keep every pixel.
        EXPECT_TRUE(sameGray(sheet.compacted().toGray(), page));
    }
    // What compacting is for: a blank A0 sheet at 150 dpi in a few kilobytes.
    GraySheet blank(static_cast<int>(DrawingSheet::packedRowBytes(7022)), 4967);
    // Zero bytes mean no set bits, so every pixel is paper; the bound 64 << 10 is 65536 bytes.
    std::memset(blank.data(), 0, blank.byteCount());
    EXPECT_LT(DrawingSheet::fromPackedRows(7022, 4967, std::move(blank)).compacted().byteCount(),
              std::size_t{64} << 10);

    const compare::Composition c{
        {0, 0, 255, 255}, {255, 0, 0, 255}, {0, 0, 0, 255}, {255, 250, 0, 255}, true, 10};
    // Each page against the next one, so that sizes and kinds differ.
    std::vector<DrawingSheet> wholeNew(whole.begin() + 1, whole.end());
    std::vector<DrawingSheet> compactNew(compact.begin() + 1, compact.end());
    const compare::Comparison expected(whole, wholeNew, c);
    const compare::Comparison actual(compact, compactNew, c);
    ComposedSheet a, b;
    compare::Comparison::Scratch scratchA, scratchB;
    std::vector<compare::ChangeRegion> regionsA, regionsB;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        expected.compose(i, a, scratchA, &regionsA);
        actual.compose(i, b, scratchB, &regionsB);
        std::string why;
        EXPECT_TRUE(test::sameSheet(b, a, &why)) << why;
        // Only the number of change regions is compared, not their positions.
        EXPECT_EQ(regionsB.size(), regionsA.size());
    }
}

class BilevelTiff : public ::testing::Test {
protected:
    // A 1-bit page of `sheet` as a TIFF page of `photometric`.
    static test::TiffPage bilevelPage(const GraySheet& sheet, std::uint16_t photometric,
                                      std::uint32_t rowsPerStrip) {
        test::TiffPage page;
        page.width = sheet.width();
        page.height = sheet.height();
        page.bitsPerSample = 1;
        page.photometric = photometric;
        page.compression = COMPRESSION_PACKBITS;
        page.rowsPerStrip = rowsPerStrip;
        const std::size_t rowBytes = test::tiffRowBytes(page);
        // The data is zero-filled first because the loop only ever sets bits.
        page.data.assign(rowBytes * static_cast<std::size_t>(sheet.height()), 0);
        // With min-is-white a set bit is ink; with min-is-black a set bit is paper, so the test
        // below sets a bit when the pixel's ink-ness matches inkIsOne.
        const bool inkIsOne = photometric == PHOTOMETRIC_MINISWHITE;
        for (int y = 0; y < sheet.height(); ++y)
            for (int x = 0; x < sheet.width(); ++x)
                if ((sheet.row(y)[x] == 0) == inkIsOne)
                    page.data[rowBytes * y + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        return page;
    }
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // Each test writes its files here, and QTemporaryDir removes them when the fixture is
    // destroyed.
    QTemporaryDir dir;
};

// What Ghostscript writes (min-is-white, PackBits, several pages) and its
// min-is-black cousin read as the general reader reads them, without gray.
TEST_F(BilevelTiff, ReadsPagesAsTheGeneralReaderDoes) {
    std::vector<GraySheet> sheets;
    sheets.push_back(speckled(37, 21, 21));
    sheets.push_back(speckled(64, 9, 22));
    sheets.push_back(speckled(9, 40, 23));
    for (std::uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
        SCOPED_TRACE(photometric);
        std::vector<test::TiffPage> pages;
        for (const GraySheet& sheet : sheets)
            pages.push_back(bilevelPage(sheet, photometric, 4));
        const std::string file = path("bilevel.tif");
        ASSERT_TRUE(test::writeTiff(QString::fromStdString(file), pages));
        std::vector<GraySheet> general;
        compare::readRasterDrawing(file, general);
        const auto packed = compare::readBilevelTiff(file);
        ASSERT_TRUE(packed);
        ASSERT_EQ(packed->size(), general.size());
        for (std::size_t i = 0; i < general.size(); ++i) {
            EXPECT_TRUE((*packed)[i].packed());
            EXPECT_TRUE(sameGray((*packed)[i].toGray(), general[i])) << "page " << i;
            EXPECT_TRUE(sameGray(general[i], sheets[i])) << "page " << i;
        }
    }
}

// Anything but plain bilevel pages, and damage, is left to the general reader.
TEST_F(BilevelTiff, LeavesOtherFilesToTheGeneralReader) {
    const GraySheet sheet = speckled(30, 20, 31);
    test::TiffPage gray;
    gray.width = 30;
    gray.height = 20;
    gray.data.assign(sheet.data(), sheet.data() + sheet.byteCount());
    const std::string mixed = path("mixed.tif");
    ASSERT_TRUE(test::writeTiff(QString::fromStdString(mixed),
                                {bilevelPage(sheet, PHOTOMETRIC_MINISWHITE, 0), gray}));
    EXPECT_FALSE(compare::readBilevelTiff(mixed));

    const std::string whole = path("whole.tif");
    ASSERT_TRUE(test::writeTiff(QString::fromStdString(whole),
                                {bilevelPage(sheet, PHOTOMETRIC_MINISWHITE, 0)}));
    QFile file(QString::fromStdString(whole));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    // Cut short: the page's directory, written last, is gone.
    const std::string cut = path("cut.tif");
    QFile cutFile(QString::fromStdString(cut));
    ASSERT_TRUE(cutFile.open(QIODevice::WriteOnly));
    // Only the first 20 bytes are kept, so the file header survives but the page data does not.
    cutFile.write(bytes.left(20));
    cutFile.close();
    EXPECT_FALSE(compare::readBilevelTiff(cut));
    // A missing file has to give an empty result without throwing, since a throw would fail the
    // test.
    EXPECT_FALSE(compare::readBilevelTiff(path("missing.tif")));
}

} // namespace
