#pragma once

#include "compare/change_regions.h"
#include "compare/sheet.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::compare {

// A length (or, for an area, a number of square units) as the user gave it:
// in millimetres, or in sheet pixels.
struct Measure {
    double value = 0;
    bool pixels = false;
    friend bool operator==(const Measure&, const Measure&) = default;
};

// A rectangle of a sheet where differences do not count, from the sheet's
// top-left corner, in millimetres or in pixels (all four alike).
struct IgnoredArea {
    // The sheet it applies to, from 1; 0 for every sheet.
    int sheet = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool pixels = false;
    friend bool operator==(const IgnoredArea&, const IgnoredArea&) = default;
};

// What a comparison run leaves out of its differences. All off by default,
// and then the run is the plain one, byte for byte. Filters never change the
// colours ink is painted in: they decide which differences are changes
// (halo, change regions, counts, exit status).
struct ComparisonFilters {
    // Shift each new sheet by the whole pixels that bring it onto the old
    // one before composing (findAlignment).
    bool align = false;
    // Ink of one sheet lying within this distance of ink of the other sheet
    // is no difference.
    std::optional<Measure> inkTolerance;
    // A change region whose differing pixels cover less than this area
    // (square millimetres, or pixels) is dropped: no halo, no region.
    std::optional<Measure> minArea;
    // Differences inside these rectangles are no changes.
    std::vector<IgnoredArea> ignored;

    bool any() const { return align || inkTolerance || minArea || !ignored.empty(); }
    friend bool operator==(const ComparisonFilters&, const ComparisonFilters&) = default;
};

// The largest ink tolerance: 10 mm, or 100 pixels. The tolerance is checked
// around every differing pixel, at a cost that grows with its radius, and
// ink that far away is no longer the same line.
constexpr double kMaxInkToleranceMillimetres = 10;
constexpr double kMaxInkTolerancePixels = 100;
// Says why `tolerance` is too large, or nothing.
std::optional<std::string> inkToleranceProblem(const Measure& tolerance);

// The filters of one sheet in its own pixels.
struct SheetFilters {
    bool align = false;
    // How far the alignment searches each way at least, in pixels:
    // kAlignLeastReachMillimetres at the sheet's resolution.
    int alignLeastReach = 0;
    // The tolerance's radius in pixels, at most kMaxInkTolerancePixels; 0
    // tolerates nothing.
    double inkTolerance = 0;
    // The least area a region keeps, in pixels; 0 keeps all.
    double minArea = 0;
    // Clipped to nothing; may reach beyond the sheet.
    std::vector<SheetBox> ignored;

    // Whether the differences that count are not simply the differing pixels.
    bool filtersDifferences() const { return inkTolerance > 0 || !ignored.empty(); }
};

// The least shift the alignment looks for each way, whatever the sheet's
// size: a small sheet scanned or plotted a few millimetres aside is as
// common as a large one.
constexpr double kAlignLeastReachMillimetres = 10;

// The resolution that millimetres are taken at on a sheet whose own is not
// known.
constexpr double kFallbackFilterDpi = 150;

// The filters of sheet `index` (from 0) of a sheet with `dpi` pixels per inch
// (0 or less: kFallbackFilterDpi). Millimetres become pixels at that
// resolution; an ignored area's edges are rounded to the nearest pixel. The
// comparison run and the window's outlines of the ignored areas both go
// through here, so they cover the same pixels.
SheetFilters filtersForSheet(const ComparisonFilters& filters, int index, double dpi);

// --- the text forms (command line, stored options) -------------------------

// The largest number the text forms take: a thousand kilometres, or a
// billion pixels (square pixels for an area), more than any sheet calls for;
// a larger one could only be a mistake.
constexpr double kLargestNumber = 1e9;
//
// A length or area: a non-negative decimal number, optionally followed by
// "mm" (the default) or "px": "0.3", "0.3mm", "2px". An ignored area:
// "[SHEET:]X,Y,W,H[mm|px]", four non-negative numbers (W and H above 0) with
// one unit for all four, SHEET a sheet number from 1: "10,20,30,40",
// "2:10,20,30,40px". No number may be over kLargestNumber. Each parser
// returns nothing and sets `error` to a sentence saying what is wrong when
// the text is not of its form.
std::optional<Measure> parseMeasure(std::string_view text, std::string& error);
std::optional<IgnoredArea> parseIgnoredArea(std::string_view text, std::string& error);
// The forms above, as the parsers read them back exactly, numbers in plain
// decimals ("0.3mm", "0.00001mm", "2px", "2:10,20,30,40mm").
std::string measureText(const Measure& measure);
std::string ignoredAreaText(const IgnoredArea& area);

// --- alignment -------------------------------------------------------------

// How one new sheet was laid onto its old sheet.
struct SheetAlignment {
    // The whole-pixel shift found: new pixel (x, y) lies on old pixel
    // (x + dx, y + dy). Applied only when `applied`; otherwise the sheet was
    // composed unshifted.
    int dx = 0;
    int dy = 0;
    // 0 (no trust at all) to 1, or nothing when the sheets are too small to
    // judge a shift on; see findAlignment.
    std::optional<double> confidence = 0.0;
    bool applied = false;
    friend bool operator==(const SheetAlignment&, const SheetAlignment&) = default;
};

// The confidence below which a found shift is not applied.
constexpr double kAlignConfidenceFloor = 0.3;

// Finds the whole-pixel translation of `newSheet` that brings it onto
// `oldSheet`, searching 2.5 % of the larger side each way, or `leastReach`
// pixels when that is more (up to the larger side). The cost stays that of
// the 2.5 % search of a large sheet: a longer reach reduces the sheets
// further where it must.
//
// Both sheets are reduced (the larger side to about 512 pixels) to images
// of their ink; phase correlation of those finds the shift to within the
// reduction, and the tiles with the most ink, correlated at full resolution
// and then scored pixel for pixel one pixel each way, make it exact.
//
// The confidence is the product of two numbers from 0 to 1:
// - distinctness: 1 - second / first, the highest phase-correlation peak
//   against the next highest more than 2 reduced pixels from it;
// - margin: (c - r) / (1 - r), where c is how much the softened reduced
//   ink images cover each other at the shift found (their correlation
//   divided by both norms, 1 when they match wholly) and r the best such
//   cover of any shift 3 or more reduced pixels from it.
// A sheet with ink on less than 0.001 % of it has confidence 0; a periodic
// pattern covers as well one period further (margin near 0); mostly
// different content has a low, flat peak and covers little. `applied` is
// set when the confidence, rounded to a thousandth, reaches
// kAlignConfidenceFloor.
//
// Sheets too small to judge a shift on have no confidence and are never
// shifted: when either reduced sheet is under 8 pixels across (a rival 3
// reduced pixels away would no longer lie on it, so every shift would seem
// sure), or, where the sheets were reduced, when no full-resolution tile of
// 32 pixels and 4 reduced pixels fits where the sheets overlap. A sheet
// narrower than the usual 256-pixel tiles is refined with tiles as large as
// fit.
SheetAlignment findAlignment(const GraySheet& oldSheet, const GraySheet& newSheet,
                             int leastReach = 0);

// `sheet` moved by (dx, dy) into `out` (same size; the buffer is kept when
// large enough): out(x, y) = sheet(x - dx, y - dy), paper (255) where that
// falls outside the sheet.
void shiftSheet(const GraySheet& sheet, int dx, int dy, GraySheet& out);

// --- differences that count ------------------------------------------------

// Writes to `counted` (the new sheet's size) the new sheet's values where its
// differences from the old sheet count, and the old sheet's value where they
// do not: inside an ignored area, and where the ink tolerance covers the
// difference. So the pixels where `oldSheet` and `counted` differ are the
// differences that count. Within the ink tolerance r, a pixel where the old
// value is darker counts unless some new value no lighter than it lies
// within r (Euclidean) of it, and the other way round; for bilevel sheets:
// ink with ink of the other sheet within r. Pixels beyond the old sheet keep
// the new values.
void countedDifferences(const GraySheet& oldSheet, const GraySheet& newSheet,
                        const SheetFilters& filters, GraySheet& counted);

// The ignored areas' part of the above: inside every ignored area of
// `filters`, `counted` takes the old sheet's values, so nothing there counts.
void keepOldInIgnoredAreas(const GraySheet& oldSheet, const SheetFilters& filters,
                           GraySheet& counted);

} // namespace tessaline::compare
