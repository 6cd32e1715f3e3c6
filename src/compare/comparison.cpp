/*
 * Builds one sheet's composed image from its old and new gray pages, with filters applied when
 * set. compose unpacks both pages through pages(). With no filters, or a page on one side only, it
 * composes once. Otherwise it may shift the new page by an alignment cached per sheet in a
 * mutex-guarded map that copies share, and builds a counted page of the differences that count.
 * With a minimum area it composes a first pass to find the regions, writes the old values over the
 * differences of the dropped regions in the counted page, and composes again only when something
 * was dropped.
 */
#include "compare/comparison.h"

#include "compare/overlay.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tessaline::compare {

Comparison::Comparison(std::vector<DrawingSheet> oldPages, std::vector<DrawingSheet> newPages,
                       const Composition& composition)
    : m_old(std::move(oldPages)), m_new(std::move(newPages)), m_composition(composition) {}

// The lock guards bySheet, which maps a sheet index to its alignment, because compose may run for
// any sheet on any thread.
struct Comparison::FoundAlignments {
    std::mutex lock;
    std::map<std::size_t, SheetAlignment> bySheet;
};

// The alignment cache exists only when the filters align; compose checks it for null before using
// it.
Comparison::Comparison(std::vector<DrawingSheet> oldPages, std::vector<DrawingSheet> newPages,
                       const Composition& composition, ComparisonFilters filters,
                       std::vector<double> sheetDpi)
    : m_old(std::move(oldPages)), m_new(std::move(newPages)), m_composition(composition),
      m_filters(std::move(filters)), m_sheetDpi(std::move(sheetDpi)),
      m_alignments(m_filters.align ? std::make_shared<FoundAlignments>() : nullptr) {}

std::pair<const GraySheet*, const GraySheet*> Comparison::pages(std::size_t index,
                                                                Scratch& scratch) const {
    const DrawingSheet* oldSheet = oldPage(index);
    const DrawingSheet* newSheet = newPage(index);
    return {oldSheet ? &oldSheet->gray(scratch.oldPage) : nullptr,
            newSheet ? &newSheet->gray(scratch.newPage) : nullptr};
}

SheetFilters Comparison::sheetFilters(std::size_t index) const {
    // Sheets beyond m_sheetDpi pass a resolution of 0, which filtersForSheet replaces with its
    // fallback resolution.
    const double dpi = index < m_sheetDpi.size() ? m_sheetDpi[index] : 0;
    return filtersForSheet(m_filters, static_cast<int>(index), dpi);
}

void Comparison::compose(std::size_t index, ComposedSheet& result, Scratch& scratch,
                         std::vector<ChangeRegion>* regions,
                         std::optional<SheetAlignment>* alignment,
                         UnlistedRegions* unlisted) const {
    const auto paged = pages(index, scratch);
    const GraySheet* oldPage = paged.first;
    const GraySheet* newPage = paged.second;
    const Composition& c = m_composition;
    // Both outputs are reset first, so an early return never leaves values from an earlier sheet
    // in them.
    if (alignment)
        alignment->reset();
    if (unlisted)
        *unlisted = {};
    // The composition lambda captures this by reference, so compositions made after it points at
    // scratch.countedPage are built from the counted differences.
    const GraySheet* counted = nullptr;
    auto composition = [&](bool findRegions) {
        return std::make_unique<SheetComposition>(oldPage, newPage, c, findRegions, counted);
    };
    // What image_op_blur does, and what it found beyond the regions listed.
    auto composeOnce = [&] {
        if (regions)
            regions->clear();
        const auto whole = composition(regions != nullptr);
        composeWhole(*whole, result);
        if (!regions || result.empty())
            return;
        *regions = whole->regions();
        if (unlisted)
            *unlisted = whole->unlistedRegions();
    };
    // Filters act on differences, which a sheet on one side only has none of.
    if (!m_filters.any() || !oldPage || !newPage) {
        composeOnce();
        return;
    }
    const SheetFilters filters = sheetFilters(index);
    // The cache is looked up under the lock, but the search runs outside it, so a slow
    // findAlignment does not block other sheets; emplace keeps the first value stored if another
    // thread got there first.
    if (filters.align && m_alignments) {
        std::optional<SheetAlignment> known;
        {
            const std::lock_guard<std::mutex> hold(m_alignments->lock);
            if (const auto it = m_alignments->bySheet.find(index);
                it != m_alignments->bySheet.end())
                known = it->second;
        }
        // Two threads may both find it the first time; they find the same.
        const SheetAlignment found =
            known ? *known : findAlignment(*oldPage, *newPage, filters.alignLeastReach);
        if (!known) {
            const std::lock_guard<std::mutex> hold(m_alignments->lock);
            m_alignments->bySheet.emplace(index, found);
        }
        // Only an applied, non-zero shift copies the page; newPage then points into scratch and
        // stays valid until scratch is used again.
        if (found.applied && (found.dx != 0 || found.dy != 0)) {
            shiftSheet(*newPage, found.dx, found.dy, scratch.shiftedPage);
            newPage = &scratch.shiftedPage;
        }
        if (alignment)
            *alignment = found;
    }
    // A minimum area alone also needs the counted page, since the first pass below writes the
    // dropped differences out of it.
    if (filters.filtersDifferences() || filters.minArea > 0) {
        countedDifferences(*oldPage, *newPage, filters, scratch.countedPage);
        counted = &scratch.countedPage;
    }
    if (filters.minArea <= 0) {
        composeOnce();
        return;
    }
    // The regions must be known before the halo is painted: a first pass
    // finds them, the differences of those too small are taken out, and the
    // second pass paints the halo of the rest.
    std::vector<ChangeRegion> found;
    UnlistedRegions beyond;
    bool dropped = false;
    {
        const auto first = composition(true);
        // Only this pass passes true, and only its droppedDifferences are read.
        first->leaveOutRegionsSmallerThan(filters.minArea, true);
        composeWhole(*first, result);
        found = first->regions();
        beyond = first->unlistedRegions();
        for (const DifferenceSpan& span : first->droppedDifferences()) {
            // Copying the old values over this span of the counted page makes it match the old
            // page there.
            std::copy(oldPage->row(span.y) + span.x0, oldPage->row(span.y) + span.x1,
                      scratch.countedPage.row(span.y) + span.x0);
            dropped = true;
        }
    }
    // When nothing was dropped, the first pass's image and regions already stand.
    if (dropped) {
        // A region that the halo of a dropped one had joined may now fall
        // apart into pieces too small to keep.
        const auto second = composition(true);
        second->leaveOutRegionsSmallerThan(filters.minArea, false);
        composeWhole(*second, result);
        found = second->regions();
        beyond = second->unlistedRegions();
    }
    if (regions)
        *regions = std::move(found);
    if (unlisted)
        *unlisted = beyond;
}

// Each call uses a fresh Scratch, so the pages are unpacked again and no regions are sought.
ComposedSheet Comparison::operator[](std::size_t index) const {
    ComposedSheet result;
    Scratch scratch;
    compose(index, result, scratch);
    return result;
}

} // namespace tessaline::compare
