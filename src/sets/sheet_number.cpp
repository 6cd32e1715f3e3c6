/*
 * Recognises sheet numbers in text and in file names, and finds the sheet number and title on a
 * page of a PDF text layer. numberAt is the single scanner for the number grammar, and its callers
 * differ only in where they start it. sheetNumberOf requires the scan to span the whole text.
 * sheetNumberFromFileName tries it at each token start once withoutRevisionMarks has blanked
 * revision marks. sheetLabelOf scores words near the page edges as candidates, and titleNear looks
 * for a title around the winner. Letters and digits are tested as ASCII only; no locale is
 * consulted.
 */
#include "sets/sheet_number.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessaline::sets {

namespace {

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlnum(char c) {
    return isLetter(c) || isDigit(c);
}

// Changes a to z only; every other byte passes through unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = upper(c);
    return out;
}

// The length of the sheet number that begins text[at], or 0; the key goes
// to `key`. The number must end where the text does or before a character
// that is no letter or digit.
std::size_t numberAt(std::string_view text, std::size_t at, std::string& key) {
    // Scanning "a_101.2b" reads "a" and skips '_', which is left out of the key, to give "A101".
    // The '.' before a digit then adds ".2", and the final letter adds "B", so the key is
    // "A101.2B" and the result is 8.
    key.clear();
    std::size_t i = at;
    // Up to four letters are read so that a fourth is seen and rejects the run instead of
    // truncating it. The digit and fraction loops do the same, reading five and four characters.
    while (i < text.size() && isLetter(text[i]) && i - at < 4)
        key += upper(text[i++]);
    if (key.empty() || key.size() > 3)
        return 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '_' || text[i] == '.' || text[i] == ' '))
        ++i;
    const std::size_t digits = i;
    while (i < text.size() && isDigit(text[i]) && i - digits < 5)
        key += text[i++];
    if (i == digits || i - digits > 4)
        return 0;
    if (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
        const std::size_t fraction = ++i;
        key += '.';
        while (i < text.size() && isDigit(text[i]) && i - fraction < 4)
            key += text[i++];
        if (i - fraction > 3)
            return 0;
    }
    // A trailing letter is taken only when it is the last letter or digit. In "A101BC" it is not
    // taken, and the check below then rejects the whole number.
    if (i < text.size() && isLetter(text[i]) && (i + 1 == text.size() || !isAlnum(text[i + 1])))
        key += upper(text[i++]);
    // The number must end at the end of the text or at a character that is not a letter or digit.
    if (i < text.size() && isAlnum(text[i]))
        return 0;
    return i - at;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && upper(a) == upper(b);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A revision's name: one to three letters or digits.
bool isRevisionName(std::string_view run) {
    return !run.empty() && run.size() <= 3 && std::all_of(run.begin(), run.end(), isAlnum);
}

} // namespace

std::optional<SheetNumber> sheetNumberOf(std::string_view text) {
    std::string key;
    // The scan must cover all of `text`, so "A-101," fails here; callers trim the punctuation
    // first.
    if (text.empty() || numberAt(text, 0, key) != text.size())
        return std::nullopt;
    return SheetNumber{std::string(text), key};
}

// Blanks marks with spaces instead of erasing them, so the output is as long as the input and
// positions stay valid throughout the loop.
std::string withoutRevisionMarks(std::string_view name) {
    std::string out(name);
    const auto isSeparator = [](char c) {
        return c == ' ' || c == '_' || c == '-' || c == '.';
    };
    const auto runEnd = [&](std::size_t from) {
        while (from < out.size() && isAlnum(out[from]))
            ++from;
        return from;
    };
    const auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            out[k] = ' ';
    };
    std::size_t i = 0;
    while (i < out.size()) {
        // Brackets around a revision: "(C)", "[2]", "(rev B)".
        if (out[i] == '(' || out[i] == '[') {
            const char closing = out[i] == '(' ? ')' : ']';
            // A bracket without its closing partner is treated as an ordinary character.
            const std::size_t end = out.find(closing, i + 1);
            if (end != std::string::npos) {
                std::string_view inside = std::string_view(out).substr(i + 1, end - i - 1);
                while (!inside.empty() && inside.front() == ' ')
                    inside.remove_prefix(1);
                while (!inside.empty() && inside.back() == ' ')
                    inside.remove_suffix(1);
                // After trimming spaces, a bracket group is blanked whole, brackets included, when
                // its content is a short revision name or begins with "rev" in any case.
                if (isRevisionName(inside) || startsWithIgnoringCase(inside, "rev")) {
                    blank(i, end + 1);
                    i = end + 1;
                    continue;
                }
            }
        }
        if (!isAlnum(out[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        const std::size_t end = runEnd(i);
        const std::string_view run = std::string_view(out).substr(start, end - start);
        // When true, the separator before the mark is blanked with it.
        const bool afterSeparator = start > 0 && isSeparator(out[start - 1]);
        std::size_t cut = 0;
        if (equalsIgnoringCase(run, "rev") || equalsIgnoringCase(run, "revision")) {
            // "rev C", "Rev.C", "REV-3": the word and the name after it.
            std::size_t next = end;
            while (next < out.size() && isSeparator(out[next]))
                ++next;
            const std::size_t nameEnd = runEnd(next);
            // The name after the word is cut only when it is a revision name; otherwise only the
            // word goes. With "Rev.C", the '.' is skipped and the cut ends after "C".
            cut =
                isRevisionName(std::string_view(out).substr(next, nameEnd - next)) ? nameEnd : end;
        } else {
            // "RevC", "rev03"; "-r2", "_v3".
            const bool revAndName =
                startsWithIgnoringCase(run, "rev") && isRevisionName(run.substr(3));
            // Covers an "r" or "v" followed by one to three digits after a separator, so "_v3" is
            // cut but a bare "v3" at the start is not.
            const bool letterAndDigits =
                afterSeparator && run.size() >= 2 && run.size() <= 4 &&
                (run[0] == 'r' || run[0] == 'R' || run[0] == 'v' || run[0] == 'V') &&
                std::all_of(run.begin() + 1, run.end(), isDigit);
            if (revAndName || letterAndDigits)
                cut = end;
        }
        if (cut != 0) {
            blank(afterSeparator ? start - 1 : start, cut);
            i = cut;
        } else {
            i = end;
        }
    }
    return out;
}

std::optional<SheetNumber> sheetNumberFromFileName(std::string_view path) {
    // With no '/', npos + 1 wraps to 0 and the whole path is kept; only '/' is treated as a folder
    // separator.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    // A name whose only dot leads it, such as ".pdf", keeps that dot.
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    // "A-101_RevC" becomes "A-101" followed by five blanks, and the scan then stops at the first
    // blank.
    const std::string cleaned = withoutRevisionMarks(name);
    std::string key;
    for (std::size_t at = 0; at < cleaned.size(); ++at) {
        // Starts a scan only at a token start: position 0, or a position after a character that is
        // not a letter or digit.
        if (at > 0 && isAlnum(cleaned[at - 1]))
            continue;
        if (const std::size_t length = numberAt(cleaned, at, key))
            return SheetNumber{cleaned.substr(at, length), key};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------

namespace {

using pdf::TextPage;
using pdf::TextWord;

// The word without the punctuation that may close it in a title block
// ("A-101," "A-101:").
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ',' || text.back() == ':' || text.back() == ';'))
        text.remove_suffix(1);
    return text;
}

bool isNumberLabel(std::string_view word) {
    const std::string w = upper(trimmed(word));
    for (const char* label :
         {"SHEET", "SHT", "SHT.", "NO", "NO.", "NR", "NR.", "NUMBER", "DWG", "DRAWING", "DRG", "#"})
        if (w == label)
            return true;
    return false;
}

bool isTitleLabel(std::string_view word) {
    const std::string w = upper(trimmed(word));
    return w == "TITLE" || w == "SHEET TITLE" || w == "DRAWING TITLE";
}

// Two words of one line, the second just after the first.
bool follows(const TextWord& first, const TextWord& second) {
    // Both words must be upright, and the second word's vertical middle must lie within the first
    // word's box. It must also start no further left than the first and begin less than 1.5 type
    // sizes after it, with the size floored at 1.
    const double size = std::max(first.size, 1.0);
    const double middle = (second.box.top + second.box.bottom) / 2;
    return first.upright && second.upright && middle >= first.box.top &&
           middle <= first.box.bottom && second.box.left >= first.box.left &&
           second.box.left - first.box.right < 1.5 * size;
}

// `label` is just above `word`: over its left part, within two lines.
bool above(const TextWord& label, const TextWord& word) {
    // The label's bottom may sit at most 0.2 sizes below the word's top and less than 2.5 sizes
    // above it. The two must overlap horizontally, with a tolerance of one size on the word's
    // left.
    const double size = std::max(word.size, label.size);
    return label.box.bottom <= word.box.top + 0.2 * size &&
           word.box.top - label.box.bottom < 2.5 * size && label.box.left < word.box.right &&
           label.box.right > word.box.left - size;
}

struct Extent {
    double left, top, right, bottom;
};

// Uses the page's size when it is known, and otherwise the bounding box of all words. With no
// words, the extent is all zero.
Extent extentOf(const TextPage& page) {
    if (page.width > 0 && page.height > 0)
        return {0, 0, static_cast<double>(page.width), static_cast<double>(page.height)};
    Extent e{0, 0, 0, 0};
    bool first = true;
    for (const TextWord& w : page.words) {
        if (first)
            e = {w.box.left, w.box.top, w.box.right, w.box.bottom};
        first = false;
        e.left = std::min(e.left, w.box.left);
        e.top = std::min(e.top, w.box.top);
        e.right = std::max(e.right, w.box.right);
        e.bottom = std::max(e.bottom, w.box.bottom);
    }
    return e;
}

// How near the page's edges a box lies: 0 on an edge, 0.5 in the middle.
double edgeDistance(const pdf::TextBox& box, const Extent& e) {
    // The floor of 1 keeps the divisions below finite for degenerate extents.
    const double w = std::max(e.right - e.left, 1.0);
    const double h = std::max(e.bottom - e.top, 1.0);
    const double x = ((box.left + box.right) / 2 - e.left) / w;
    const double y = ((box.top + box.bottom) / 2 - e.top) / h;
    // A box centred at 0.1 of the width and halfway down gives min(0.1, 0.9, 0.5, 0.5) = 0.1,
    // which is within kNearEdge.
    return std::min({x, 1 - x, y, 1 - y});
}

// Words near the edges only: a note in the drawing may name another sheet.
constexpr double kNearEdge = 0.2;

struct Candidate {
    SheetNumber number;
    std::size_t first = 0; // index of the (first) word
    std::size_t last = 0;
    double score = 0;
};

// A line of words from `first` on, in reading order: the words that follow
// one another.
std::string lineFrom(const std::vector<TextWord>& words, std::size_t first,
                     std::size_t* end = nullptr) {
    // Extends the line while each word follows the one before and its size is within 20% of the
    // first word's size. `end`, when given, receives the index one past the last word taken.
    std::string text = words[first].text;
    std::size_t k = first + 1;
    while (k < words.size() && follows(words[k - 1], words[k]) &&
           std::abs(words[k].size - words[first].size) <= 0.2 * words[first].size) {
        text += ' ';
        text += words[k].text;
        ++k;
    }
    if (end)
        *end = k;
    return text;
}

std::optional<std::string> titleNear(const std::vector<TextWord>& words, const Candidate& number) {
    const TextWord& n = words[number.first];
    // A word counts as near when it is within 24 of the number's type sizes horizontally and 12
    // vertically of the number's first word.
    const double reach = 12 * std::max(n.size, 1.0);
    const auto near = [&](const TextWord& w) {
        return std::abs(w.box.left - n.box.left) < 2 * reach &&
               std::abs(w.box.top - n.box.top) < reach;
    };
    // A "TITLE" label: the line after it, or just below it.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!near(words[i]) || !isTitleLabel(words[i].text))
            continue;
        // Takes the first word after the label that either comes right after it on its line or
        // lies under it. If that word belongs to the number, this label is abandoned and the next
        // one is tried.
        for (std::size_t k = i + 1; k < words.size(); ++k)
            if ((follows(words[k - 1], words[k]) && k == i + 1) || above(words[i], words[k])) {
                if (k >= number.first && k <= number.last)
                    break;
                return lineFrom(words, k);
            }
    }
    // Else the largest text near the number but the number itself and labels.
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if ((i >= number.first && i <= number.last) || !near(words[i]) ||
            isNumberLabel(words[i].text) || sheetNumberOf(trimmed(words[i].text)))
            continue;
        // The first word of its line.
        if (i > 0 && follows(words[i - 1], words[i]))
            continue;
        // The 0.01 margin lets the earlier word win when sizes are nearly equal.
        if (!best || words[i].size > words[*best].size + 0.01)
            best = i;
    }
    if (!best)
        return std::nullopt;
    return lineFrom(words, *best);
}

} // namespace

std::optional<SheetLabel> sheetLabelOf(const TextPage& page) {
    const std::vector<TextWord>& words = page.words;
    if (words.empty())
        return std::nullopt;
    const Extent extent = extentOf(page);
    std::vector<double> sizes;
    sizes.reserve(words.size());
    for (const TextWord& w : words)
        sizes.push_back(w.size);
    // Finds the median word size; the floor of 1e-3 keeps the score division finite.
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2),
                     sizes.end());
    const double typical = std::max(sizes[sizes.size() / 2], 1e-3);

    std::vector<Candidate> candidates;
    const auto consider = [&](std::size_t first, std::size_t last, const std::string& text) {
        const std::optional<SheetNumber> number = sheetNumberOf(trimmed(text));
        if (!number || edgeDistance(words[first].box, extent) > kNearEdge)
            return;
        // The base score is the word's size relative to the median: a 12-point number on a page
        // whose median is 8 points starts at 1.5.
        Candidate c{*number, first, last, words[first].size / typical};
        bool labelled = false;
        bool otherLabel = false;
        if (first > 0 && follows(words[first - 1], words[first])) {
            labelled = isNumberLabel(words[first - 1].text);
            // "MATERIAL: S235" names no sheet.
            otherLabel =
                !labelled && !words[first - 1].text.empty() && words[first - 1].text.back() == ':';
        }
        // The search stops once any label is found, either before the word or above it.
        for (std::size_t k = 0; k < words.size() && !labelled; ++k)
            labelled = k != first && isNumberLabel(words[k].text) && above(words[k], words[first]);
        if (labelled)
            c.score *= 2;
        if (otherLabel)
            c.score *= 0.25;
        // Nearer the bottom right corner, up to a quarter more.
        const double w = std::max(extent.right - extent.left, 1.0);
        const double h = std::max(extent.bottom - extent.top, 1.0);
        const double x = (words[first].box.right - extent.left) / w;
        const double y = (words[first].box.bottom - extent.top) / h;
        // The bonus ranges from ×1 at the top left to ×1.25 at the bottom right. A 1.5 base that
        // is labelled and in the corner scores 1.5 × 2 × 1.25 = 3.75.
        c.score *= 1 + 0.25 * std::clamp((x + y) / 2, 0.0, 1.0);
        candidates.push_back(c);
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        consider(i, i, words[i].text);
        // Two words are tried together only when the first is not a number on its own, as with
        // "DWG" "4711".
        if (i + 1 < words.size() && follows(words[i], words[i + 1]) &&
            !sheetNumberOf(trimmed(words[i].text)))
            consider(i, i + 1, words[i].text + " " + words[i + 1].text);
    }
    if (candidates.empty())
        return std::nullopt;
    // max_element returns the first of equal maxima, so on a tie the earlier candidate wins.
    const Candidate& best =
        *std::max_element(candidates.begin(), candidates.end(),
                          [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
    return SheetLabel{best.number, titleNear(words, best)};
}

} // namespace tessaline::sets
