/*
 * Holds one old/new drawing pair and drives what is done with it. Command-line options and
 * settings files set the options and queue drawings, and each read fills its side's pages and
 * SideRead record. compareDrawings then builds a Comparison of the pair: by matched sets when
 * Match sheets is on and both sides were read as sets, otherwise page by page. The frontend may
 * run that comparison itself, or it is composed here sheet by sheet into SheetSummary and
 * alignment records. Observers hear of each change through notify, and results, change reports and
 * sheet outputs are written from the adopted comparison, each only after checking that no output
 * would replace a drawing file. In batch mode, status texts are dropped, and progress and
 * per-sheet lines go to the console.
 */
#include "app/application.h"

#include "app/batch_run.h"
#include "app/sheet_outputs.h"
#include "app/status_texts.h"
#include "common/atomic_file.h"
#include "common/error.h"
#include "common/file_util.h"
#include "compare/change_regions.h"
#include "compare/overlay.h"
#include "compare/result_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>
#include <utility>

namespace tessaline::app {

using namespace tessaline::compare;

Application::Application(std::string homeFolder)
    : m_settings(homeFolder), m_homeFolder(std::move(homeFolder)) {
    // A side's path written by anything (a read that gave pages, a settings
    // file, Swap) names what the side stands for from now on: a failed read
    // of another file no longer does. Registered first, so that every
    // listener after this one sees the failure gone.
    m_settings.oldDrawingPath.trace([this](const std::string&) { m_failedRead[0].reset(); });
    m_settings.newDrawingPath.trace([this](const std::string&) { m_failedRead[1].reset(); });
}

Application::~Application() = default;

// --- wiring -----------------------------------------------------------------

void Application::addObserver(ApplicationObserver* observer) {
    // Adding an observer that is already there leaves a single entry.
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void Application::removeObserver(ApplicationObserver* observer) {
    std::erase(m_observers, observer);
}

void Application::setFrontend(Frontend* frontend) {
    m_frontend = frontend;
}

void Application::setConsoleStreams(std::ostream* out, std::ostream* err) {
    m_console.setStreams(out, err);
}

// A base name of "None" without extension, for example "None.pdf", means no file.
bool Application::namesNoFile(const std::string& path) {
    return baseNameWithoutExtension(path) == "None";
}

// --- start-up ---------------------------------------------------------------

void Application::searchSettingsFile(const std::string& currentDir) {
    const std::string local = currentDir + "/" + settingsFileName;
    const std::string home = m_homeFolder + "/" + settingsFileName;
    // A settings file in the current folder is used in place of the one in the home folder.
    if (!currentDir.empty() && isRegularFile(local)) {
        // Started in the home folder, the file found there is the user's own.
        const bool inHome = sameFile(currentDir, m_homeFolder);
        // When the file is not in the home folder, its folder is passed on, so that
        // readSettingsFile checks any gs_path it sets.
        readSettingsFile(local, inHome ? std::string() : currentDir);
    } else if (isRegularFile(home)) {
        openSettingsFile(home);
    }
}

std::optional<int> Application::runCommandLine(const CommandLine& commandLine,
                                               const std::string& commandName) {
    // A batch command line goes wholly to BatchRun, and its exit status is the result.
    if (commandLine.batch())
        return BatchRun(*this, commandName).run(commandLine);
    if (const std::optional<int> status = refusedCommandLine(commandLine))
        return status;
    m_filters = commandLine.filters;
    // The compression is changed only when the command line names one; otherwise the current value
    // stays.
    if (commandLine.compression)
        m_compression = *commandLine.compression;
    // The window matches the sets it is given as a batch run would.
    if (commandLine.has('x'))
        m_matchSheets = true;
    if (commandLine.has('c'))
        m_compareText = true;
    // Drawings wait for the window; -o has nothing to name without a batch
    // run.
    const std::optional<int> status =
        actOnOptions(commandLine, commandName, [this](const Option& option) {
            if (option.name == 'o')
                return;
            // The side's path is recorded now, but its read waits for readCommandLineDrawings.
            m_sideRead[option.name == '1' ? 0 : 1].path = option.value;
            m_pendingDrawings.push_back(option);
        });
    if (status)
        return status;
    // Reached only when no -h or -v ended the run, so the window goes on.
    reportUnusedDrawings(commandLine.unusedDrawings);
    return std::nullopt;
}

std::optional<int> Application::refusedCommandLine(const CommandLine& commandLine) {
    if (commandLine.ok)
        return std::nullopt;
    printMessage("Unable interpret command line options");
    if (!commandLine.error.empty())
        printMessage(commandLine.error);
    // A command line that cannot be interpreted exits with 2 only when an exit code was asked for,
    // otherwise with 0.
    return commandLine.exitCodeAsked ? 2 : 0;
}

std::optional<int> Application::actOnOptions(const CommandLine& commandLine,
                                             const std::string& commandName,
                                             const std::function<void(const Option&)>& other) {
    // Options are acted on in order: -h or -v returns at once, so settings files named before them
    // have been read and options after them are skipped.
    for (const Option& option : commandLine.options) {
        switch (option.name) {
        case 'h':
            printMessage(helpText(commandName));
            return 0;
        case 'v':
            // For scripts and packaging tools: always the one line on
            // standard output, never a box.
            m_console.out() << versionLine() << std::endl;
            return 0;
        case 's':
            openSettingsFile(option.value);
            break;
        case '1':
        case '2':
        case 'o':
            other(option);
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

void Application::readCommandLineDrawings() {
    if (m_pendingDrawings.empty())
        return;
    std::vector<ReadRequest> reads;
    // std::exchange empties the pending list, so a second call reads nothing.
    for (const Option& option : std::exchange(m_pendingDrawings, {}))
        reads.push_back({option.name == '1', option.value});
    readDrawings(reads);
}

// --- the drawing pair -------------------------------------------------------

void Application::setComparisonFilters(ComparisonFilters filters) {
    m_filters = std::move(filters);
}

std::vector<SheetBox> Application::ignoredAreasOnSheet(std::size_t index) const {
    // Without ignored areas, no resolution has to be worked out.
    if (m_filters.ignored.empty())
        return {};
    return filtersForSheet(m_filters, static_cast<int>(index), filterDpi(index)).ignored;
}

double Application::filterDpi(std::size_t index) const {
    // When matched sets are shown, the resolution is the set's for that sheet, then the settings'
    // resolution, then 0.
    if (m_shownSets && index < m_shownSets->size())
        return m_shownSets->resolution(index).value_or(m_settings.resolutionDpi().value_or(0));
    const bool hasOld = index < m_oldPages.size();
    // For a page pair, the old side's read is used when it has a page at `index`, otherwise the
    // new side's.
    return m_sideRead[hasOld ? 0 : 1].dpi.value_or(m_settings.resolutionDpi().value_or(0));
}

void Application::clearDrawings() {
    // The shown sheet goes back to the first before the pages it indexed are cleared.
    showSheet(0);
    m_oldPages.clear();
    m_newPages.clear();
    m_sideRead[0] = {};
    m_sideRead[1] = {};
    m_setSheets[0].clear();
    m_setSheets[1].clear();
    m_pairSets.reset();
    m_shownSets.reset();
    m_comparison = Comparison();
    notify([](ApplicationObserver& observer) { observer.comparisonChanged(); });
    // With no pages, sheetsToCompose is 0, so the comparison built here is empty.
    compareDrawings();
}

void Application::reloadDrawings() {
    // A nullopt path rereads whatever each side names now.
    readDrawings({{true, std::nullopt}, {false, std::nullopt}});
}

void Application::recomposeDrawings() {
    std::vector<ReadRequest> reads;
    for (const bool oldSide : {true, false})
        if (!sideReadStands(oldSide ? 0 : 1))
            reads.push_back({oldSide, std::nullopt});
    if (reads.empty())
        compareDrawings();
    else
        readDrawings(reads);
}

bool Application::sideReadStands(int index) const {
    const SideRead& read = m_sideRead[index];
    const std::string& path =
        (index == 0 ? m_settings.oldDrawingPath : m_settings.newDrawingPath).get();
    // Reload reads a failed read's file, and the side's path as a set when
    // Match sheets is on; a set's pages pair by position as they are.
    if (m_failedRead[index] || read.pagesFiles.empty() || read.pagesPath != path ||
        (m_matchSheets && !read.pagesAsSet))
        return false;
    return std::all_of(
        read.pagesFiles.begin(), read.pagesFiles.end(), [this](const ReadFile& file) {
            // Each file must be unchanged on disk. A PDF's file must also still be read with the
            // same Ghostscript, resolution and text setting.
            if (fileStamp(file.source.path) != file.stamp)
                return false;
            if (!file.source.pdf)
                return true;
            const DrawingSource now = drawingSource(file.source.path);
            return now.pdf && now.ghostscript == file.source.ghostscript &&
                   now.resolution == file.source.resolution && now.text == file.source.text;
        });
}

void Application::swapDrawings() {
    // The paths are copied first, because setting them below runs their traces.
    const std::string oldPath = m_settings.oldDrawingPath.get();
    const std::string newPath = m_settings.newDrawingPath.get();
    std::swap(m_oldPages, m_newPages);
    std::swap(m_setSheets[0], m_setSheets[1]);
    // What was read of each drawing (its resolution, its failure) goes with it.
    std::swap(m_sideRead[0], m_sideRead[1]);
    // The failed reads are saved crosswise before the paths are set, because the traces from the
    // constructor reset them.
    std::optional<FailedRead> failed[2] = {m_failedRead[1], m_failedRead[0]};
    // A side left without pages gets the no-file path rather than the other side's path.
    m_settings.oldDrawingPath.set(m_oldPages.empty() ? noFilePath() : newPath);
    m_settings.newDrawingPath.set(m_newPages.empty() ? noFilePath() : oldPath);
    // Writing the paths dropped the failed reads; they go along too.
    m_failedRead[0] = std::move(failed[0]);
    m_failedRead[1] = std::move(failed[1]);
    notify([](ApplicationObserver& observer) { observer.failedReadsChanged(); });
    compareDrawings();
}

// --- comparison runs --------------------------------------------------------

void Application::setMatchSheets(bool on) {
    if (on == m_matchSheets)
        return;
    m_matchSheets = on;
    notify([](ApplicationObserver& observer) { observer.matchSheetsChanged(); });
    if (m_oldPages.empty() && m_newPages.empty())
        return;
    // The sheets' numbers and signatures are taken as a set is read.
    const bool readAsSets =
        m_setSheets[0].size() == m_oldPages.size() && m_setSheets[1].size() == m_newPages.size();
    // Turning it on without set data needs a fresh read; turning it off, or turning it on when set
    // data exists, only needs a new comparison.
    if (on && !readAsSets)
        reloadDrawings();
    else
        compareDrawings();
}

void Application::setCompareText(bool on) {
    if (on == m_compareText)
        return;
    m_compareText = on;
    notify([](ApplicationObserver& observer) { observer.compareTextChanged(); });
    if (m_oldPages.empty() && m_newPages.empty())
        return;
    // A PDF read without its text layer is read again for it.
    const auto missesText = [this](int side) {
        const std::optional<std::string>& path = m_sideRead[side].path;
        // Only a side with a path, no text layer and a PDF name counts as missing text.
        return path && !m_sideRead[side].textLayer && namesPdf(*path);
    };
    // A set's PDFs are read again for their sheets' words.
    const auto setMissesText = [this](int side) {
        return !m_sideRead[side].setWords &&
               std::any_of(
                   m_setSheets[side].begin(), m_setSheets[side].end(),
                   [](const SetSheet& sheet) { return namesPdf(sheet.identity.source.file); });
    };
    const bool missing =
        pairIsSets() ? setMissesText(0) || setMissesText(1) : missesText(0) || missesText(1);
    if (on && missing)
        reloadDrawings();
    else
        compareDrawings();
}

bool Application::pairIsSets() const {
    // Never true in batch mode, and never for a pair with nothing to compose.
    return m_matchSheets && !m_batch && m_setSheets[0].size() == m_oldPages.size() &&
           m_setSheets[1].size() == m_newPages.size() && sheetsToCompose() > 0;
}

void Application::compareDrawings() {
    m_readsSinceRun = false;
    // The old sets are dropped first, so that sheetsToCompose, called from pairIsSets, counts
    // pages rather than stale set entries.
    m_pairSets.reset();
    if (pairIsSets())
        m_pairSets = std::make_shared<const MatchedSets>(matchSets(m_setSheets[0], m_setSheets[1]));
    Comparison run = comparisonOfThePair();
    // When the frontend takes the run, it returns true and later hands the result back through
    // adoptComparison. In batch mode the run is always composed here.
    if (!m_batch && frontend().startComparisonRun(run))
        return;
    // Every sheet is composed once, for the run's progress and so that a
    // sheet that cannot be composed ends the run here; nothing composed is
    // kept, as the comparison composes each sheet again when it is asked for.
    composeEverySheet(run);
    adopt(std::move(run));
}

void Application::adoptComparison(Comparison run, std::vector<SheetSummary> summaries,
                                  std::vector<std::optional<SheetAlignment>> alignments) {
    m_sheetSummaries = std::move(summaries);
    m_sheetAlignments = std::move(alignments);
    adopt(std::move(run));
}

void Application::adopt(Comparison run) {
    // A run is adopted only while it is the one started last.
    m_shownSets = run.byEntry() ? m_pairSets : nullptr;
    m_comparison = std::move(run);
    if (!m_batch)
        notify([](ApplicationObserver& observer) { observer.comparisonChanged(); });
}

void Application::addSheetSummary(SheetSummary summary, std::optional<SheetAlignment> alignment) {
    // Summaries and alignments are appended together, so index i of both belongs to sheet i.
    m_sheetSummaries.push_back(std::move(summary));
    m_sheetAlignments.push_back(alignment);
}

void Application::showSheet(std::size_t index) {
    m_shownSheet = index;
    notify([](ApplicationObserver& observer) { observer.shownSheetChanged(); });
}

std::size_t Application::sheetsToCompose() const {
    // The count is the number of matched entries for sets, otherwise the longer side's page count.
    if (m_pairSets)
        return m_pairSets->size();
    return std::max(m_oldPages.size(), m_newPages.size());
}

Comparison Application::comparisonOfThePair() const {
    const Composition composition = compositionOf(m_settings);
    // With no sheets, the comparison only carries the composition.
    if (sheetsToCompose() == 0)
        return Comparison({}, {}, composition);
    if (m_pairSets)
        return setComparison(*m_pairSets, composition, m_filters,
                             m_settings.resolutionDpi().value_or(0));
    Comparison run = [&] {
        // Filters need each sheet's resolution; without filters the plain constructor is used.
        if (!m_filters.any())
            return Comparison(m_oldPages, m_newPages, composition);
        std::vector<double> dpi;
        for (std::size_t i = 0; i < sheetsToCompose(); ++i)
            dpi.push_back(filterDpi(i));
        return Comparison(m_oldPages, m_newPages, composition, m_filters, std::move(dpi));
    }();
    // Only a page-pair run gets the two sides' resolutions set; a set run takes its resolutions
    // from the sets.
    run.setResolutions(m_sideRead[0].dpi, m_sideRead[1].dpi);
    return run;
}

void Application::composeEverySheet(const Comparison& run) {
    // Each sheet is composed on all cores, into one buffer; the status texts
    // stay on this thread.
    ComposedSheet sheet;
    Comparison::Scratch scratch;
    // The summaries are rebuilt from empty, and composeSheet appends one for each index in order.
    m_sheetSummaries.clear();
    m_sheetAlignments.clear();
    for (std::size_t i = 0; i < run.size(); ++i)
        composeSheet(run, i, sheet, scratch);
    const auto [text, kind] = doneStatus(sheetsToCompose());
    showStatus(text, kind);
}

void Application::composeSheet(const Comparison& run, std::size_t index, ComposedSheet& sheet,
                               Comparison::Scratch& scratch) {
    const std::size_t count = sheetsToCompose();
    showStatus(processingText(index + 1, count), StatusKind::Working);
    if (m_batch)
        m_console.progress().sheet(index + 1, count);
    std::vector<ChangeRegion> regions;
    compare::UnlistedRegions unlisted;
    std::optional<SheetAlignment> alignment;
    // Change regions are collected only when findRegions() asks for them; alignment and unlisted
    // regions are always passed.
    run.compose(index, sheet, scratch, findRegions() ? &regions : nullptr, &alignment, &unlisted);
    m_sheetSummaries.push_back(sheetSummary(static_cast<int>(index), run, sheet.width(),
                                            sheet.height(), std::move(regions), unlisted,
                                            alignment));
    m_sheetAlignments.push_back(alignment);
    if (m_batch && m_sheetSummaries.back().sizesDiffer())
        printMessage(sizesLine(m_sheetSummaries.back()));
    if (m_batch && alignment)
        printMessage(alignmentLine(static_cast<int>(index) + 1, *alignment));
}

std::pair<std::string, StatusKind> Application::doneStatus(std::size_t count) const {
    if (m_sequenceFailures.empty())
        return {doneText(count), StatusKind::Plain};
    // With failures "a" and "b", the text is the done text, " — a; b", shown as a Failure.
    std::string text = doneText(count) + " \u2014 ";
    for (std::size_t i = 0; i < m_sequenceFailures.size(); ++i)
        text += (i > 0 ? "; " : "") + m_sequenceFailures[i];
    return {text, StatusKind::Failure};
}

SheetSummary Application::sheetSummary(int index, const Comparison& run, int width, int height,
                                       std::vector<ChangeRegion> regions,
                                       compare::UnlistedRegions unlisted,
                                       const std::optional<SheetAlignment>& alignment) const {
    const auto sizeOf = [](const DrawingSheet* page) {
        // A missing page gives nullopt, which tells sheetSummary that the sheet is on one side
        // only.
        return page ? std::optional<PageSize>({page->width(), page->height()}) : std::nullopt;
    };
    const auto sheet = static_cast<std::size_t>(index);
    SheetSummary summary =
        sheetSummary(index, sizeOf(run.oldPage(sheet)), sizeOf(run.newPage(sheet)), width, height,
                     std::move(regions), unlisted);
    // A set's sheets come from files of their own. The window's run is
    // always of the sets matched last (a batch run's sets are its own).
    if (run.byEntry()) {
        // A set run's resolution replaces the one taken from the side's read. Words come from the
        // entry only when the shown sets cover this index.
        summary.dpi = run.resolution(sheet);
        if (m_pairSets && sheet < m_pairSets->size())
            summary.words = entryWords(*m_pairSets, sheet, summary.changes, alignment);
    } else
        summary.words = sheetWords(sheet, summary.changes, alignment);
    return summary;
}

std::optional<text::SheetWords>
Application::sheetWords(std::size_t index, const std::vector<ChangeRegion>& regions,
                        const std::optional<SheetAlignment>& alignment) const {
    if (!m_compareText)
        return std::nullopt;
    // Both drawings need words: a raster drawing, or a PDF whose text was
    // drawn as outlines, has nothing to compare them with.
    const auto hasWords = [](const SideRead& read) {
        // A side has words when its text layer has at least one page with words.
        return read.textLayer &&
               std::any_of(read.textLayer->begin(), read.textLayer->end(),
                           [](const pdf::TextPage& p) { return !p.words.empty(); });
    };
    if (!hasWords(m_sideRead[0]) || !hasWords(m_sideRead[1]))
        return std::nullopt;
    // Static, so the reference returned for a sheet past a side's text pages outlives the call.
    static const std::vector<pdf::TextWord> none;
    const auto wordsOf = [&](const SideRead& read) -> const std::vector<pdf::TextWord>& {
        return index < read.textLayer->size() ? (*read.textLayer)[index].words : none;
    };
    text::WordPlacement placement;
    // Words are placed at the old side's resolution, then the settings', then 0.
    placement.dpi = m_sideRead[0].dpi.value_or(m_settings.resolutionDpi().value_or(0));
    // The words are shifted only when the alignment was actually applied.
    if (alignment && alignment->applied) {
        placement.dx = alignment->dx;
        placement.dy = alignment->dy;
    }
    placement.ignored = ignoredAreasOnSheet(index);
    return text::compareWords(wordsOf(m_sideRead[0]), wordsOf(m_sideRead[1]), regions, placement);
}

std::optional<text::SheetWords>
Application::entryWords(const MatchedSets& sets, std::size_t index,
                        const std::vector<ChangeRegion>& regions,
                        const std::optional<SheetAlignment>& alignment) const {
    if (!m_compareText)
        return std::nullopt;
    static const std::vector<pdf::TextWord> none;
    // A sheet's words, or none where the entry lacks the sheet and its set
    // has words; null where there is nothing to compare them with.
    const auto wordsOf = [](const SetSheet* sheet,
                            const std::vector<SetSheet>& set) -> const std::vector<pdf::TextWord>* {
        // A sheet without words gives null, and nothing is compared. A sheet missing from its
        // entry counts as having no words only when its set has words somewhere.
        if (sheet)
            return sheet->words ? &*sheet->words : nullptr;
        const bool any = std::any_of(set.begin(), set.end(),
                                     [](const SetSheet& s) { return s.words.has_value(); });
        return any ? &none : nullptr;
    };
    const std::vector<pdf::TextWord>* oldWords = wordsOf(sets.oldSheet(index), sets.oldSheets);
    const std::vector<pdf::TextWord>* newWords = wordsOf(sets.newSheet(index), sets.newSheets);
    if (!oldWords || !newWords)
        return std::nullopt;
    text::WordPlacement placement;
    // The resolution and the ignored areas come from the set's entry, not from the side reads.
    placement.dpi = sets.resolution(index).value_or(m_settings.resolutionDpi().value_or(0));
    if (alignment && alignment->applied) {
        placement.dx = alignment->dx;
        placement.dy = alignment->dy;
    }
    if (!m_filters.ignored.empty())
        placement.ignored =
            filtersForSheet(m_filters, static_cast<int>(index), placement.dpi).ignored;
    return text::compareWords(*oldWords, *newWords, regions, placement);
}

SheetSummary Application::sheetSummary(int index, std::optional<PageSize> oldSize,
                                       std::optional<PageSize> newSize, int width, int height,
                                       std::vector<ChangeRegion> regions,
                                       compare::UnlistedRegions unlisted) const {
    SheetSummary summary;
    summary.number = index + 1;
    summary.width = width;
    summary.height = height;
    // A missing old size gives NewOnly even when the new size is missing too.
    summary.presence = !oldSize   ? SheetPresence::NewOnly
                       : !newSize ? SheetPresence::OldOnly
                                  : SheetPresence::Both;
    // The resolution comes from the old side when it has the sheet, otherwise from the new side;
    // set runs replace it afterwards.
    summary.dpi = m_sideRead[oldSize ? 0 : 1].dpi;
    summary.changes = std::move(regions);
    summary.oldSize = oldSize;
    summary.newSize = newSize;
    summary.unlisted = unlisted;
    return summary;
}

std::string Application::sizesLine(const SheetSummary& sheet) {
    // snprintf cuts any longer text at 159 characters.
    char text[160];
    std::snprintf(text, sizeof text,
                  "Sheet %d: the sheets differ in size (old %d x %d, new %d x %d pixels)",
                  sheet.number, sheet.oldSize->width, sheet.oldSize->height, sheet.newSize->width,
                  sheet.newSize->height);
    return text;
}

std::string Application::alignmentLine(int number, const SheetAlignment& alignment) {
    char text[160];
    // No confidence means the sheet was too small to align; otherwise the line says whether the
    // shift was applied or fell below kAlignConfidenceFloor.
    if (!alignment.confidence)
        std::snprintf(text, sizeof text,
                      "Sheet %d: not aligned, the sheet is too small to align "
                      "(compared as it lies)",
                      number);
    else if (alignment.applied)
        std::snprintf(text, sizeof text,
                      "Sheet %d: new sheet shifted by (%d, %d) pixels onto the old one "
                      "(alignment confidence %.3f)",
                      number, alignment.dx, alignment.dy, *alignment.confidence);
    else
        std::snprintf(text, sizeof text,
                      "Sheet %d: not aligned, alignment confidence %.3f is below %.3f "
                      "(compared as it lies)",
                      number, *alignment.confidence, kAlignConfidenceFloor);
    return text;
}

// --- results ----------------------------------------------------------------

std::string Application::defaultSaveBaseName() const {
    return resultBaseName(m_settings.oldDrawingPath.get(), m_settings.newDrawingPath.get());
}

std::vector<RunFile> Application::drawingFiles() const {
    // Both drawing paths come first, even when they name folders or no file.
    std::vector<RunFile> files = {{"the old drawing", m_settings.oldDrawingPath.get()},
                                  {"the new drawing", m_settings.newDrawingPath.get()}};
    // A set named by its folder: every file of it.
    if (m_shownSets) {
        const auto add = [&files](const std::vector<SetSheet>& sheets, const char* role) {
            for (const SetSheet& sheet : sheets)
                if (files.back().path != sheet.identity.source.file)
                    files.push_back({role, sheet.identity.source.file});
        };
        add(m_shownSets->oldSheets, "the old drawing");
        add(m_shownSets->newSheets, "the new drawing");
    }
    return files;
}

std::optional<std::string> Application::drawingReplacedBy(const std::string& target,
                                                          std::size_t sheetCount) const {
    RunOutputs outputs;
    outputs.addResult(target, sheetCount);
    // A refusal text is returned when the target, with its files for `sheetCount` sheets, would
    // overwrite any file in drawingFiles().
    return outputs.refusal(drawingFiles());
}

void Application::saveResult(const std::optional<std::string>& fileName) {
    if (m_comparison.empty()) {
        showStatus("No image data to save.");
        return;
    }
    const std::string newFolder = folderPart(m_settings.newDrawingPath.get());
    // The dialog opens in the new drawing's folder when that folder exists, otherwise in the home
    // folder.
    const std::string initialFolder = isDirectory(newFolder) ? newFolder : m_homeFolder;
    std::string target;
    if (!fileName) {
        target = frontend().askSaveFileName(initialFolder, defaultSaveBaseName());
        // An empty answer means the dialog was cancelled, and nothing is saved.
        if (target.empty())
            return;
    } else {
        // A name that was given is resolved against the two drawing paths.
        target = resultNameFor(*fileName, m_settings.oldDrawingPath.get(),
                               m_settings.newDrawingPath.get());
    }
    if (const auto refusal = drawingReplacedBy(target, m_comparison.size())) {
        // A script hears it as a failed write; at the desk, a box says why
        // nothing was saved.
        if (m_batch)
            throw Error(*refusal);
        showMessageBox("Save", *refusal);
        return;
    }
    writeResultFile(target);
    // The status lists every file written for the comparison's sheet count.
    showStatus("File Saved: " + savedFilesText(target, m_comparison.size()));
}

void Application::writeResultFile(const std::string& path) {
    // Each sheet is composed again as it is written, into one buffer; into a
    // multi-page TIFF a few rows at a time as the writer compresses them,
    // unless filters need each sheet whole (see Comparison::compose).
    // A page of matched sets is named after what it pairs, as a batch run
    // names it.
    struct Sheets : compare::ResultSource {
        const Comparison& run;
        const MatchedSets* sets;
        bool byRows;
        Comparison::Scratch scratch;
        ComposedSheet composed;
        // Holds the composition returned last; its pointer stays valid until the next sheet()
        // call.
        std::unique_ptr<SheetComposition> rows;
        Sheets(const Comparison& r, const MatchedSets* s, bool b) : run(r), sets(s), byRows(b) {}
        compare::ResultSheet sheet(std::size_t index) override {
            std::string name;
            if (sets && index < sets->size())
                name = pairingPageName(sets->oldSheet(index), sets->newSheet(index));
            if (!byRows) {
                // One buffer is reused for every sheet, so the pointer returned is valid only
                // until the next call.
                run.compose(index, composed, scratch);
                return {&composed, nullptr, run.resolution(index), name};
            }
            // The previous composition is freed before the next one is built, so no more than one
            // is held at a time.
            rows.reset();
            const auto [oldPage, newPage] = run.pages(index, scratch);
            rows = std::make_unique<SheetComposition>(oldPage, newPage, run.composition());
            return {nullptr, rows.get(), run.resolution(index), name};
        }
    } sheets(m_comparison, m_shownSets.get(),
             namesMultiPageTiff(path) && !m_comparison.filters().any());
    compare::writeResultFile(path, m_comparison.size(), sheets, m_compression);
}

ComparisonSummary Application::comparisonSummary() const {
    ComparisonSummary summary;
    auto drawing = [](const SideRead& read) {
        DrawingSummary d;
        d.path = read.path.value_or("");
        d.sheets = read.sheets;
        // A side with no drawing named has no failure either: a drawing
        // compared with nothing is a valid run, every sheet on one side.
        d.error = read.failure;
        return d;
    };
    summary.oldDrawing = drawing(m_sideRead[0]);
    summary.newDrawing = drawing(m_sideRead[1]);
    summary.sheets = m_sheetSummaries;
    if (m_shownSets) {
        const MatchedSets& sets = *m_shownSets;
        // Pairings are filled in only for indices that have both a summary and a set entry.
        for (std::size_t i = 0; i < summary.sheets.size() && i < sets.size(); ++i)
            summary.sheets[i].pairing =
                sheetPairing(sets.matching.entries[i], sets.oldSheet(i), sets.newSheet(i));
        summary.matching = matchingCounts(sets.matching);
    }
    summary.filters = m_filters;
    summary.compareText = m_compareText;
    // Alignments are reported only when the align filter is on.
    if (m_filters.align)
        summary.alignments = m_sheetAlignments;
    return summary;
}

void Application::exportChangeReport(const std::string& path) const {
    RunOutputs outputs;
    outputs.add("the change report", path);
    // The refusal is thrown before anything is written.
    if (const auto refusal = outputs.refusal(drawingFiles()))
        throw Error(*refusal);
    writeChangeReport(comparisonSummary(), path);
}

void Application::exportSheetOutputs(const OutputOptions& outputs) const {
    RunOutputs files;
    if (outputs.pdf)
        files.add("the PDF", *outputs.pdf);
    if (outputs.webReport)
        files.add("the web report", *outputs.webReport);
    if (const auto refusal = files.refusal(drawingFiles()))
        throw Error(*refusal);
    // A resolution of 150 is the default when the settings give none.
    SheetOutputs made(outputs, m_settings.resolutionDpi().value_or(150));
    ComposedSheet composed;
    Comparison::Scratch scratch;
    // Only sheets that have a summary are written, so a comparison that was never composed writes
    // no sheets.
    for (std::size_t i = 0; i < m_comparison.size() && i < m_sheetSummaries.size(); ++i) {
        m_comparison.compose(i, composed, scratch);
        const auto [oldPage, newPage] = m_comparison.pages(i, scratch);
        compare::ResultSheet sheet{&composed, nullptr, m_comparison.resolution(i),
                                   {},        oldPage, newPage};
        if (m_shownSets)
            sheet.pageName = pairingPageName(m_shownSets->oldSheet(i), m_shownSets->newSheet(i));
        // The batch run's sheets record the resolution of the drawing read.
        if (!sheet.resolution)
            sheet.resolution = m_sheetSummaries[i].dpi;
        made.addSheet(i, sheet, m_sheetSummaries[i]);
    }
    made.commit(comparisonSummary());
}

// --- settings file ----------------------------------------------------------

void Application::openSettingsFile(const std::string& path) {
    readSettingsFile(path, {});
}

void Application::readSettingsFile(const std::string& path, const std::string& foundInFolder) {
    std::string text;
    // Files larger than kMaxSettingsFileBytes are refused without being read.
    switch (readSmallFile(path, kMaxSettingsFileBytes, text)) {
    case SmallFileRead::Unreadable:
        printMessage("Unable to open file: " + path);
        return;
    case SmallFileRead::TooLarge:
        printMessage("Unable to open file: " + path +
                     " (larger than 1 MiB, so not a settings file)");
        return;
    case SmallFileRead::Read:
        break;
    }
    Var<std::string>& ghostscript = m_settings.ghostscriptPath;
    // The current gs_path is kept, so that a file found by searching folders can be undone if it
    // sets a program that untrustedProgram rejects.
    const std::string previousGhostscript = ghostscript.get();
    applySettingsText(text, m_settings,
                      [&](const std::string& problem) { printMessage(path + ", " + problem); });
    // Only files found by searching carry a folder; a file opened by name is applied as it stands.
    if (!foundInFolder.empty() && ghostscript.get() != previousGhostscript) {
        if (const auto why = untrustedProgram(ghostscript.get(), foundInFolder)) {
            printMessage(path + ": gs_path \"" + ghostscript.get() + "\" not used (" + *why +
                         "); keeping \"" + previousGhostscript + "\"");
            ghostscript.set(previousGhostscript);
        }
    }
    notify([](ApplicationObserver& observer) { observer.settingsFileRead(); });
}

void Application::writeSettingsFile() {
    const std::string target = m_homeFolder + "/" + settingsFileName;
    // Cancelling the question leaves the existing file untouched.
    if (isRegularFile(target) &&
        !frontend().askOkCancel("Replace", "Replace Exiting Configuration File?\n" + target))
        return;
    // Written under a temporary name and renamed when complete, so a failure
    // never leaves a truncated file in place of the old one.
    try {
        AtomicFile file(target);
        for (const std::string& line : settingsLines(m_settings)) {
            const std::string withBreak = line + "\n";
            file.write(withBreak.data(), withBreak.size());
        }
        file.commit();
    } catch (const Error&) {
        showStatus("Unable to open file for writing: " + target, StatusKind::Failure);
        return;
    }
    showStatus("Configuration File Saved: " + target);
}

// --- messages ---------------------------------------------------------------

bool Application::isPackagedBuild() {
#ifdef TESSALINE_PACKAGED
    return true;
#else
    return false;
#endif
}

void Application::printMessage(const std::string& text, bool newline) {
    // Text the console holds goes no further.
    if (m_console.hold(text, newline))
        return;
    // Packaged builds show the text in a box titled "stdout:" instead of printing it.
    if (isPackagedBuild()) {
        showMessageBox("stdout:", text);
        return;
    }
    m_console.print(text, newline);
}

void Application::showMessageBox(const std::string& title, const std::string& text) {
    frontend().showMessageBox(title, text);
}

void Application::showStatus(const std::string& text, StatusKind kind) {
    // In batch mode, even m_statusText stays unchanged.
    if (m_batch)
        return;
    m_statusText = text;
    notify([&](ApplicationObserver& observer) { observer.statusChanged(text, kind); });
}

void Application::setStatusText(const std::string& text) {
    m_statusText = text;
    // Unlike showStatus, this works in batch mode too and reports no kind.
    notify([&](ApplicationObserver& observer) { observer.statusChanged(text, std::nullopt); });
}

} // namespace tessaline::app
