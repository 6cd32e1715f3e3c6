#include "drawing_set.h"
#include "pdf/text_layer.h"
#include "sets/sheet_number.h"

#include <gtest/gtest.h>

using namespace tessaline;

TEST(SheetNumber, FromFileNames) {
    struct Case {
        const char* name;
        const char* key; // "" for none
    };
    const Case cases[] = {
        {"A-101 rev B.pdf", "A101"},
        {"A-101 rev C.pdf", "A101"},
        {"A-101_RevC.pdf", "A101"},
        {"a-101-Rev.C.PDF", "A101"},
        {"A101 REV-3.tif", "A101"},
        {"A-101 revision 2.pdf", "A101"},
        {"M2.03 (C).pdf", "M2.03"},
        {"M2.03 [rev B].pdf", "M2.03"},
        {"E-12.pdf", "E12"},
        {"E-12-r2.pdf", "E12"},
        {"E_12_v3.png", "E12"},
        {"S-201A.pdf", "S201A"},
        {"S-201A rev03.pdf", "S201A"},
        {"/plans/rev B/A-102.pdf", "A102"},
        {"2417 A-103 Second floor plan rev C.pdf", "A103"},
        {"DWG 4711.pdf", "DWG4711"},
        {"Plan level 1.pdf", ""},
        {"Ground floor plan.pdf", ""},
        {"rev B.pdf", ""},
        {"12345.pdf", ""},
        {"ABCD-12.pdf", ""},
        {"A-12345.pdf", ""},
        {".pdf", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto number = sets::sheetNumberFromFileName(c.name);
        EXPECT_EQ(number ? number->key : "", c.key);
    }
    EXPECT_EQ(sets::sheetNumberFromFileName("x/A-101_RevC.pdf")->text, "A-101");
}

TEST(SheetNumber, OfAWord) {
    for (const char* yes : {"A-101", "a101", "M2.03", "E-12", "S-201A", "AB_7", "FP 3"})
        EXPECT_TRUE(sets::sheetNumberOf(yes)) << yes;
    for (const char* no : {"", "A-", "101", "A-101-", "REV B", "SHEET 1", "A-101 B", "1A-2"})
        EXPECT_FALSE(sets::sheetNumberOf(no)) << no;
}

namespace {

pdf::TextWord word(const char* text, double left, double top, double size) {
    pdf::TextWord w;
    w.text = text;
    w.size = size;
    w.box = {left, top, left + size * 0.6 * static_cast<double>(std::strlen(text)), top + size};
    return w;
}

} // namespace

// A title block laid out another way: the number top right, beside its
// label; a note in the drawing naming another sheet, a material and a grid
// mark near the edge are passed over.
TEST(SheetNumber, FromWordsOfAPage) {
    pdf::TextPage page;
    page.width = 2000;
    page.height = 1400;
    page.words = {word("DWG", 1700, 40, 12),   word("NO.", 1740, 40, 12),
                  word("M-204", 1790, 36, 30), word("TITLE:", 1700, 90, 12),
                  word("PUMP", 1760, 90, 18),  word("ROOM", 1820, 90, 18),
                  word("A", 30, 700, 10),      word("SEE", 800, 700, 10),
                  word("A-301", 850, 700, 10), word("MATERIAL:", 1650, 1300, 12),
                  word("S235", 1760, 1300, 12)};
    const auto label = sets::sheetLabelOf(page);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->number.key, "M204");
    EXPECT_EQ(label->title.value_or(""), "PUMP ROOM");

    page.words = {word("SEE", 800, 700, 10), word("A-301", 850, 700, 10)};
    EXPECT_FALSE(sets::sheetLabelOf(page));
    EXPECT_FALSE(sets::sheetLabelOf(pdf::TextPage{}));
}

// Every sheet of the rendered set: its number and title from the text
// layer, whatever else the sheet says (the drawing list names every sheet);
// the same sheets drawn as outlines have no text layer and no number.
TEST(SheetNumber, FromTheTextLayerOfTheSet) {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("set.pdf");
    ASSERT_TRUE(test::makeSetPdf(pdf, 1));
    const auto pages = pdf::readTextLayer(test::ghostscript(), pdf.toStdString(), "40");
    ASSERT_EQ(pages.size(), 12u);
    for (std::size_t k = 0; k < pages.size(); ++k) {
        SCOPED_TRACE(test::kSetNumbers[k]);
        const auto label = sets::sheetLabelOf(pages[k]);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->number.text, test::kSetNumbers[k]);
        EXPECT_EQ(label->title.value_or(""), test::kSetTitles[k]);
    }
    const QString outlines = dir.filePath("outlines.pdf");
    ASSERT_TRUE(test::makeSetPdf(outlines, 1, 2, true));
    const auto none = pdf::readTextLayer(test::ghostscript(), outlines.toStdString(), "40");
    ASSERT_EQ(none.size(), 1u);
    EXPECT_FALSE(sets::sheetLabelOf(none[0]));
}
