/*
 * Tests compareWords, which takes the old and new words of a sheet, its change regions and a
 * placement, and returns one RegionWords per region plus a list of word changes that no region
 * touches. The helpers build words of a fixed height and character width, lines of such words, and
 * regions. A table-driven test covers one region case at a time. Further tests check a word moved
 * between two regions, changes outside every region, a row of identical words, the alignment shift
 * with ignored areas, and a very large input.
 */
#include "text/word_changes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tessaline::text {

// Lets gtest print a RegionWords in failure messages; defining it in the type's namespace lets
// argument-dependent lookup find it.
void PrintTo(const RegionWords& words, std::ostream* out) {
    *out << "{\"" << words.oldText << "\", \"" << words.newText << "\", \"" << words.change
         << "\", " << (words.movedOnly ? "moved only" : "not moved only") << "}";
}

namespace {

// At 150 dpi a millimetre is 5.9 pixels; words 20 pixels tall (some 3.4 mm),
// each character 12 pixels wide.
constexpr double kSize = 20;

// The box spans one charWidth per character: "S235" at x 220 runs from 220 to 268, and from y to y
// + 20.
pdf::TextWord word(const std::string& text, double x, double y, double charWidth = 12) {
    pdf::TextWord w;
    w.text = text;
    w.box = {x, y, x + charWidth * static_cast<double>(text.size()), y + kSize};
    w.size = kSize;
    return w;
}

// Words of a line from `x`, a blank of one character between them.
std::vector<pdf::TextWord> line(const std::vector<std::string>& texts, double x, double y) {
    std::vector<pdf::TextWord> words;
    for (const std::string& text : texts) {
        words.push_back(word(text, x, y));
        // Advances past the word and one blank: "MATERIAL:" (9 characters) moves x by 120, so the
        // title's "S235" starts at 220.
        x += 12 * static_cast<double>(text.size() + 1);
    }
    return words;
}

// Joins word lists; `a` is taken by value and returned extended.
std::vector<pdf::TextWord> operator+(std::vector<pdf::TextWord> a,
                                     const std::vector<pdf::TextWord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every region gets the same values apart from its box, so the cases differ only in where their
// region lies.
compare::ChangeRegion region(int x, int y, int width, int height) {
    return {1, {x, y, width, height}, 10, 10};
}

// One table row: the name for SCOPED_TRACE, both word lists, the single region and what that
// region should report.
struct RegionCase {
    const char* name;
    std::vector<pdf::TextWord> oldWords;
    std::vector<pdf::TextWord> newWords;
    compare::ChangeRegion region;
    RegionWords expected;
};

TEST(CompareWords, SaysWhatChangedInEachRegionAsAReaderWould) {
    const auto title = line({"MATERIAL:", "S235"}, 100, 100);
    // A shift of 20 pixels is some 3.4 mm and is expected as "moved" with movedOnly true. The same
    // shift under a region wider and taller than the word keeps movedOnly false. A wider character
    // width alone gives no change. Ten added words are expected cut to eight and an ellipsis.
    const std::vector<RegionCase> cases = {
        {"a value changed",
         title,
         line({"MATERIAL:", "S355"}, 100, 100),
         region(222, 102, 46, 16),
         {"S235", "S355", "S235 \u2192 S355", false}},
        {"a line added",
         title,
         title + line({"NOTE", "4", "WELDS", "GROUND"}, 100, 400),
         region(100, 402, 200, 16),
         {"", "NOTE 4 WELDS GROUND", "added: NOTE 4 WELDS GROUND", false}},
        {"a line removed",
         title + line({"SEE", "SHEET", "2"}, 100, 400),
         title,
         region(100, 402, 120, 16),
         {"SEE SHEET 2", "", "removed: SEE SHEET 2", false}},
        {"a long line added is cut short",
         {},
         line({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"}, 100, 400),
         region(100, 402, 230, 16),
         {"", "A B C D E F G H I J", "added: A B C D E F G H \u2026", false}},
        {"a word moved a few millimetres",
         title + line({"REVISED"}, 600, 100),
         title + line({"REVISED"}, 620, 100),
         region(600, 102, 104, 16),
         {"REVISED", "REVISED", "moved: REVISED", true}},
        {"a word re-set in another font",
         {word("NOTE", 100, 100, 12)},
         {word("NOTE", 100, 100, 13)},
         region(100, 102, 52, 16),
         {"NOTE", "NOTE", "", false}},
        {"a note re-flowed",
         line({"ALL", "SIZES", "IN", "MM"}, 100, 100),
         line({"ALL", "SIZES"}, 100, 100) + line({"IN", "MM"}, 100, 130),
         region(100, 102, 180, 46),
         {"ALL SIZES IN MM", "ALL SIZES IN MM", "moved: IN MM", true}},
        {"a word moved beside a line drawn",
         line({"REVISED"}, 600, 100),
         line({"REVISED"}, 620, 100),
         region(560, 102, 144, 60),
         {"REVISED", "REVISED", "moved: REVISED", false}},
        {"a value changed and a word moved",
         title + line({"R12"}, 600, 100),
         line({"MATERIAL:", "S355"}, 100, 100) + line({"R12"}, 615, 100),
         region(222, 102, 430, 16),
         {"S235 R12", "S355 R12", "S235 \u2192 S355; moved: R12", false}},
        {"no words", title, title, region(100, 600, 50, 50), {"", "", "", false}},
    };
    for (const RegionCase& c : cases) {
        // Names the failing case in gtest's output.
        SCOPED_TRACE(c.name);
        const SheetWords sheet = compareWords(c.oldWords, c.newWords, {c.region}, {});
        ASSERT_EQ(sheet.regions.size(), 1u);
        EXPECT_EQ(sheet.regions[0], c.expected);
        // The test expects every case's changed words to lie under its region, leaving nothing
        // unmarked.
        EXPECT_TRUE(sheet.unmarked.empty());
    }
}

// SCALE lies at 400 to 460 on the old sheet and at 440 to 500 on the new one. The first region
// touches only the old place and the second only the new, yet both are expected to report the
// move.
TEST(CompareWords, AWordMovedFromOneRegionToAnotherIsMovedInBoth) {
    const auto oldWords = line({"DETAIL", "A"}, 100, 100) + line({"SCALE"}, 400, 100);
    const auto newWords = line({"DETAIL", "A"}, 100, 100) + line({"SCALE"}, 440, 100);
    const SheetWords sheet =
        compareWords(oldWords, newWords, {region(400, 102, 20, 16), region(490, 102, 10, 16)}, {});
    ASSERT_EQ(sheet.regions.size(), 2u);
    EXPECT_EQ(sheet.regions[0].change, "moved: SCALE");
    EXPECT_EQ(sheet.regions[1].change, "moved: SCALE");
}

TEST(CompareWords, ListsWordChangesWhereNoRegionLies) {
    // Same glyphs, other characters: the pixels did not change.
    const auto oldWords = line({"PART", "A1"}, 100, 100) + line({"QTY", "4"}, 100, 800);
    const auto newWords = line({"PART", "A2"}, 100, 100) + line({"QTY", "4"}, 100, 800) +
                          line({"HIDDEN", "NOTE"}, 900, 900);
    const SheetWords sheet = compareWords(oldWords, newWords, {}, {});
    ASSERT_EQ(sheet.unmarked.size(), 2u);
    EXPECT_EQ(sheet.unmarked[0].change, "A1 \u2192 A2");
    EXPECT_EQ(sheet.unmarked[0].oldText, "A1");
    EXPECT_EQ(sheet.unmarked[0].newText, "A2");
    // "A1" follows "PART" (100 to 148) and a blank, so it starts at 160: it is 24 wide and 20
    // tall.
    EXPECT_EQ(sheet.unmarked[0].box, (compare::SheetBox{160, 100, 24, 20}));
    EXPECT_EQ(sheet.unmarked[1].change, "added: HIDDEN NOTE");
    // A word a region touches is told there, not again.
    const SheetWords marked = compareWords(oldWords, newWords, {region(160, 100, 20, 20)}, {});
    ASSERT_EQ(marked.unmarked.size(), 1u);
    EXPECT_EQ(marked.regions[0].change, "A1 \u2192 A2");
}

TEST(CompareWords, FindsEachWordOfARowOfTheSameValue) {
    // A schedule's column of quantities, two hundred "1" in a row, one of
    // them made "2": each other "1" is its own namesake, however many stand
    // on its row.
    std::vector<pdf::TextWord> oldWords;
    std::vector<pdf::TextWord> newWords;
    // The words stand at x = 100 + 30k, so the changed one, at k = 150, lies at 4600, where the
    // region is placed.
    for (int k = 0; k < 200; ++k) {
        oldWords.push_back(word("1", 100 + 30 * k, 100));
        newWords.push_back(word(k == 150 ? "2" : "1", 100 + 30 * k, 100));
    }
    const SheetWords sheet = compareWords(oldWords, newWords, {region(4600, 102, 10, 16)}, {});
    EXPECT_EQ(sheet.regions[0], (RegionWords{"1", "2", "1 \u2192 2", false}));
    EXPECT_TRUE(sheet.unmarked.empty());
}

TEST(CompareWords, TakesTheAlignmentShiftAndIgnoredAreas) {
    const auto oldWords = line({"GRID", "B4"}, 100, 100);
    const auto shifted = line({"GRID", "B4"}, 60, 70);
    WordPlacement placement;
    placement.dx = 40;
    placement.dy = 30;
    // The new words lie exactly 40 and 30 pixels off the old ones; with that shift given, the
    // region is expected to report no change.
    EXPECT_EQ(compareWords(oldWords, shifted, {region(100, 100, 80, 20)}, placement).regions[0],
              (RegionWords{"GRID B4", "GRID B4", "", false}));
    placement = {};
    // The area spans x 100 to 500 and y 900 to 1000, which covers the stamp added at y 920, so its
    // words must not be listed.
    placement.ignored = {{100, 900, 400, 100}};
    const auto stamped = oldWords + line({"PRINTED", "MONDAY"}, 100, 920);
    EXPECT_TRUE(compareWords(oldWords, stamped, {}, placement).unmarked.empty());
}

TEST(CompareWords, StaysBoundedOnAHostileSheet) {
    // Forty thousand words of the same text on one line against a shifted
    // copy, and a region over all of them.
    std::vector<pdf::TextWord> oldWords;
    std::vector<pdf::TextWord> newWords;
    // Words 3 pixels apart but 12 wide overlap each other. The new copy is shifted by 1 pixel and
    // every other word reads "Y".
    for (int k = 0; k < 40000; ++k) {
        oldWords.push_back(word("X", k * 3.0, 100));
        newWords.push_back(word(k % 2 ? "X" : "Y", k * 3.0 + 1, 100));
    }
    const SheetWords sheet = compareWords(oldWords, newWords, {region(0, 100, 120000, 20)}, {});
    ASSERT_EQ(sheet.regions.size(), 1u);
    // Only the start of the text is checked, along with that some change is reported; the test
    // mainly requires that the call finishes.
    EXPECT_EQ(sheet.regions[0].oldText.substr(0, 5), "X X X");
    EXPECT_FALSE(sheet.regions[0].change.empty());
}

} // namespace
} // namespace tessaline::text
