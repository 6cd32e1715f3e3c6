#include "compare/comparison.h"

#include "compare/overlay.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tessaline::compare {

namespace {

bool tooSmall(const ChangeRegion& region, double minArea) {
    return static_cast<double>(region.oldOnly + region.newOnly) < minArea;
}

} // namespace

Comparison::Comparison(std::vector<DrawingSheet> oldPages, std::vector<DrawingSheet> newPages,
                       const Composition& composition)
    : m_old(std::move(oldPages)), m_new(std::move(newPages)), m_composition(composition) {}

struct Comparison::FoundAlignments {
    std::mutex lock;
    std::map<std::size_t, SheetAlignment> bySheet;
};

Comparison::Comparison(std::vector<DrawingSheet> oldPages, std::vector<DrawingSheet> newPages,
                       const Composition& composition, ComparisonFilters filters,
                       std::vector<double> sheetDpi)
    : m_old(std::move(oldPages)), m_new(std::move(newPages)), m_composition(composition),
      m_filters(std::move(filters)), m_sheetDpi(std::move(sheetDpi)),
      m_alignments(m_filters.align ? std::make_shared<FoundAlignments>() : nullptr) {}

std::pair<const GraySheet*, const GraySheet*> Comparison::pages(std::size_t index,
                                                                Scratch& scratch) const {
    return {index < m_old.size() ? &m_old[index].gray(scratch.oldPage) : nullptr,
            index < m_new.size() ? &m_new[index].gray(scratch.newPage) : nullptr};
}

SheetFilters Comparison::sheetFilters(std::size_t index) const {
    const double dpi = index < m_sheetDpi.size() ? m_sheetDpi[index] : 0;
    return filtersForSheet(m_filters, static_cast<int>(index), dpi);
}

void Comparison::compose(std::size_t index, ComposedSheet& result, Scratch& scratch,
                         std::vector<ChangeRegion>* regions,
                         std::optional<SheetAlignment>* alignment) const {
    const auto paged = pages(index, scratch);
    const GraySheet* oldPage = paged.first;
    const GraySheet* newPage = paged.second;
    const Composition& c = m_composition;
    if (alignment)
        alignment->reset();
    // Filters act on differences, which a sheet on one side only has none of.
    if (!m_filters.any() || !oldPage || !newPage) {
        image_op_blur(oldPage, newPage, c.highlight, c.oldColor, c.newColor, c.bothColor,
                      c.highlightColor, c.sigma, result, regions);
        return;
    }
    const SheetFilters filters = sheetFilters(index);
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
        if (found.applied && (found.dx != 0 || found.dy != 0)) {
            shiftSheet(*newPage, found.dx, found.dy, scratch.shiftedPage);
            newPage = &scratch.shiftedPage;
        }
        if (alignment)
            *alignment = found;
    }
    const GraySheet* counted = nullptr;
    if (filters.filtersDifferences() || filters.minArea > 0) {
        countedDifferences(*oldPage, *newPage, filters, scratch.countedPage);
        counted = &scratch.countedPage;
    }
    auto composition = [&](bool findRegions) {
        return std::make_unique<SheetComposition>(oldPage, newPage, c.highlight, c.oldColor,
                                                  c.newColor, c.bothColor, c.highlightColor,
                                                  c.sigma, findRegions, counted);
    };
    if (filters.minArea <= 0) {
        const auto whole = composition(regions != nullptr);
        composeWhole(*whole, result);
        if (regions)
            *regions = whole->regions();
        return;
    }
    // The regions must be known before the halo is painted: a first pass
    // finds them, the differences of those too small are taken out, and the
    // second pass paints the halo of the rest.
    std::vector<int> regionOfRun;
    std::vector<ChangedRun> runs;
    std::vector<ChangeRegion> found;
    {
        const auto first = composition(true);
        composeWhole(*first, result);
        runs = first->changedRuns();
        found = joinChangedRuns(runs, &regionOfRun);
    }
    bool dropped = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int region = regionOfRun[i];
        if (region < 0 || !tooSmall(found[static_cast<std::size_t>(region)], filters.minArea))
            continue;
        const ChangedRun& run = runs[i];
        std::copy(oldPage->row(run.y) + run.diffX0, oldPage->row(run.y) + run.diffX1,
                  scratch.countedPage.row(run.y) + run.diffX0);
        dropped = true;
    }
    if (dropped) {
        const auto second = composition(true);
        composeWhole(*second, result);
        found = second->regions();
        // A region that the halo of a dropped one had joined may now fall
        // apart into pieces too small to keep.
        std::erase_if(
            found, [&](const ChangeRegion& region) { return tooSmall(region, filters.minArea); });
        numberInReadingOrder(found);
    }
    if (regions)
        *regions = std::move(found);
}

ComposedSheet Comparison::operator[](std::size_t index) const {
    ComposedSheet result;
    Scratch scratch;
    compose(index, result, scratch);
    return result;
}

} // namespace tessaline::compare
