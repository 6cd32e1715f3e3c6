#include "text/word_changes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace tessaline::text {

namespace {

using pdf::TextBox;

// The most words of the other sheet a word is measured against when it is
// looked for (those nearest in height first; a table repeats a value within
// a few millimetres far fewer times), the most pairs of them kept, and the
// most words looked at for all regions together: a hostile sheet of one word
// repeated, or of regions over every word, costs no more than a large
// drawing.
constexpr std::size_t kMostCandidates = 64;
constexpr std::size_t kMostPairs = 2'000'000;
constexpr std::size_t kMostRegionLookups = 50'000'000;
// Sequences longer than this (their product) are compared as bags of words,
// not in order: the table of common lengths would take too long to fill.
constexpr std::size_t kMostOrderedCells = 4'000'000;
// The most parts a change lists.
constexpr std::size_t kMostParts = 6;
// Words of no change region that lie within this share of their size of
// each other form one change.
constexpr double kNearInSizes = 0.6;
constexpr std::size_t kMostNeighbours = 64;

constexpr std::string_view kArrow = " \u2192 ";
constexpr std::string_view kMore = " \u2026";

struct Word {
    std::string_view text;
    TextBox box;
    double size = 0;
};

struct Side {
    std::vector<Word> words;
    // Indices into words sorted by the top of the box, and the tallest box.
    std::vector<std::size_t> byTop;
    double tallest = 0;
    // For each word, the other side's word that is the same word (or -1).
    std::vector<std::ptrdiff_t> mate;
    std::vector<bool> inRegion;
};

bool inside(double x, double y, const compare::SheetBox& box) {
    return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

Side sideOf(const std::vector<pdf::TextWord>& words, const WordPlacement& placement, double dx,
            double dy) {
    Side side;
    for (const pdf::TextWord& word : words) {
        const TextBox box{word.box.left + dx, word.box.top + dy, word.box.right + dx,
                          word.box.bottom + dy};
        const double cx = (box.left + box.right) / 2;
        const double cy = (box.top + box.bottom) / 2;
        if (std::any_of(placement.ignored.begin(), placement.ignored.end(),
                        [&](const compare::SheetBox& area) { return inside(cx, cy, area); }))
            continue;
        side.words.push_back({word.text, box, word.size});
    }
    side.byTop.resize(side.words.size());
    std::iota(side.byTop.begin(), side.byTop.end(), std::size_t{0});
    std::stable_sort(side.byTop.begin(), side.byTop.end(), [&](std::size_t a, std::size_t b) {
        return side.words[a].box.top < side.words[b].box.top;
    });
    for (const Word& word : side.words)
        side.tallest = std::max(side.tallest, word.box.bottom - word.box.top);
    side.mate.assign(side.words.size(), -1);
    side.inRegion.assign(side.words.size(), false);
    return side;
}

double distance(const Word& a, const Word& b) {
    return std::hypot(a.box.left - b.box.left, a.box.top - b.box.top);
}

// Pairs each word with the nearest word of the other side with the same
// characters within `reach`, nearest pairs first.
void matchByPlace(Side& oldSide, Side& newSide, double reach) {
    // Each text's words by height, then from the left, so that a word's
    // nearest namesakes lie next to where it would stand, also in a row of
    // the same value.
    const auto before = [](const TextBox& a, const TextBox& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    };
    std::unordered_map<std::string_view, std::vector<std::size_t>> newByText;
    for (const std::size_t j : newSide.byTop)
        newByText[newSide.words[j].text].push_back(j);
    for (auto& [text, same] : newByText)
        std::stable_sort(same.begin(), same.end(), [&](std::size_t a, std::size_t b) {
            return before(newSide.words[a].box, newSide.words[b].box);
        });
    struct Pair {
        double distance;
        std::size_t oldIndex;
        std::size_t newIndex;
    };
    std::vector<Pair> pairs;
    for (std::size_t i = 0; i < oldSide.words.size(); ++i) {
        const Word& word = oldSide.words[i];
        const auto found = newByText.find(word.text);
        if (found == newByText.end())
            continue;
        const std::vector<std::size_t>& same = found->second;
        const auto boxOf = [&](std::size_t k) -> const TextBox& {
            return newSide.words[same[k]].box;
        };
        // How far namesake k stands from the word: in height, then across.
        const auto apart = [&](std::size_t k) {
            return std::pair(std::abs(boxOf(k).top - word.box.top),
                             std::abs(boxOf(k).left - word.box.left));
        };
        // Outwards from where the word would stand, the nearer side first.
        auto at = std::lower_bound(
            same.begin(), same.end(), word.box,
            [&](std::size_t j, const TextBox& box) { return before(newSide.words[j].box, box); });
        auto above = static_cast<std::size_t>(at - same.begin());
        std::size_t below = above;
        for (std::size_t looked = 0; looked < kMostCandidates; ++looked) {
            const bool up = above > 0 && apart(above - 1).first <= reach;
            const bool down = below < same.size() && apart(below).first <= reach;
            if (!up && !down)
                break;
            const bool takeUp = up && (!down || apart(above - 1) < apart(below));
            const std::size_t j = takeUp ? same[--above] : same[below++];
            const double d = distance(word, newSide.words[j]);
            if (d <= reach && pairs.size() < kMostPairs)
                pairs.push_back({d, i, j});
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        if (a.distance != b.distance)
            return a.distance < b.distance;
        return a.oldIndex != b.oldIndex ? a.oldIndex < b.oldIndex : a.newIndex < b.newIndex;
    });
    for (const Pair& pair : pairs)
        if (oldSide.mate[pair.oldIndex] < 0 && newSide.mate[pair.newIndex] < 0) {
            oldSide.mate[pair.oldIndex] = static_cast<std::ptrdiff_t>(pair.newIndex);
            newSide.mate[pair.newIndex] = static_cast<std::ptrdiff_t>(pair.oldIndex);
        }
}

// The words of `side` inside or touching `box`, in reading order; marks
// them as in a region. `budget` counts the words looked at.
std::vector<std::size_t> wordsTouching(Side& side, const compare::SheetBox& box,
                                       std::size_t& budget) {
    std::vector<std::size_t> found;
    const double top = box.y - side.tallest;
    const double bottom = box.y + box.height;
    auto at = std::lower_bound(
        side.byTop.begin(), side.byTop.end(), top,
        [&](std::size_t i, double value) { return side.words[i].box.top < value; });
    for (; at != side.byTop.end() && budget > 0; ++at, --budget) {
        const TextBox& b = side.words[*at].box;
        if (b.top > bottom)
            break;
        if (b.right >= box.x && b.left <= box.x + box.width && b.bottom >= box.y) {
            found.push_back(*at);
            side.inRegion[*at] = true;
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A run of words of one side replaced by a run of the other (either may be
// empty), between words that are the same on both.
struct Hunk {
    std::vector<std::size_t> removed;
    std::vector<std::size_t> added;
};

struct Difference {
    std::vector<Hunk> hunks;
    // Words the same in the order of both sequences: (old, new).
    std::vector<std::pair<std::size_t, std::size_t>> same;
};

// The old and new sequences of words compared in order: the longest common
// subsequence of their texts, and the runs between.
Difference difference(const Side& oldSide, const std::vector<std::size_t>& olds,
                      const Side& newSide, const std::vector<std::size_t>& news) {
    const auto equal = [&](std::size_t i, std::size_t j) {
        return oldSide.words[olds[i]].text == newSide.words[news[j]].text;
    };
    Difference d;
    std::size_t head = 0;
    while (head < olds.size() && head < news.size() && equal(head, head)) {
        d.same.emplace_back(olds[head], news[head]);
        ++head;
    }
    std::size_t tail = 0;
    while (tail < olds.size() - head && tail < news.size() - head &&
           equal(olds.size() - 1 - tail, news.size() - 1 - tail))
        ++tail;
    const std::size_t n = olds.size() - head - tail;
    const std::size_t m = news.size() - head - tail;
    Hunk hunk;
    const auto close = [&] {
        if (!hunk.removed.empty() || !hunk.added.empty())
            d.hunks.push_back(std::move(hunk));
        hunk = {};
    };
    if (n > 0 && m > 0 && n * m <= kMostOrderedCells) {
        // lengths[i][j]: the longest common run of olds[head + i ..] and
        // news[head + j ..].
        std::vector<std::uint16_t> lengths((n + 1) * (m + 1), 0);
        const auto cell = [&](std::size_t i, std::size_t j) -> std::uint16_t& {
            return lengths[i * (m + 1) + j];
        };
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                cell(i, j) = equal(head + i, head + j)
                                 ? static_cast<std::uint16_t>(cell(i + 1, j + 1) + 1)
                                 : std::max(cell(i + 1, j), cell(i, j + 1));
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && equal(head + i, head + j)) {
                close();
                d.same.emplace_back(olds[head + i], news[head + j]);
                ++i;
                ++j;
            } else if (j == m || (i < n && cell(i + 1, j) >= cell(i, j + 1))) {
                hunk.removed.push_back(olds[head + i++]);
            } else {
                hunk.added.push_back(news[head + j++]);
            }
        }
    } else if (n > 0 || m > 0) {
        // As bags of words: what one side has more often than the other.
        std::unordered_map<std::string_view, std::ptrdiff_t> count;
        for (std::size_t j = head; j < head + m; ++j)
            ++count[newSide.words[news[j]].text];
        for (std::size_t i = head; i < head + n; ++i)
            if (--count[oldSide.words[olds[i]].text] < 0)
                hunk.removed.push_back(olds[i]);
        count.clear();
        for (std::size_t i = head; i < head + n; ++i)
            ++count[oldSide.words[olds[i]].text];
        for (std::size_t j = head; j < head + m; ++j)
            if (--count[newSide.words[news[j]].text] < 0)
                hunk.added.push_back(news[j]);
    }
    close();
    for (std::size_t k = tail; k > 0; --k)
        d.same.emplace_back(olds[olds.size() - k], news[news.size() - k]);
    return d;
}

std::string joined(const Side& side, const std::vector<std::size_t>& words, std::size_t most) {
    std::string text;
    for (std::size_t k = 0; k < words.size() && k < most; ++k) {
        if (k > 0)
            text += ' ';
        text += side.words[words[k]].text;
    }
    if (words.size() > most)
        text += kMore;
    return text;
}

void addPart(std::string& change, std::size_t& parts, const std::string& part) {
    if (parts == kMostParts)
        change += "; \u2026";
    if (parts++ >= kMostParts)
        return;
    if (!change.empty())
        change += "; ";
    change += part;
}

// The parts of a change for its hunks: words that are the same word as one
// of the other side's (moved out of order, or out of the region) are left
// to `movedOld` and `movedNew`.
std::string changeOf(const Side& oldSide, const Side& newSide, const std::vector<Hunk>& hunks,
                     std::vector<std::size_t>& movedOld, std::vector<std::size_t>& movedNew) {
    std::string change;
    std::size_t parts = 0;
    for (const Hunk& hunk : hunks) {
        std::vector<std::size_t> removed;
        std::vector<std::size_t> added;
        for (const std::size_t i : hunk.removed)
            (oldSide.mate[i] >= 0 ? movedOld : removed).push_back(i);
        for (const std::size_t j : hunk.added)
            (newSide.mate[j] >= 0 ? movedNew : added).push_back(j);
        if (!removed.empty() && !added.empty())
            addPart(change, parts,
                    joined(oldSide, removed, kMostWordsInAPart) + std::string(kArrow) +
                        joined(newSide, added, kMostWordsInAPart));
        else if (!added.empty())
            addPart(change, parts, "added: " + joined(newSide, added, kMostWordsInAPart));
        else if (!removed.empty())
            addPart(change, parts, "removed: " + joined(oldSide, removed, kMostWordsInAPart));
    }
    return change;
}

struct Bounds {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    bool empty = true;
    void add(const TextBox& box) {
        if (empty) {
            left = box.left;
            top = box.top;
            right = box.right;
            bottom = box.bottom;
            empty = false;
            return;
        }
        left = std::min(left, box.left);
        top = std::min(top, box.top);
        right = std::max(right, box.right);
        bottom = std::max(bottom, box.bottom);
    }
};

RegionWords regionWords(Side& oldSide, Side& newSide, const compare::ChangeRegion& region,
                        double inPlace, std::size_t& budget) {
    const std::vector<std::size_t> olds = wordsTouching(oldSide, region.box, budget);
    const std::vector<std::size_t> news = wordsTouching(newSide, region.box, budget);
    RegionWords words;
    words.oldText = joined(oldSide, olds, kMostWordsShown);
    words.newText = joined(newSide, news, kMostWordsShown);
    const Difference d = difference(oldSide, olds, newSide, news);
    std::vector<std::size_t> movedOld;
    std::vector<std::size_t> movedNew;
    words.change = changeOf(oldSide, newSide, d.hunks, movedOld, movedNew);
    const bool edited = !words.change.empty();
    Bounds moved;
    double largest = 0;
    const auto placed = [&](const Word& a, const Word& b) {
        largest = std::max({largest, a.size, b.size});
        moved.add(a.box);
        moved.add(b.box);
    };
    std::vector<std::size_t> movedWords;
    for (const auto& [i, j] : d.same) {
        const Word& a = oldSide.words[i];
        const Word& b = newSide.words[j];
        if (distance(a, b) > std::max(inPlace, 0.2 * std::max(a.size, b.size))) {
            movedWords.push_back(i);
            placed(a, b);
        }
    }
    for (const std::size_t i : movedOld) {
        movedWords.push_back(i);
        placed(oldSide.words[i], newSide.words[static_cast<std::size_t>(oldSide.mate[i])]);
    }
    for (const std::size_t j : movedNew) {
        const auto i = static_cast<std::size_t>(newSide.mate[j]);
        movedWords.push_back(i);
        placed(oldSide.words[i], newSide.words[j]);
    }
    if (movedWords.empty())
        return words;
    std::sort(movedWords.begin(), movedWords.end());
    movedWords.erase(std::unique(movedWords.begin(), movedWords.end()), movedWords.end());
    std::size_t parts = edited ? 1 : 0;
    addPart(words.change, parts, "moved: " + joined(oldSide, movedWords, kMostWordsInAPart));
    const double margin = 0.3 * largest + 2;
    const compare::SheetBox& b = region.box;
    words.movedOnly = !edited && b.x >= moved.left - margin && b.y >= moved.top - margin &&
                      b.x + b.width <= moved.right + margin &&
                      b.y + b.height <= moved.bottom + margin;
    return words;
}

// The words of no region and of no pair, gathered into changes of the
// words that lie near each other.
std::vector<UnmarkedChange> unmarkedChanges(const Side& oldSide, const Side& newSide) {
    struct Item {
        bool old;
        std::size_t index;
        TextBox near;
    };
    std::vector<Item> items;
    for (const Side* side : {&oldSide, &newSide})
        for (std::size_t i = 0; i < side->words.size(); ++i) {
            if (side->mate[i] >= 0 || side->inRegion[i])
                continue;
            const Word& w = side->words[i];
            const double reach = kNearInSizes * w.size;
            items.push_back({side == &oldSide,
                             i,
                             {w.box.left - reach, w.box.top - reach, w.box.right + reach,
                              w.box.bottom + reach}});
        }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.near.top < b.near.top; });
    std::vector<std::size_t> parent(items.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    const auto root = [&](std::size_t k) {
        while (parent[k] != k)
            k = parent[k] = parent[parent[k]];
        return k;
    };
    for (std::size_t a = 0; a < items.size(); ++a)
        for (std::size_t b = a + 1; b < items.size() && b <= a + kMostNeighbours; ++b) {
            const TextBox& p = items[a].near;
            const TextBox& q = items[b].near;
            if (q.top > p.bottom)
                break;
            if (q.left <= p.right && q.right >= p.left)
                parent[root(b)] = root(a);
        }
    std::unordered_map<std::size_t, std::pair<std::vector<std::size_t>, std::vector<std::size_t>>>
        groups;
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::size_t r = root(k);
        if (!groups.contains(r))
            order.push_back(r);
        (items[k].old ? groups[r].first : groups[r].second).push_back(items[k].index);
    }
    std::vector<UnmarkedChange> changes;
    for (const std::size_t r : order) {
        auto& [olds, news] = groups[r];
        std::sort(olds.begin(), olds.end());
        std::sort(news.begin(), news.end());
        std::vector<std::size_t> unusedOld;
        std::vector<std::size_t> unusedNew;
        UnmarkedChange change;
        change.change = changeOf(oldSide, newSide, difference(oldSide, olds, newSide, news).hunks,
                                 unusedOld, unusedNew);
        if (change.change.empty())
            continue;
        change.oldText = joined(oldSide, olds, kMostWordsShown);
        change.newText = joined(newSide, news, kMostWordsShown);
        Bounds bounds;
        for (const std::size_t i : olds)
            bounds.add(oldSide.words[i].box);
        for (const std::size_t j : news)
            bounds.add(newSide.words[j].box);
        const auto whole = [](double v) {
            return static_cast<int>(std::clamp(v, -1e9, 1e9));
        };
        const int x0 = whole(std::floor(bounds.left));
        const int y0 = whole(std::floor(bounds.top));
        change.box = {x0, y0, whole(std::ceil(bounds.right)) - x0,
                      whole(std::ceil(bounds.bottom)) - y0};
        changes.push_back(std::move(change));
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const UnmarkedChange& a, const UnmarkedChange& b) {
                         return a.box.y != b.box.y ? a.box.y < b.box.y : a.box.x < b.box.x;
                     });
    return changes;
}

} // namespace

SheetWords compareWords(const std::vector<pdf::TextWord>& oldWords,
                        const std::vector<pdf::TextWord>& newWords,
                        const std::vector<compare::ChangeRegion>& regions,
                        const WordPlacement& placement) {
    const double dpi = placement.dpi > 0 && std::isfinite(placement.dpi) ? placement.dpi : 150;
    const double mm = dpi / 25.4;
    Side oldSide = sideOf(oldWords, placement, 0, 0);
    Side newSide = sideOf(newWords, placement, placement.dx, placement.dy);
    matchByPlace(oldSide, newSide, kMovedReachMm * mm);
    SheetWords sheet;
    std::size_t budget = kMostRegionLookups;
    for (const compare::ChangeRegion& region : regions)
        sheet.regions.push_back(regionWords(oldSide, newSide, region, 0.3 * mm, budget));
    sheet.unmarked = unmarkedChanges(oldSide, newSide);
    return sheet;
}

} // namespace tessaline::text
