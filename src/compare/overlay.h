#pragma once

#include "compare/change_regions.h"
#include "compare/composition.h"
#include "compare/sheet.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaline::compare {

// Composes the two gray sheets of one sheet index into one RGB sheet: ink only
// the old sheet has in OLD_COLOR, ink only the new one has in NEW_COLOR, ink in
// both (bitwise OR of the values) in BOTH_COLOR, and, when HIGHLIGHT is on and
// both sheets are present, a halo in HIGHLIGHT_COLOR under every pixel that the
// Gaussian blur (standard deviation n pixels) of the XOR difference reaches.
//
// Either sheet may be null, never both. Sheets of different sizes are cut to
// their common top-left rectangle; a missing sheet stands as blank paper and
// switches the halo off. Colours are painted by the masked-fill rule onto a
// white, fully transparent canvas whose alpha is dropped at the end, so the
// result is exact integer arithmetic. Pure: neither input is changed. The work
// is shared among the machine's cores; the call returns when it is done.
//
// When `regions` is given, it receives the sheet's change regions, found in
// the same pass whether or not the halo is painted; none when a sheet is
// missing. The composed pixels are the same either way.
ComposedSheet image_op_blur(const GraySheet* old_sheet, const GraySheet* new_sheet, bool HIGHLIGHT,
                            Rgba OLD_COLOR, Rgba NEW_COLOR, Rgba BOTH_COLOR, Rgba HIGHLIGHT_COLOR,
                            int n, std::vector<ChangeRegion>* regions = nullptr);

// One composition of image_op_blur done in pieces: the differences that the
// halo needs are found when it is made (on all cores), then any rows can be
// composed on their own, on any thread, and come out as image_op_blur composes
// them. So a caller can compose and use a sheet a band at a time without ever
// holding it whole. The sheets must outlive it; it uses the colour table of
// the thread that made it, so that thread must make no other composition
// with other colours while this one is used.
class SheetComposition {
public:
    // As image_op_blur takes them. Throws as it does.
    // With `regions`, the calls to composeRows also find the change regions
    // of the rows they compose (see regions()). With `counted_new` (the size
    // of `new_sheet`, needs both sheets), the differences that make the halo
    // and the regions are those between `old_sheet` and `counted_new`
    // instead (see countedDifferences); the colours of ink still come from
    // the two sheets. With `old_rows` or `new_rows` (not empty), that sheet
    // is stored as the map says (see RowMap), and rows the map shows to be
    // equal are not compared again; it must then have no counted copy, and
    // the map must outlive the composition. Throws std::invalid_argument
    // for a map with another number of rows than its sheet.
    SheetComposition(const GraySheet* old_sheet, const GraySheet* new_sheet,
                     const Composition& composition, bool regions = false,
                     const GraySheet* counted_new = nullptr, const RowMap* old_rows = nullptr,
                     const RowMap* new_rows = nullptr);
    ~SheetComposition();
    SheetComposition(const SheetComposition&) = delete;
    SheetComposition& operator=(const SheetComposition&) = delete;

    // The composed sheet's size, in pixels.
    int width() const;
    int height() const;

    // Composes rows [y0, y1) (0 <= y0 < y1 <= height()) into `rows`, row
    // after row, 3 x width() bytes each. Safe to call from several threads at
    // once.
    void composeRows(int y0, int y1, std::uint8_t* rows) const;

    // True when rows [y0, y1) compose to the same pixels as the y1 - y0 rows
    // just above them (y1 - y0 <= y0): both sheets repeat those rows and the
    // halo reaches neither. Cheaper than composing them: most rows of a
    // drawing repeat the ones above, where only vertical lines cross. False
    // may also mean that it could not tell. Safe to call from several
    // threads at once.
    bool repeatsRowsAbove(int y0, int y1) const;

    // Before any row is composed: regions whose differing pixels are fewer
    // than `pixels` are left out of regions() and unlistedRegions(); with
    // `keepDropped`, droppedDifferences() tells where their differing
    // pixels lie.
    void leaveOutRegionsSmallerThan(double pixels, bool keepDropped);

    // The change regions of the sheet, once every row that is not a repeat
    // of the rows above (repeatsRowsAbove) was composed: rows that repeat
    // hold no change. None unless asked for, or when a sheet is missing. At
    // most kMostListedRegions (see ChangeRegionCollector::finish); rows
    // composed after the first call are not looked at.
    std::vector<ChangeRegion> regions() const;
    // The regions found beyond those regions() lists.
    UnlistedRegions unlistedRegions() const;
    // With leaveOutRegionsSmallerThan(..., true): the differing spans of the
    // regions left out for their area. Valid while the composition is.
    const std::vector<DifferenceSpan>& droppedDifferences() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Every row of `composition` into `result`, on all cores, in the bands that
// image_op_blur composes; `result`'s buffer is kept when it is large enough.
void composeWhole(const SheetComposition& composition, ComposedSheet& result);

// The same, into `result`, whose buffer is kept when it is large enough (see
// Raster::reshape): a run that composes sheet after sheet into one result
// touches no fresh memory after its largest sheet. Throws as the above; the
// result is then undefined.
void image_op_blur(const GraySheet* old_sheet, const GraySheet* new_sheet, bool HIGHLIGHT,
                   Rgba OLD_COLOR, Rgba NEW_COLOR, Rgba BOTH_COLOR, Rgba HIGHLIGHT_COLOR, int n,
                   ComposedSheet& result, std::vector<ChangeRegion>* regions = nullptr);

} // namespace tessaline::compare
