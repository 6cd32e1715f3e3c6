#pragma once

#include "compare/change_regions.h"
#include "pdf/text_layer.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tessaline::text {

// What the words of one change region say before and after.
struct RegionWords {
    // The words inside or touching the region's box on each side, in reading
    // order, joined by blanks (at most kMostWordsShown, then " …").
    std::string oldText;
    std::string newText;
    // What changed in words, in reading order, parts joined by "; ":
    // "S235 → S355" (words replaced), "added: NOTE 4 …", "removed: …",
    // "moved: …" (the same words in another place). Empty when the words
    // read the same and none moved (text re-set in another font, or no
    // text at all).
    std::string change;
    // The region's only difference is words that moved unchanged: no word
    // was added, removed or replaced, at least one moved, and what moved
    // covers the region's box.
    bool movedOnly = false;
    friend bool operator==(const RegionWords&, const RegionWords&) = default;
};

// A change of words where no change region lies (the glyphs drawn are the
// same, or the text is not drawn).
struct UnmarkedChange {
    // What the words cover, in sheet pixels (old and new together).
    compare::SheetBox box;
    std::string oldText;
    std::string newText;
    std::string change;
    friend bool operator==(const UnmarkedChange&, const UnmarkedChange&) = default;
};

struct SheetWords {
    // One for each region given, in the same order.
    std::vector<RegionWords> regions;
    // In reading order of where they lie.
    std::vector<UnmarkedChange> unmarked;
    friend bool operator==(const SheetWords&, const SheetWords&) = default;
};

// Where the words of the two sheets are, against each other, and how far
// a word may move and still be the same word.
struct WordPlacement {
    // The sheets' resolution, pixels per inch (> 0).
    double dpi = 150;
    // The new sheet's shift as the comparison applied it: new pixel (x, y)
    // lies on old pixel (x + dx, y + dy).
    int dx = 0;
    int dy = 0;
    // Boxes, in sheet pixels (the old sheet's), whose words are left out:
    // the comparison's ignored areas.
    std::vector<compare::SheetBox> ignored;
};

// The most words a region's text shows, and a part of a change.
inline constexpr std::size_t kMostWordsShown = 200;
inline constexpr std::size_t kMostWordsInAPart = 8;
// A word whose place moved by at most this much is the same word.
inline constexpr double kMovedReachMm = 8.0;

// Compares the words of an old and a new sheet (each in reading order, as
// pdf::parseTextLayer gives them) around the change regions found in their
// pixels. A word is the same word when it has the same characters, whatever
// its font or size: in place (its start within a fifth of its size, or
// 0.3 mm), moved (within kMovedReachMm), or in the same place in the
// region's reading order (a note re-flowed). Each region's words are
// compared in reading order, so that a changed value reads as "S235 →
// S355" and a new line as "added: …". The words that changed where no
// region lies are gathered by where they lie. Bounded work on any input.
SheetWords compareWords(const std::vector<pdf::TextWord>& oldWords,
                        const std::vector<pdf::TextWord>& newWords,
                        const std::vector<compare::ChangeRegion>& regions,
                        const WordPlacement& placement);

} // namespace tessaline::text
