// The batch run of two drawing sets (--match-sheets): BatchRun's members
// that read the sets, match their sheets and write a page per entry.

#include "app/application.h"
#include "app/batch_run.h"
#include "common/error.h"
#include "common/file_util.h"
#include "compare/result_writer.h"
#include "sets/drawing_folder.h"
#include "sets/sheet_matching.h"

#include <utility>

namespace tessaline::app {

using namespace tessaline::compare;

namespace {

// The filters of entry `index` (from 0) for a comparison of that entry
// alone: the ignored areas given for its sheet number apply to its only
// sheet.
ComparisonFilters entryFilters(const ComparisonFilters& filters, std::size_t index) {
    ComparisonFilters own = filters;
    own.ignored.clear();
    for (IgnoredArea area : filters.ignored)
        if (area.sheet == 0 || static_cast<std::size_t>(area.sheet) == index + 1) {
            area.sheet = 0;
            own.ignored.push_back(area);
        }
    return own;
}

} // namespace

std::vector<SetSheet> BatchRun::readSet(bool oldSide, const std::string& path,
                                        std::vector<RunFile>& files) {
    Settings& settings = m_app.m_settings;
    Application::SideRead& read = m_app.m_sideRead[oldSide ? 0 : 1];
    read = {path, std::nullopt, std::nullopt, 0};
    const bool folder = isDirectory(path);
    std::vector<std::string> drawings;
    if (folder) {
        try {
            sets::FolderListing listing = sets::listDrawingFolder(path);
            for (const std::string& line : listing.skipped)
                m_app.printMessage(line);
            drawings = std::move(listing.drawings);
        } catch (const Error& e) {
            m_app.printMessage(e.what());
            read.failure = e.what();
            return {};
        }
    } else {
        drawings.push_back(path);
    }
    const std::string role = oldSide ? "the old drawing" : "the new drawing";
    std::vector<SetSheet> sheets;
    GraySheet scratch;
    for (const std::string& file : drawings) {
        std::vector<DrawingSheet> pages = m_app.readDrawingFile(file);
        if (m_app.m_readFailure && !read.failure)
            read.failure = m_app.m_readFailure;
        if (pages.empty())
            continue;
        files.push_back({role, file});
        if (!read.dpi)
            read.dpi = m_app.m_readDpi;
        std::vector<SetSheet> own =
            setSheetsOfFile(file, folder, std::move(pages), m_app.m_readDpi,
                            settings.ghostscriptPath.get(), settings.resolutionText.get(), scratch);
        for (SetSheet& sheet : own)
            sheets.push_back(std::move(sheet));
    }
    read.sheets = static_cast<int>(sheets.size());
    // The default result name is made from the sets' names: a folder named
    // "rev_c/" is "rev_c" there.
    std::string named = path;
    while (named.size() > 1 && named.back() == '/')
        named.pop_back();
    if (!sheets.empty())
        (oldSide ? settings.oldDrawingPath : settings.newDrawingPath).set(named);
    return sheets;
}

void BatchRun::compareAndSaveSets() {
    std::vector<RunFile> files;
    std::vector<SetSheet> sides[2];
    for (int side = 0; side < 2; ++side)
        if (m_setPath[side])
            sides[side] = readSet(side == 0, *m_setPath[side], files);
    const auto identities = [](const std::vector<SetSheet>& sheets) {
        std::vector<sets::SheetIdentity> out;
        out.reserve(sheets.size());
        for (const SetSheet& sheet : sheets)
            out.push_back(sheet.identity);
        return out;
    };
    const sets::SheetMatching matching =
        sets::matchSheets(identities(sides[0]), identities(sides[1]));
    m_matching = matchingCounts(matching);
    m_app.m_sheetSummaries.clear();
    m_app.m_sheetAlignments.clear();
    const std::size_t count = matching.entries.size();
    // Nothing read on either side: nothing to write, as a pair of drawings
    // that gave no sheet.
    if (count == 0)
        return;
    const std::string target = resultPath();
    if (const auto refusal = outputs(target, count).refusal(files))
        throw Error(*refusal);

    // Each entry is composed alone when the writer asks for it, summed up,
    // written and released.
    struct Entries : compare::ResultSource {
        Application& app;
        const std::vector<SetSheet>& oldSheets;
        const std::vector<SetSheet>& newSheets;
        const sets::SheetMatching& matching;
        Composition composition;
        ComposedSheet composed;
        Comparison::Scratch scratch;

        Entries(Application& a, const std::vector<SetSheet>& o, const std::vector<SetSheet>& n,
                const sets::SheetMatching& m)
            : app(a), oldSheets(o), newSheets(n), matching(m),
              composition(compositionOf(a.m_settings)) {}

        compare::ResultSheet sheet(std::size_t index) override {
            const sets::MatchEntry& entry = matching.entries[index];
            const SetSheet* oldSheet = entry.oldIndex ? &oldSheets[*entry.oldIndex] : nullptr;
            const SetSheet* newSheet = entry.newIndex ? &newSheets[*entry.newIndex] : nullptr;
            app.m_console.progress().sheet(index + 1, matching.entries.size(),
                                           entryName(oldSheet, newSheet));
            std::vector<DrawingSheet> oldPages;
            std::vector<DrawingSheet> newPages;
            if (oldSheet)
                oldPages.push_back(oldSheet->page);
            if (newSheet)
                newPages.push_back(newSheet->page);
            const std::optional<double> dpi = (oldSheet ? oldSheet : newSheet)->dpi;
            const ComparisonFilters& filters = app.m_filters;
            Comparison pair =
                filters.any()
                    ? Comparison(std::move(oldPages), std::move(newPages), composition,
                                 entryFilters(filters, index),
                                 {dpi.value_or(app.m_settings.resolutionDpi().value_or(0))})
                    : Comparison(std::move(oldPages), std::move(newPages), composition);
            pair.setResolutions(oldSheet ? oldSheet->dpi : std::nullopt,
                                newSheet ? newSheet->dpi : std::nullopt);
            std::vector<ChangeRegion> regions;
            UnlistedRegions unlisted;
            std::optional<SheetAlignment> alignment;
            pair.compose(0, composed, scratch, app.findRegions() ? &regions : nullptr, &alignment,
                         &unlisted);
            const auto sizeOf = [](const SetSheet* sheet) {
                return sheet ? std::optional<PageSize>({sheet->page.width(), sheet->page.height()})
                             : std::nullopt;
            };
            SheetSummary summary =
                app.sheetSummary(static_cast<int>(index), sizeOf(oldSheet), sizeOf(newSheet),
                                 composed.width(), composed.height(), std::move(regions), unlisted);
            summary.dpi = dpi;
            summary.pairing = sheetPairing(entry, oldSheet, newSheet);
            app.m_sheetSummaries.push_back(std::move(summary));
            app.m_sheetAlignments.push_back(alignment);
            if (app.m_sheetSummaries.back().sizesDiffer())
                app.printMessage(Application::sizesLine(app.m_sheetSummaries.back()));
            if (alignment)
                app.printMessage(
                    Application::alignmentLine(static_cast<int>(index) + 1, *alignment));
            return {&composed, nullptr, dpi, pairingPageName(oldSheet, newSheet)};
        }
    } entries(m_app, sides[0], sides[1], matching);
    compare::writeResultFile(target, count, entries);
}

} // namespace tessaline::app
