/*
 * Pairs the sheets of an old and a new revision in three passes and lays the result out in the new
 * order. The passes are sheets whose unique numbers agree, an order-keeping alignment scored over
 * a precomputed similarity table, and a greedy pass over what is left in falling similarity.
 * numberPartner and newByNumber, from the first pass, constrain both later passes. oldPartner and
 * newPartner are filled by the alignment's traceback and then extended by the third pass, so the
 * passes must run in this order.
 */
#include "sets/sheet_matching.h"

#include "common/parallel.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>

namespace tessaline::sets {

namespace {

// Means "no partner" in the partner vectors, and "before the first old sheet" for
// emitRemovedAfter; it can never be a valid index.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Sheets by number, for numbers that one sheet alone of the set has.
std::map<std::string, std::size_t> uniqueNumbers(std::span<const SheetIdentity> sheets) {
    // Keeps the last index seen for each number, then drops every number counted more than once.
    // With "A101" on sheets 2 and 5, neither sheet can pair by number. Missing or empty numbers
    // are skipped.
    std::map<std::string, std::size_t> index;
    std::map<std::string, int> count;
    for (std::size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i].number && !sheets[i].number->empty()) {
            index[*sheets[i].number] = i;
            ++count[*sheets[i].number];
        }
    for (const auto& [number, n] : count)
        if (n > 1)
            index.erase(number);
    return index;
}

// Gives each sheet of `sheets` its signature with shared ink taken out. A set of fewer than three
// sheets borrows the other set's signatures to estimate that shared ink.
std::vector<ComparableSignature> comparable(std::span<const SheetIdentity> sheets,
                                            std::span<const SheetIdentity> others) {
    std::vector<SheetSignature> own;
    std::vector<SheetSignature> other;
    own.reserve(sheets.size());
    for (const SheetIdentity& s : sheets)
        own.push_back(s.signature);
    // The other set counts only when this one is too small to show its frame.
    if (sheets.size() < 3)
        for (const SheetIdentity& s : others)
            other.push_back(s.signature);
    const SharedInk shared = sharedInk(own, other);
    std::vector<ComparableSignature> out;
    out.reserve(sheets.size());
    for (const SheetSignature& s : own)
        out.push_back(comparableSignature(s, shared));
    return out;
}

} // namespace

SheetMatching matchSheets(std::span<const SheetIdentity> oldSheets,
                          std::span<const SheetIdentity> newSheets, double threshold) {
    const std::size_t n = oldSheets.size();
    const std::size_t m = newSheets.size();

    // 1. Numbers that agree.
    std::vector<std::size_t> numberPartner(n, kNone); // old -> new
    // New sheets already claimed by a number; worth and the third pass keep them from pairing with
    // any other old sheet.
    std::vector<bool> newByNumber(m, false);
    {
        const auto oldNumbers = uniqueNumbers(oldSheets);
        const auto newNumbers = uniqueNumbers(newSheets);
        for (const auto& [number, i] : oldNumbers)
            if (const auto found = newNumbers.find(number); found != newNumbers.end()) {
                // Both maps hold unique numbers only, so each new sheet gets at most one old
                // partner here.
                numberPartner[i] = found->second;
                newByNumber[found->second] = true;
            }
    }

    // Every similarity, old sheet by row.
    const std::vector<ComparableSignature> oldComparable = comparable(oldSheets, newSheets);
    const std::vector<ComparableSignature> newComparable = comparable(newSheets, oldSheets);
    // Row-major by old index; each parallel task writes only its own row, so the tasks never write
    // the same element.
    std::vector<float> similarities(n * m);
    parallelFor(static_cast<int>(n), [&](int row) {
        const auto i = static_cast<std::size_t>(row);
        for (std::size_t j = 0; j < m; ++j)
            similarities[i * m + j] =
                static_cast<float>(similarity(oldComparable[i], newComparable[j]));
    });
    const auto similar = [&](std::size_t i, std::size_t j) {
        return similarities[i * m + j];
    };
    // What pairing old i with new j is worth in the alignment; negative when
    // they may not be paired there.
    const auto worth = [&](std::size_t i, std::size_t j) -> double {
        // A sheet paired by number, on either side, may pair only with that partner, which is
        // worth 1. For example, with old 0 numbered to new 2, worth(0,2) is 1, while worth(0,1)
        // and worth(3,2) are forbidden.
        if (numberPartner[i] != kNone || newByNumber[j])
            return numberPartner[i] == j ? 1.0 : -1.0;
        const double s = similar(i, j);
        return s >= threshold ? s : -1.0;
    };

    // 2. The alignment that keeps both orders, as diff aligns lines.
    enum Step : std::uint8_t { SkipOld, SkipNew, Pair };
    // best at (i, j) is the highest total worth for aligning the first i old sheets with the first
    // j new sheets; row 0 and column 0 stay 0.
    std::vector<double> best((n + 1) * (m + 1), 0.0);
    std::vector<std::uint8_t> step((n + 1) * (m + 1), SkipOld);
    const auto at = [&](std::size_t i, std::size_t j) {
        return i * (m + 1) + j;
    };
    // Row 0 must step left so the traceback reaches (0,0); column 0 keeps the default SkipOld.
    for (std::size_t j = 1; j <= m; ++j)
        step[at(0, j)] = SkipNew;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            // Each rival must be strictly greater to win, so ties keep SkipOld first, then
            // SkipNew. A pair worth exactly 0 never wins.
            double value = best[at(i - 1, j)];
            std::uint8_t how = SkipOld;
            if (best[at(i, j - 1)] > value) {
                value = best[at(i, j - 1)];
                how = SkipNew;
            }
            const double w = worth(i - 1, j - 1);
            if (w >= 0 && best[at(i - 1, j - 1)] + w > value) {
                value = best[at(i - 1, j - 1)] + w;
                how = Pair;
            }
            best[at(i, j)] = value;
            step[at(i, j)] = how;
        }
    std::vector<std::size_t> oldPartner(n, kNone);
    std::vector<std::size_t> newPartner(m, kNone);
    std::vector<bool> moved(n, false);
    // Walks back from (n,m) to (0,0). Pair is never stored in row 0 or column 0, so i-1 and j-1
    // are always valid there.
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        switch (step[at(i, j)]) {
        case Pair:
            oldPartner[i - 1] = j - 1;
            newPartner[j - 1] = i - 1;
            --i;
            --j;
            break;
        case SkipNew:
            --j;
            break;
        default:
            --i;
            break;
        }
    }

    // 3. Pairs out of order: numbers the alignment left out, then the most
    // similar of the rest.
    for (std::size_t i = 0; i < n; ++i)
        if (numberPartner[i] != kNone && oldPartner[i] == kNone) {
            // A number pair that crossed better pairs is dropped by the alignment. Its new sheet
            // is free, because worth forbade that sheet any other partner, so the pair is restored
            // here and marked moved.
            oldPartner[i] = numberPartner[i];
            newPartner[numberPartner[i]] = i;
            moved[i] = true;
        }
    // Only sheets with no partner and no number pair qualify, and only at or above the threshold.
    std::vector<std::tuple<float, std::size_t, std::size_t>> candidates;
    for (std::size_t i = 0; i < n; ++i)
        if (oldPartner[i] == kNone && numberPartner[i] == kNone)
            for (std::size_t j = 0; j < m; ++j)
                if (newPartner[j] == kNone && !newByNumber[j] && similar(i, j) >= threshold)
                    candidates.emplace_back(similar(i, j), i, j);
    // Sorts by falling similarity, breaking ties on the lower old index and then the lower new
    // index, so the greedy pass is deterministic.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (std::get<0>(a) != std::get<0>(b))
            return std::get<0>(a) > std::get<0>(b);
        return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
    });
    // Greedy: a candidate is taken only when both of its sheets are still free.
    for (const auto& [s, i, j] : candidates)
        if (oldPartner[i] == kNone && newPartner[j] == kNone) {
            oldPartner[i] = j;
            newPartner[j] = i;
            moved[i] = true;
        }

    // The entries in the new order, each removed sheet after the entry of
    // the old sheet before it.
    SheetMatching result;
    // Emits the unpaired old sheets that follow `anchor`, stopping at the first paired one. If old
    // 0 and old 3 are paired and old 1 and old 2 are not, then after old 0's entry come removed 1
    // and removed 2.
    const auto emitRemovedAfter = [&](std::size_t anchor) {
        // The removed sheets that follow old sheet `anchor` (kNone: the
        // start) until the next old sheet that is paired.
        for (std::size_t k = anchor == kNone ? 0 : anchor + 1; k < n && oldPartner[k] == kNone;
             ++k) {
            MatchEntry entry;
            entry.oldIndex = k;
            result.entries.push_back(entry);
            ++result.removed;
        }
    };
    // Removed sheets that come before any paired old sheet lead the list.
    emitRemovedAfter(kNone);
    for (std::size_t j = 0; j < m; ++j) {
        MatchEntry entry;
        entry.newIndex = j;
        const std::size_t i = newPartner[j];
        if (i != kNone) {
            entry.oldIndex = i;
            // A pair counts as Number only when it is the number pair itself; pairs from the
            // alignment or the third pass count as Content.
            entry.match = numberPartner[i] == j ? MatchKind::Number : MatchKind::Content;
            entry.moved = moved[i];
            entry.similarity = similar(i, j);
            ++result.pairs;
            result.moved += moved[i] ? 1 : 0;
        } else {
            ++result.added;
        }
        result.entries.push_back(entry);
        if (i != kNone)
            emitRemovedAfter(i);
    }
    return result;
}

} // namespace tessaline::sets
