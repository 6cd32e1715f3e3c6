// The batch run of two drawing sets (--match-sheets): BatchRun's members
// that read the sets, match their sheets and write a page per entry.

#include "app/application.h"
#include "app/batch_run.h"
#include "app/set_comparison.h"
#include "app/set_read.h"
#include "common/error.h"
#include "compare/result_writer.h"

#include <utility>

namespace tessaline::app {

using namespace tessaline::compare;

std::vector<SetSheet> BatchRun::readSet(bool oldSide, const std::string& path,
                                        std::vector<RunFile>& files) {
    m_app.takeSetRead(
        oldSide, path,
        readDrawingSet(path, [this](const std::string& file) { return m_app.drawingSource(file); }),
        &files);
    return std::move(m_app.m_setSheets[oldSide ? 0 : 1]);
}

void BatchRun::compareAndSaveSets() {
    std::vector<RunFile> files;
    std::vector<SetSheet> sides[2];
    for (int side = 0; side < 2; ++side)
        if (m_setPath[side])
            sides[side] = readSet(side == 0, *m_setPath[side], files);
    const MatchedSets sets = matchSets(std::move(sides[0]), std::move(sides[1]));
    const sets::SheetMatching& matching = sets.matching;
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

    // Each entry is composed when the writer asks for it, summed up, written
    // and released.
    struct Entries : compare::ResultSource {
        Application& app;
        const MatchedSets& sets;
        Comparison run;
        ComposedSheet composed;
        Comparison::Scratch scratch;

        Entries(Application& a, const MatchedSets& s)
            : app(a), sets(s), run(setComparison(s, compositionOf(a.m_settings), a.m_filters,
                                                 a.m_settings.resolutionDpi().value_or(0))) {}

        compare::ResultSheet sheet(std::size_t index) override {
            const SetSheet* oldSheet = sets.oldSheet(index);
            const SetSheet* newSheet = sets.newSheet(index);
            app.m_console.progress().sheet(index + 1, sets.size(), entryName(oldSheet, newSheet));
            std::vector<ChangeRegion> regions;
            UnlistedRegions unlisted;
            std::optional<SheetAlignment> alignment;
            run.compose(index, composed, scratch, app.findRegions() ? &regions : nullptr,
                        &alignment, &unlisted);
            SheetSummary summary =
                app.sheetSummary(static_cast<int>(index), run, composed.width(), composed.height(),
                                 std::move(regions), unlisted);
            summary.pairing = sheetPairing(sets.matching.entries[index], oldSheet, newSheet);
            app.m_sheetSummaries.push_back(std::move(summary));
            app.m_sheetAlignments.push_back(alignment);
            if (app.m_sheetSummaries.back().sizesDiffer())
                app.printMessage(Application::sizesLine(app.m_sheetSummaries.back()));
            if (alignment)
                app.printMessage(
                    Application::alignmentLine(static_cast<int>(index) + 1, *alignment));
            return {&composed, nullptr, run.resolution(index), pairingPageName(oldSheet, newSheet)};
        }
    } entries(m_app, sets);
    compare::writeResultFile(target, count, entries);
}

} // namespace tessaline::app
