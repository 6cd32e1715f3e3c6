#include "common/error.h"
#include "drawing_set.h"
#include "sets/sheet_signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

using namespace tessaline;
using compare::GraySheet;
using sets::SheetSignature;

namespace {

// A bilevel page of random strokes.
GraySheet randomPage(int width, int height, unsigned seed) {
    GraySheet page(width, height);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            page.row(y)[x] = 255;
    for (int k = 0; k < 40; ++k) {
        const int x0 = static_cast<int>(random() % static_cast<unsigned>(width));
        const int y0 = static_cast<int>(random() % static_cast<unsigned>(height));
        const int length = static_cast<int>(random() % 60);
        const bool across = random() % 2 == 0;
        for (int i = 0; i < length; ++i) {
            const int x = across ? x0 + i : x0;
            const int y = across ? y0 : y0 + i;
            if (x < width && y < height)
                page.row(y)[x] = 0;
        }
    }
    return page;
}

// The packed rows of a bilevel page, as DrawingSheet::fromPackedRows takes them.
GraySheet packed(const GraySheet& page) {
    GraySheet rows(static_cast<int>(compare::DrawingSheet::packedRowBytes(page.width())),
                   page.height());
    for (int y = 0; y < page.height(); ++y) {
        std::uint8_t* out = rows.row(y);
        for (int b = 0; b < rows.width(); ++b)
            out[b] = 0;
        for (int x = 0; x < page.width(); ++x)
            if (page.row(y)[x] == 0)
                out[x / 8] = static_cast<std::uint8_t>(out[x / 8] | 0x80u >> (x % 8));
    }
    return rows;
}

} // namespace

// One page read three ways (gray, packed, gray with each run of equal rows
// stored once) has one signature, at sizes below, at and above the grid's
// and with widths that are no multiple of eight.
TEST(SheetSignature, GrayPackedAndRowMappedPagesAgree) {
    for (const auto& [width, height] : {std::pair{7, 5}, {256, 256}, {301, 211}, {1003, 517}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        const GraySheet page = randomPage(width, height, static_cast<unsigned>(width));
        const SheetSignature gray = sets::sheetSignature(page);
        EXPECT_EQ(sets::packedSheetSignature(width, height, packed(page)), gray);
        compare::GraySheet scratch;
        EXPECT_EQ(sets::sheetSignature(compare::DrawingSheet(page.clone()), scratch), gray);
        // Every row twice: stored once, mapped twice.
        GraySheet doubled(width, 2 * height);
        compare::RowMap map;
        for (int y = 0; y < 2 * height; ++y) {
            std::copy(page.row(y / 2), page.row(y / 2) + width, doubled.row(y));
            map.push_back(y / 2);
        }
        EXPECT_EQ(sets::sheetSignature(page, &map), sets::sheetSignature(doubled));
        float ink = 0;
        for (float v : gray.ink) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
            ink += v;
        }
        EXPECT_GT(ink, 0.0f);
    }
    EXPECT_THROW(sets::packedSheetSignature(16, 2, GraySheet(3, 2)), Error);
}

TEST(SheetSignature, BlankAndEmptySheets) {
    GraySheet paper(300, 200);
    std::fill(paper.data(), paper.data() + paper.byteCount(), 255);
    const SheetSignature blank = sets::sheetSignature(paper);
    EXPECT_EQ(blank.width, 300);
    EXPECT_EQ(sets::similarity(blank, blank), 1.0);
    EXPECT_EQ(sets::similarity(blank, sets::sheetSignature(randomPage(300, 200, 1))), 0.0);
    EXPECT_EQ(sets::sheetSignature(GraySheet()).width, 0);
}

// The figures the pairing threshold stands on, on a set of twelve sheets
// that share frame and title block: every sheet is far more like its own
// revision than the threshold asks, and every other sheet of the set far
// less, with each set's shared ink taken out as matching does.
TEST(SheetSignature, RevisionsPairAndSheetsOfOneSetDoNot) {
    const auto& set = test::renderedSet();
    ASSERT_EQ(set.revisionB.size(), 12u);
    ASSERT_EQ(set.revisionC.size(), 12u);
    const sets::SharedInk inkB = sets::sharedInk(set.revisionB);
    const sets::SharedInk inkC = sets::sharedInk(set.revisionC);
    constexpr double kMargin = 0.1;
    for (std::size_t i = 0; i < 12; ++i) {
        const auto b = sets::comparableSignature(set.revisionB[i], inkB);
        for (std::size_t j = 0; j < 12; ++j) {
            SCOPED_TRACE(std::string(test::kSetNumbers[i]) + " and " + test::kSetNumbers[j]);
            const double s = sets::similarity(b, sets::comparableSignature(set.revisionC[j], inkC));
            if (i == j)
                EXPECT_GE(s, sets::kPairingThreshold + kMargin);
            else
                EXPECT_LE(s, sets::kPairingThreshold - kMargin);
            if (j != i) {
                EXPECT_LE(sets::similarity(b, sets::comparableSignature(set.revisionB[j], inkB)),
                          sets::kPairingThreshold - kMargin);
            }
        }
    }
}
