#pragma once

#include "compare/change_regions.h"
#include "compare/comparison_filters.h"
#include "compare/composition.h"
#include "compare/drawing_sheet.h"
#include "compare/sheet.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessaline::compare {

// What one comparison run composes: the drawing pair as it stood when the run
// began, and the colours the display mode gave then. Sheet i is index i of
// both drawings composed with image_op_blur; it is made when asked for, to the
// same pixels every time, on any thread, and nothing composed is kept here
// (only the shifts that alignment found, which copies share).
// Copies share the pages, so a copy is cheap and never sees later changes to
// the drawing pair.
class Comparison {
public:
    Comparison() = default;
    Comparison(std::vector<DrawingSheet> oldPages, std::vector<DrawingSheet> newPages,
               const Composition& composition);
    // The same with filters (all off: as above, byte for byte). `sheetDpi`
    // holds each sheet's resolution (> 0), which turns the filters'
    // millimetres into pixels; sheets beyond it count as 150 dpi.
    Comparison(std::vector<DrawingSheet> oldPages, std::vector<DrawingSheet> newPages,
               const Composition& composition, ComparisonFilters filters,
               std::vector<double> sheetDpi);

    // One sheet per index of the longer drawing.
    std::size_t size() const { return std::max(m_old.size(), m_new.size()); }
    bool empty() const { return size() == 0; }
    // Pages of each drawing; sheet i has an old page when i < oldPageCount().
    std::size_t oldPageCount() const { return m_old.size(); }
    std::size_t newPageCount() const { return m_new.size(); }
    const Composition& composition() const { return m_composition; }
    // Sheet `index`'s page in the old (the new) drawing, null where that
    // drawing has none.
    const DrawingSheet* oldPage(std::size_t index) const { return pageOf(m_old, index); }
    const DrawingSheet* newPage(std::size_t index) const { return pageOf(m_new, index); }
    const ComparisonFilters& filters() const { return m_filters; }

    // The resolution of each drawing's pages, in dots per inch, when known.
    void setResolutions(std::optional<double> oldDpi, std::optional<double> newDpi) {
        m_oldDpi = oldDpi;
        m_newDpi = newDpi;
    }
    // Sheet `index`'s resolution: its old page's, or its new page's when it
    // has no old one.
    std::optional<double> resolution(std::size_t index) const {
        if (m_byEntry)
            return index < m_entryDpi.size() ? m_entryDpi[index] : std::nullopt;
        return index < m_old.size() ? m_oldDpi : m_newDpi;
    }

    // Makes the sheets entries of two drawing sets matched sheet by sheet:
    // sheet i pairs page i of each drawing, where an empty page stands for
    // none (a sheet added to the new set, or removed from the old one, at
    // any place), and `sheetResolutions` gives each sheet's resolution, since
    // a set's sheets come from files of their own.
    void setEntries(std::vector<std::optional<double>> sheetResolutions) {
        m_byEntry = true;
        m_entryDpi = std::move(sheetResolutions);
    }
    bool byEntry() const { return m_byEntry; }

    // Buffers that composing sheet after sheet reuses: the packed pages
    // unpacked to gray.
    struct Scratch {
        GraySheet oldPage;
        GraySheet newPage;
        // With filters: the new page shifted onto the old one, and with its
        // differences that do not count taken out.
        GraySheet shiftedPage;
        GraySheet countedPage;
    };
    // Composes sheet `index` (< size()) into `result`, whose buffer is kept
    // when it holds enough bytes; with `regions`, finds the sheet's change
    // regions too (see image_op_blur). With filters, the new page is shifted
    // first when aligning (`alignment` then receives how, when the sheet has
    // both pages), and the halo and the regions are those of the differences
    // that count; with a minimum area the sheet is composed twice, the
    // second time without the differences of the regions too small to keep.
    // With `unlisted` (and `regions`), what was found beyond the regions
    // listed (see kMostListedRegions). Throws as image_op_blur does, and
    // tessaline::Error when the memory for the unpacked pages is not there.
    void compose(std::size_t index, ComposedSheet& result, Scratch& scratch,
                 std::vector<ChangeRegion>* regions = nullptr,
                 std::optional<SheetAlignment>* alignment = nullptr,
                 UnlistedRegions* unlisted = nullptr) const;
    // Sheet `index` composed into a sheet of its own.
    ComposedSheet operator[](std::size_t index) const;
    // The gray pages that sheet `index` is composed from, null where a
    // drawing has no such page; packed pages are unpacked into `scratch`.
    // For composing a sheet in pieces (SheetComposition). Valid until
    // `scratch` is used again. Before any filter.
    std::pair<const GraySheet*, const GraySheet*> pages(std::size_t index, Scratch& scratch) const;

private:
    const DrawingSheet* pageOf(const std::vector<DrawingSheet>& pages, std::size_t index) const {
        if (index >= pages.size() || (m_byEntry && pages[index].empty()))
            return nullptr;
        return &pages[index];
    }
    // Sheet `index`'s filters in its pixels.
    SheetFilters sheetFilters(std::size_t index) const;

    std::vector<DrawingSheet> m_old;
    std::vector<DrawingSheet> m_new;
    Composition m_composition;
    std::optional<double> m_oldDpi;
    std::optional<double> m_newDpi;
    ComparisonFilters m_filters;
    std::vector<double> m_sheetDpi;
    bool m_byEntry = false;
    std::vector<std::optional<double>> m_entryDpi;
    // The alignments found so far, by sheet: the window composes a sheet
    // more than once, and its pages never change. Shared by copies, which
    // share the pages too.
    struct FoundAlignments;
    std::shared_ptr<FoundAlignments> m_alignments;
};

} // namespace tessaline::compare
