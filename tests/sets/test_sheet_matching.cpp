/*
 * Checks sets::matchSheets, which pairs the sheets of an old and a new drawing set by sheet number
 * or by likeness of signature, against synthetic sets and one rendered set. sheet() seeds its
 * random content from a sheet id, so equal ids give the same content and different ids give
 * unrelated content. set() turns short text codes into SheetIdentity lists. entries() writes a
 * result back as text, so each expectation is a single string. The table test also recounts the
 * entries to check the result's pairs, added, removed and moved totals.
 */
#include "drawing_set.h"
#include "sets/sheet_matching.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tessaline;
using sets::MatchKind;
using sets::SheetIdentity;
using sets::SheetSignature;

namespace {

// A sheet of a set that all share a frame: the grid's outer cells and a
// title block, then content of its own in a few hundred cells. Its revision
// (`revised`) differs in a dozen cells.
SheetSignature sheet(int id, bool revised = false, bool frame = true) {
    SheetSignature s;
    s.width = 1684;
    s.height = 1191;
    // Cells are indexed row by row, r * columns + c, over a square grid of SheetSignature::columns
    // per side; the frame is that grid's border plus the block of cells with r above 52 and c
    // above 40.
    constexpr int n = SheetSignature::columns;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (frame && (r == 0 || c == 0 || r == n - 1 || c == n - 1 || (r > 52 && c > 40)))
                s.ink[static_cast<std::size_t>(r * n + c)] = 0.5f;
    // Seeded by the id alone, so an original and its revision start from the same content; random
    // cells may land on the frame and overwrite its 0.5.
    std::mt19937 random(static_cast<unsigned>(id) * 7919u + 1);
    for (int k = 0; k < 400; ++k)
        s.ink[random() % SheetSignature::cells] = static_cast<float>(random() % 16 + 1) / 16;
    // The edits draw from a generator of their own, also seeded by id, so a revision differs from
    // its original in at most twelve cells.
    if (revised) {
        std::mt19937 edits(static_cast<unsigned>(id) + 77u);
        for (int k = 0; k < 12; ++k)
            s.ink[edits() % SheetSignature::cells] = 0.25f;
    }
    return s;
}

// "3" is sheet 3, "3'" its revision; "3=A-7" gives it the number A-7.
std::vector<SheetIdentity> set(const std::vector<std::string>& sheets) {
    std::vector<SheetIdentity> out;
    for (const std::string& text : sheets) {
        SheetIdentity identity;
        const std::size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        // std::stoi reads the leading digits and stops at the quote, so "3'" gives id 3, marked
        // revised by its trailing quote; without an '=' the number stays unset.
        identity.signature = sheet(std::stoi(name), name.back() == '\'');
        if (equals != std::string::npos)
            identity.number = text.substr(equals + 1);
        out.push_back(identity);
    }
    return out;
}

// "old:new" per entry, '-' for none, then N or C for how they were paired
// and '*' when moved.
std::string entries(const sets::SheetMatching& matching) {
    std::string out;
    for (const sets::MatchEntry& e : matching.entries) {
        if (!out.empty())
            out += ' ';
        // Indexes are positions in the old and new input lists; an entry lacking the new side is a
        // removed sheet, one lacking the old side an added sheet.
        out += e.oldIndex ? std::to_string(*e.oldIndex) : "-";
        out += ':';
        out += e.newIndex ? std::to_string(*e.newIndex) : "-";
        // Any other match kind adds no letter, as unpaired entries show.
        out += e.match == MatchKind::Number ? "N" : e.match == MatchKind::Content ? "C" : "";
        out += e.moved ? "*" : "";
    }
    return out;
}

} // namespace

TEST(SheetMatching, Table) {
    struct Case {
        const char* what;
        std::vector<std::string> oldSet;
        std::vector<std::string> newSet;
        const char* expected;
    };
    // Expectations list entries in new-set order, a removed sheet kept beside its old neighbours
    // and ahead of a sheet added at the same place. In "a sheet moved" the new order 1, 4, 2, 3, 5
    // puts old 3 second, and only it is starred, not 1 and 2 which it jumped over.
    const Case cases[] = {
        {"the same set twice",
         {"1", "2", "3", "4"},
         {"1'", "2'", "3'", "4'"},
         "0:0C 1:1C 2:2C 3:3C"},
        {"a sheet inserted", {"1", "2", "3"}, {"1'", "9", "2'", "3'"}, "0:0C -:1 1:2C 2:3C"},
        {"a sheet removed", {"1", "2", "3", "4"}, {"1'", "3'", "4'"}, "0:0C 1:- 2:1C 3:2C"},
        {"the first sheets removed", {"1", "2", "3", "4"}, {"3'", "4'"}, "0:- 1:- 2:0C 3:1C"},
        {"the last sheets removed", {"1", "2", "3", "4"}, {"1'", "2'"}, "0:0C 1:1C 2:- 3:-"},
        {"a sheet moved",
         {"1", "2", "3", "4", "5"},
         {"1'", "4'", "2'", "3'", "5'"},
         "0:0C 3:1C* 1:2C 2:3C 4:4C"},
        {"inserted, removed and moved at once",
         {"1", "2", "3", "4", "5", "6"},
         {"1'", "8", "3'", "6'", "4'", "5'"},
         "0:0C 1:- -:1 2:2C 5:3C* 3:4C 4:5C"},
        {"renumbered: the content pairs it",
         {"1=A-1", "2=A-2", "3=A-3"},
         {"1'=A-1", "2'=A-9", "3'=A-3"},
         "0:0N 1:1C 2:2N"},
        {"numbers pair sheets whatever their content",
         {"1=A-1", "2=A-2"},
         {"1'=A-1", "7=A-2"},
         "0:0N 1:1N"},
        {"numbers given twice fall back to the content",
         {"1=A-1", "2=A-1", "3=A-3"},
         {"2'=A-1", "1'=A-1", "3'=A-3"},
         "1:0C* 0:1C 2:2N"},
        {"numbers moved out of order",
         {"1=A-1", "2=A-2", "3=A-3"},
         {"3'=A-3", "1'=A-1", "2'=A-2"},
         "2:0N* 0:1N 1:2N"},
        {"different sheets of one set pair nothing",
         {"1", "2", "3"},
         {"4", "5", "6"},
         "0:- 1:- 2:- -:0 -:1 -:2"},
        {"one set empty", {}, {"1", "2"}, "-:0 -:1"},
        {"the other empty", {"1", "2"}, {}, "0:- 1:-"},
    };
    // Among the number cases: new sheet 7 has content unrelated to old sheet 2 yet pairs with it
    // through A-2; A-1 given twice pairs nothing by number, so content pairs those sheets; A-9
    // matches no old number, so that sheet pairs by content.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const sets::SheetMatching m = sets::matchSheets(set(c.oldSet), set(c.newSet));
        EXPECT_EQ(entries(m), c.expected);
        // Totals recounted from the entries: both sides present is a pair, no old side is added,
        // no new side is removed.
        std::size_t pairs = 0, added = 0, removed = 0, moved = 0;
        for (const auto& e : m.entries) {
            pairs += e.oldIndex && e.newIndex;
            added += !e.oldIndex;
            removed += !e.newIndex;
            moved += e.moved;
            // Every pair, whether made by number or by content, must report a positive similarity.
            if (e.oldIndex && e.newIndex) {
                EXPECT_GT(e.similarity, 0.0);
            }
        }
        EXPECT_EQ(m.pairs, pairs);
        EXPECT_EQ(m.added, added);
        EXPECT_EQ(m.removed, removed);
        EXPECT_EQ(m.moved, moved);
    }
}

// Drawings on different frames share nothing; nothing pairs.
TEST(SheetMatching, UnrelatedDrawingsPairNothing) {
    // Old sheets have the frame and ids 0 to 2, new ones no frame and ids 10 and 11, and none has
    // a number, so every sheet ends up removed or added.
    std::vector<SheetIdentity> a(3), b(2);
    for (int k = 0; k < 3; ++k)
        a[static_cast<std::size_t>(k)].signature = sheet(k, false, true);
    for (int k = 0; k < 2; ++k)
        b[static_cast<std::size_t>(k)].signature = sheet(k + 10, false, false);
    const auto m = sets::matchSheets(a, b);
    EXPECT_EQ(m.pairs, 0u);
    EXPECT_EQ(m.added, 2u);
    EXPECT_EQ(m.removed, 3u);
}

// The real set and its revision, with a sheet withdrawn and two swapped:
// every other sheet finds its revision, by content alone; and two halves of
// the set, all sheets on one frame, pair nothing.
TEST(SheetMatching, RenderedSet) {
    const auto& rendered = test::renderedSet();
    ASSERT_EQ(rendered.revisionC.size(), 12u);
    std::vector<SheetIdentity> oldSet, newSet;
    for (const auto& s : rendered.revisionB)
        oldSet.push_back({s, {}, {}, {}});
    // Revision C without its sheet at index 3 and with 8 and 9 swapped: old 3 comes out removed,
    // and old 9 pairs with new 7 as the only moved entry.
    for (std::size_t k : {0, 1, 2, 4, 5, 6, 7, 9, 8, 10, 11})
        newSet.push_back({rendered.revisionC[k], {}, {}, {}});
    const auto m = sets::matchSheets(oldSet, newSet);
    EXPECT_EQ(entries(m), "0:0C 1:1C 2:2C 3:- 4:3C 5:4C 6:5C 7:6C 9:7C* 8:8C 10:9C 11:10C");

    // Sheets 0 to 5 of revision B against sheets 6 to 11 of revision C: different sheets sharing
    // frame and title block must not pair.
    const std::vector<SheetIdentity> first(oldSet.begin(), oldSet.begin() + 6);
    std::vector<SheetIdentity> second;
    for (std::size_t k = 6; k < 12; ++k)
        second.push_back({rendered.revisionC[k], {}, {}, {}});
    EXPECT_EQ(sets::matchSheets(first, second).pairs, 0u);
}
