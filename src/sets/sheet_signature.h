#pragma once

#include "compare/drawing_sheet.h"
#include "compare/sheet.h"

#include <array>
#include <cstddef>
#include <span>

namespace tessaline::sets {

// A sheet's ink reduced to a coarse grid over the whole sheet. Each cell is
// split into 4 x 4 sub-cells, and the cell's value is the share of them that
// hold any ink: a line counts the same whether it is one pixel or four wide,
// so the same drawing read at 150 and at 300 dpi has nearly the same
// signature, and a dense hatching does not outweigh line work. Cells are
// fractions of the sheet, not lengths, so a drawing printed on a larger
// paper keeps its signature too. An edit of a few centimetres changes a few
// cells a little; another sheet's content changes many.
struct SheetSignature {
    static constexpr int columns = 64;
    static constexpr int rows = 64;
    static constexpr int cells = columns * rows;

    // The sheet's size in pixels; 0 x 0 for an empty sheet.
    int width = 0;
    int height = 0;
    // Per cell, row by row from the top left: the share of its sub-cells
    // that hold a pixel of ink (gray below 128), 0 to 1 in steps of 1/16.
    // Sub-cell (c, r) of the 256 x 256 spans the pixel columns
    // [c * width / 256, (c + 1) * width / 256), rows alike.
    std::array<float, cells> ink{};

    friend bool operator==(const SheetSignature&, const SheetSignature&) = default;
};

// The signature of a gray page (255 paper, 0 ink), as a reader gives it.
// With a row map (see compare::RowMap), row y of the sheet is row map[y] of
// `page`, as DrawingPages::next stores a 1-bit page; each stored row is then
// looked at once however often it repeats. One pass over the stored pixels
// at most (a sub-cell's rows are no longer read once it holds ink). Throws
// tessaline::Error when the map points beyond the rows of `page`.
SheetSignature sheetSignature(const compare::GraySheet& page, const compare::RowMap* map = nullptr);

// The signature of a bilevel page from its packed rows, in the layout of
// compare::DrawingSheet::fromPackedRows (highest bit leftmost, set bit ink,
// bits beyond the last pixel ignored): a pass over an eighth of the bytes.
// Throws tessaline::Error when `packedRows` has another size than
// packedRowBytes(width) x height.
SheetSignature packedSheetSignature(int width, int height, const compare::GraySheet& packedRows);

// The signature of a drawing page: from its packed rows when it is packed,
// else from its gray pixels (`scratch` is then left alone). Throws
// tessaline::Error when the memory for `scratch` is not there.
SheetSignature sheetSignature(const compare::DrawingSheet& page, compare::GraySheet& scratch);

// What the sheets of a set have in common: per cell, ink that nearly every
// sheet has there (a frame, a title block, a border's
// zone marks). Taken out of every signature before sheets are compared, so
// that two different sheets of one set do not look alike through their
// frame. Empty (no ink) when there are too few sheets to tell a frame from
// content.
struct SharedInk {
    std::array<float, SheetSignature::cells> ink{};
};

// The shared ink of `sheets` (one set): per cell, a low quantile of the
// sheets' ink there (the least of them for up to eight sheets), so that
// content which a few sheets share (a sheet and its revision) stays content.
// Taken from `sheets` alone when they are at least three, else from them and
// `others` (the other set) together; empty for fewer than three sheets in
// all: of one sheet and its revision, the least ink is nearly everything.
SharedInk sharedInk(std::span<const SheetSignature> sheets,
                    std::span<const SheetSignature> others = {});

// A signature made ready to be compared, under its set's SharedInk: what the
// sheet has beyond the shared ink, less its mean and scaled to length 1, so
// that a similarity is one dot product.
struct ComparableSignature {
    std::array<float, SheetSignature::cells> unit{};
    // The sheet has (nearly) nothing beyond the shared ink: a blank sheet
    // with only the frame. Two such sheets compare by their whole ink.
    bool onlyShared = false;
    // The whole ink, prepared the same way, for that case.
    std::array<float, SheetSignature::cells> wholeUnit{};
    // The ink is the same everywhere (a blank sheet): like another such sheet.
    bool blank = false;
};

ComparableSignature comparableSignature(const SheetSignature& signature, const SharedInk& shared);

// How alike two sheets are, from 0 (nothing in common beyond the shared ink)
// to 1 (the same ink): the correlation of their ink beyond the shared ink,
// negative correlation counting as 0. A sheet with nothing beyond the
// shared ink is like only another such sheet.
double similarity(const ComparableSignature& a, const ComparableSignature& b);

// The same from the signatures, with `shared` taken out of both.
double similarity(const SheetSignature& a, const SheetSignature& b, const SharedInk& shared = {});

// The least similarity at which two sheets count as one sheet in two
// revisions. Measured (bench/sheet_discrimination.cpp) on twelve A2 sheets
// sharing one frame and title block (three floor plans of one building, two
// schedules, two schematics among them) and their revision with small edits
// on every sheet, at 50 to 300 dpi: a sheet and its revision 0.93 or more
// (0.97 when both are read at one resolution), two different sheets of the
// set 0.64 or less, a sheet of another drawing 0.10 or less. The threshold
// lies 0.13 below the first and 0.16 above the second.
inline constexpr double kPairingThreshold = 0.8;

} // namespace tessaline::sets
