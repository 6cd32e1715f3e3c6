// The batch run of two drawing sets (--match-sheets): BatchRun's members
// that read the sets, match their sheets and write a page per entry.

#include "app/application.h"
#include "app/batch_run.h"
#include "app/set_comparison.h"
#include "app/set_read.h"
#include "common/error.h"
#include "compare/overlay.h"
#include "compare/result_writer.h"

#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace tessaline::app {

using namespace tessaline::compare;

void BatchRun::readSets(std::vector<SetSheet> (&sides)[2], std::vector<RunFile>& files) {
    // What the settings say about reading a file, taken here: the readers'
    // threads touch nothing of the application.
    const DrawingSource settings = m_app.drawingSource(std::string());
    const auto sourceOf = [settings](const std::string& file) {
        DrawingSource source = settings;
        source.path = file;
        source.pdf = Application::namesPdf(file);
        return source;
    };
    // Two Ghostscript runs share the cores, as a streamed pair's do.
    SetRead reads[2];
    std::exception_ptr failures[2];
    {
        std::vector<std::jthread> readers;
        for (int side = 0; side < 2; ++side)
            if (m_setPath[side])
                readers.emplace_back([&reads, &failures, &sourceOf, side, path = *m_setPath[side]] {
                    try {
                        reads[side] = readDrawingSet(path, sourceOf);
                    } catch (...) {
                        failures[side] = std::current_exception();
                    }
                });
    }
    for (int side = 0; side < 2; ++side)
        if (m_setPath[side]) {
            if (failures[side])
                std::rethrow_exception(failures[side]);
            m_app.takeSetRead(side == 0, *m_setPath[side], std::move(reads[side]), &files);
            sides[side] = std::move(m_app.m_setSheets[side]);
        }
}

void BatchRun::compareAndSaveSets() {
    std::vector<RunFile> files;
    std::vector<SetSheet> sides[2];
    readSets(sides, files);
    const MatchedSets sets = matchSets(std::move(sides[0]), std::move(sides[1]));
    m_matching = matchingCounts(sets.matching);
    saveSets(sets, files);
}

void BatchRun::saveSets(const MatchedSets& sets, const std::vector<RunFile>& files) {
    m_app.m_sheetSummaries.clear();
    m_app.m_sheetAlignments.clear();
    const std::size_t count = sets.size();
    // Nothing read on either side: nothing to write, as a pair of drawings
    // that gave no sheet.
    if (count == 0)
        return;
    const std::string target = resultPath();
    if (const auto refusal = outputs(target, count).refusal(files))
        throw Error(*refusal);

    // Each entry is composed when the writer asks for it, summed up, written
    // and released. Without filters its rows are composed as the writer
    // compresses them, as a streamed pair's are, so that an entry's composed
    // sheet is never held whole; the filters need whole sheets.
    struct Entries : compare::ResultSource {
        Application& app;
        const MatchedSets& sets;
        // Sheets paired by position tell nothing of their pairing, as a
        // comparison of two drawings does not.
        bool byPosition;
        Comparison run;
        ComposedSheet composed;
        Comparison::Scratch scratch;
        std::unique_ptr<SheetComposition> rows;

        Entries(Application& a, const MatchedSets& s, bool position)
            : app(a), sets(s), byPosition(position),
              run(setComparison(s, compositionOf(a.m_settings), a.m_filters,
                                a.m_settings.resolutionDpi().value_or(0))) {}

        // What entry `index` found, and its console lines.
        void summarise(std::size_t index, int width, int height, std::vector<ChangeRegion> regions,
                       const UnlistedRegions& unlisted,
                       const std::optional<SheetAlignment>& alignment) {
            SheetSummary summary = app.sheetSummary(static_cast<int>(index), run, width, height,
                                                    std::move(regions), unlisted);
            if (!byPosition)
                summary.pairing = sheetPairing(sets.matching.entries[index], sets.oldSheet(index),
                                               sets.newSheet(index));
            app.m_sheetSummaries.push_back(std::move(summary));
            app.m_sheetAlignments.push_back(alignment);
            if (app.m_sheetSummaries.back().sizesDiffer())
                app.printMessage(Application::sizesLine(app.m_sheetSummaries.back()));
            if (alignment)
                app.printMessage(
                    Application::alignmentLine(static_cast<int>(index) + 1, *alignment));
        }

        compare::ResultSheet sheet(std::size_t index) override {
            const SetSheet* oldSheet = sets.oldSheet(index);
            const SetSheet* newSheet = sets.newSheet(index);
            app.m_console.progress().sheet(index + 1, sets.size(), entryName(oldSheet, newSheet));
            const std::string pageName =
                byPosition ? std::string() : pairingPageName(oldSheet, newSheet);
            if (!app.m_filters.any()) {
                const auto [oldPage, newPage] = run.pages(index, scratch);
                rows = std::make_unique<SheetComposition>(oldPage, newPage, run.composition(),
                                                          app.findRegions());
                return {nullptr, rows.get(), run.resolution(index), pageName};
            }
            std::vector<ChangeRegion> regions;
            UnlistedRegions unlisted;
            std::optional<SheetAlignment> alignment;
            run.compose(index, composed, scratch, app.findRegions() ? &regions : nullptr,
                        &alignment, &unlisted);
            summarise(index, composed.width(), composed.height(), std::move(regions), unlisted,
                      alignment);
            return {&composed, nullptr, run.resolution(index), pageName};
        }

        void written(std::size_t index) override {
            if (!rows)
                return;
            const bool found = app.findRegions();
            summarise(index, rows->width(), rows->height(),
                      found ? rows->regions() : std::vector<ChangeRegion>(),
                      found ? rows->unlistedRegions() : UnlistedRegions(), std::nullopt);
            rows.reset();
        }
    } entries(m_app, sets, m_pairsByPosition);
    compare::writeResultFile(target, count, entries, m_app.m_compression);
}

} // namespace tessaline::app
