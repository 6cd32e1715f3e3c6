#pragma once

#include "sets/sheet_signature.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaline::sets {

// Where a sheet of a set comes from: a drawing file, by its path as found,
// and its page in that file, from 1.
struct SheetSource {
    std::string file;
    int page = 1;
    friend bool operator==(const SheetSource&, const SheetSource&) = default;
};

// What a sheet of a set is known by.
struct SheetIdentity {
    SheetSignature signature;
    // The sheet number in its normal form (see sheet_number.h), when the
    // file name or the text layer gives one.
    std::optional<std::string> number;
    std::optional<std::string> title;
    SheetSource source;
};

// How the two sheets of an entry were paired.
enum class MatchKind {
    // Their sheet numbers agree.
    Number,
    // Their signatures are alike (similarity at least the threshold).
    Content,
    // The entry has one sheet only: added or removed.
    None,
};

// One page of a set's comparison: an old sheet, a new sheet, or both.
struct MatchEntry {
    // Index into the old (the new) set; none for an added (a removed) sheet.
    std::optional<std::size_t> oldIndex;
    std::optional<std::size_t> newIndex;
    MatchKind match = MatchKind::None;
    // A pair out of the old order: keeping it in order would have cost pairs
    // that agree better with both orders.
    bool moved = false;
    // The signatures' similarity (0 to 1) for a pair, whatever paired it; 0
    // for a one-sided entry.
    double similarity = 0;
    friend bool operator==(const MatchEntry&, const MatchEntry&) = default;
};

struct SheetMatching {
    // In the new set's order; each removed sheet follows the entry of the
    // old sheet before it (removed sheets before any other entry when it is
    // the first old sheet), several in their old order.
    std::vector<MatchEntry> entries;
    // Entries with both sheets, with the new one only, the old one only, and
    // pairs marked moved.
    std::size_t pairs = 0;
    std::size_t added = 0;
    std::size_t removed = 0;
    std::size_t moved = 0;
};

// Pairs the sheets of two revisions of a set:
//  1. sheets whose numbers agree, where the number is on one sheet only in
//     each set (a number given twice pairs nothing and leaves its sheets to
//     their content);
//  2. an alignment in the sets' order, as diff aligns lines, that pairs the
//     other sheets by their similarity (sharedInk of each set taken out; at
//     least `threshold`) and maximises the sum of the pairs' similarities,
//     a pair by number counting 1: an inserted or removed sheet does not
//     shift the others;
//  3. of what is left, the most similar pairs first (still at least
//     `threshold`): sheets moved out of order. Pairs by number that the
//     alignment could not keep in order are moved too.
// Everything else is added (new only) or removed (old only). Deterministic:
// ties go to the earlier sheet. Time and memory grow with the product of
// the sets' sizes (500 x 500 sheets: well under a second, a few megabytes).
SheetMatching matchSheets(std::span<const SheetIdentity> oldSheets,
                          std::span<const SheetIdentity> newSheets,
                          double threshold = kPairingThreshold);

} // namespace tessaline::sets
