// The batch run of two drawing sets (--match-sheets): BatchRun's members
// that read the sets, match their sheets and write a page per entry.

#include "app/application.h"
#include "app/batch_run.h"
#include "common/error.h"
#include "common/file_util.h"
#include "compare/overlay.h"
#include "compare/result_writer.h"
#include "sets/drawing_folder.h"
#include "sets/sheet_matching.h"

#include <exception>
#include <memory>
#include <thread>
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

struct BatchRun::SetRead {
    std::string path;
    bool folder = false;
    // The folder's entries left out, or why it could not be listed.
    std::vector<std::string> skipped;
    std::optional<std::string> failure;
    // A drawing file of the set: what reading it gave and its sheets, or
    // what making them threw.
    struct File {
        DrawingSource source;
        DrawingRead read;
        std::vector<SetSheet> sheets;
        std::exception_ptr failure;
    };
    std::vector<File> files;
};

BatchRun::SetRead BatchRun::listSet(const std::string& path) const {
    SetRead set;
    set.path = path;
    set.folder = isDirectory(path);
    std::vector<std::string> drawings;
    if (set.folder) {
        try {
            sets::FolderListing listing = sets::listDrawingFolder(path);
            set.skipped = std::move(listing.skipped);
            drawings = std::move(listing.drawings);
        } catch (const Error& e) {
            set.failure = e.what();
        }
    } else {
        drawings.push_back(path);
    }
    for (const std::string& file : drawings)
        set.files.push_back({m_app.drawingSource(file), {}, {}, nullptr});
    return set;
}

void BatchRun::readSetFiles(SetRead& set) {
    for (SetRead::File& file : set.files) {
        try {
            SetFileRead read = readSetFile(file.source, set.folder);
            file.read = std::move(read.read);
            file.sheets = std::move(read.sheets);
            file.failure = read.failure;
        } catch (...) {
            file.failure = std::current_exception();
        }
        // Told where reading the files in turn would have stopped.
        if (file.failure)
            return;
    }
}

std::vector<SetSheet> BatchRun::reportSet(bool oldSide, SetRead& set, std::vector<RunFile>& files) {
    Settings& settings = m_app.m_settings;
    Application::SideRead& read = m_app.m_sideRead[oldSide ? 0 : 1];
    read = {set.path, std::nullopt, std::nullopt, 0};
    for (const std::string& line : set.skipped)
        m_app.printMessage(line);
    if (set.failure) {
        m_app.printMessage(*set.failure);
        read.failure = set.failure;
        return {};
    }
    const std::string role = oldSide ? "the old drawing" : "the new drawing";
    std::vector<SetSheet> sheets;
    for (SetRead::File& file : set.files) {
        const std::string& path = file.source.path;
        const std::size_t pages = file.sheets.size();
        // The read's lines, as reading the file here would have printed them.
        m_app.reportRead(path, std::move(file.read));
        if (m_app.m_readFailure && !read.failure)
            read.failure = m_app.m_readFailure;
        if (file.failure)
            std::rethrow_exception(file.failure);
        if (pages == 0)
            continue;
        files.push_back({role, path});
        if (!read.dpi)
            read.dpi = m_app.m_readDpi;
        for (SetSheet& sheet : file.sheets)
            sheets.push_back(std::move(sheet));
    }
    read.sheets = static_cast<int>(sheets.size());
    // The default result name is made from the sets' names: a folder named
    // "rev_c/" is "rev_c" there.
    std::string named = set.path;
    while (named.size() > 1 && named.back() == '/')
        named.pop_back();
    if (!sheets.empty())
        (oldSide ? settings.oldDrawingPath : settings.newDrawingPath).set(named);
    return sheets;
}

void BatchRun::compareAndSaveSets() {
    std::vector<RunFile> files;
    std::vector<SetSheet> sides[2];
    // Both sets are read at once, each on a thread of its own (two
    // Ghostscript runs share the cores, as a streamed pair's do); their
    // lines are printed afterwards, the old set's first, as reading one after
    // the other prints them.
    SetRead reads[2];
    for (int side = 0; side < 2; ++side)
        if (m_setPath[side])
            reads[side] = listSet(*m_setPath[side]);
    {
        std::vector<std::jthread> readers;
        for (SetRead& set : reads)
            if (!set.files.empty())
                readers.emplace_back([&set] { readSetFiles(set); });
    }
    for (int side = 0; side < 2; ++side)
        if (m_setPath[side])
            sides[side] = reportSet(side == 0, reads[side], files);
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
    // written and released. Without filters its rows are composed as the
    // writer compresses them, as a streamed pair's are, so that an entry
    // never holds its composed sheet whole; the filters need whole sheets.
    struct Entries : compare::ResultSource {
        Application& app;
        const std::vector<SetSheet>& oldSheets;
        const std::vector<SetSheet>& newSheets;
        const sets::SheetMatching& matching;
        Composition composition;
        ComposedSheet composed;
        Comparison::Scratch scratch;
        std::unique_ptr<SheetComposition> rows;
        const SetSheet* oldSheet = nullptr;
        const SetSheet* newSheet = nullptr;

        Entries(Application& a, const std::vector<SetSheet>& o, const std::vector<SetSheet>& n,
                const sets::SheetMatching& m)
            : app(a), oldSheets(o), newSheets(n), matching(m),
              composition(compositionOf(a.m_settings)) {}

        static std::optional<PageSize> sizeOf(const SetSheet* sheet) {
            return sheet ? std::optional<PageSize>({sheet->page.width(), sheet->page.height()})
                         : std::nullopt;
        }

        // What the entry found, its console lines.
        void summarise(std::size_t index, int width, int height, std::vector<ChangeRegion> regions,
                       const UnlistedRegions& unlisted,
                       const std::optional<SheetAlignment>& alignment) {
            const sets::MatchEntry& entry = matching.entries[index];
            SheetSummary summary =
                app.sheetSummary(static_cast<int>(index), sizeOf(oldSheet), sizeOf(newSheet), width,
                                 height, std::move(regions), unlisted);
            summary.dpi = (oldSheet ? oldSheet : newSheet)->dpi;
            summary.pairing = sheetPairing(entry, oldSheet, newSheet);
            app.m_sheetSummaries.push_back(std::move(summary));
            app.m_sheetAlignments.push_back(alignment);
            if (app.m_sheetSummaries.back().sizesDiffer())
                app.printMessage(Application::sizesLine(app.m_sheetSummaries.back()));
            if (alignment)
                app.printMessage(
                    Application::alignmentLine(static_cast<int>(index) + 1, *alignment));
        }

        compare::ResultSheet sheet(std::size_t index) override {
            const sets::MatchEntry& entry = matching.entries[index];
            oldSheet = entry.oldIndex ? &oldSheets[*entry.oldIndex] : nullptr;
            newSheet = entry.newIndex ? &newSheets[*entry.newIndex] : nullptr;
            app.m_console.progress().sheet(index + 1, matching.entries.size(),
                                           entryName(oldSheet, newSheet));
            const std::optional<double> dpi = (oldSheet ? oldSheet : newSheet)->dpi;
            const ComparisonFilters& filters = app.m_filters;
            const std::string pageName = pairingPageName(oldSheet, newSheet);
            if (!filters.any()) {
                const GraySheet* oldGray =
                    oldSheet ? &oldSheet->page.gray(scratch.oldPage) : nullptr;
                const GraySheet* newGray =
                    newSheet ? &newSheet->page.gray(scratch.newPage) : nullptr;
                rows = std::make_unique<SheetComposition>(oldGray, newGray, composition,
                                                          app.findRegions());
                return {nullptr, rows.get(), dpi, pageName};
            }
            std::vector<DrawingSheet> oldPages;
            std::vector<DrawingSheet> newPages;
            if (oldSheet)
                oldPages.push_back(oldSheet->page);
            if (newSheet)
                newPages.push_back(newSheet->page);
            Comparison pair(std::move(oldPages), std::move(newPages), composition,
                            entryFilters(filters, index),
                            {dpi.value_or(app.m_settings.resolutionDpi().value_or(0))});
            pair.setResolutions(oldSheet ? oldSheet->dpi : std::nullopt,
                                newSheet ? newSheet->dpi : std::nullopt);
            std::vector<ChangeRegion> regions;
            UnlistedRegions unlisted;
            std::optional<SheetAlignment> alignment;
            pair.compose(0, composed, scratch, app.findRegions() ? &regions : nullptr, &alignment,
                         &unlisted);
            summarise(index, composed.width(), composed.height(), std::move(regions), unlisted,
                      alignment);
            return {&composed, nullptr, dpi, pageName};
        }

        void written(std::size_t index) override {
            if (!rows)
                return;
            summarise(index, rows->width(), rows->height(),
                      app.findRegions() ? rows->regions() : std::vector<ChangeRegion>(),
                      app.findRegions() ? rows->unlistedRegions() : UnlistedRegions(),
                      std::nullopt);
            rows.reset();
        }
    } entries(m_app, sides[0], sides[1], matching);
    compare::writeResultFile(target, count, entries);
}

} // namespace tessaline::app
