#include "app/application.h"

#include "app/batch_run.h"
#include "common/atomic_file.h"
#include "common/error.h"
#include "common/file_util.h"
#include "common/memory_budget.h"
#include "compare/change_regions.h"
#include "compare/drawing_reader.h"
#include "compare/overlay.h"
#include "compare/result_writer.h"
#include "pdf/ghostscript.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace tessaline::app {

using namespace tessaline::compare;

namespace {

std::string formatted(const char* pattern, const std::string& value) {
    std::string text(pattern);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The whole text on one line: its lines without the blanks around them, the
// empty ones left out, joined by ": ", or by a blank after a line that ends
// in a stop or a colon of its own.
std::string oneLine(const std::string& text) {
    std::string joined;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        const std::size_t last = line.find_last_not_of(" \t\r");
        if (!joined.empty())
            joined +=
                std::string_view(".:!?").find(joined.back()) != std::string_view::npos ? " " : ": ";
        joined.append(line, first, last - first + 1);
    }
    return joined;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

const Rgba white{255, 255, 255, 255};

// The standard deviation of the highlight's blur, in pixels.
constexpr int kHaloSigma = 10;

// Whether a batch run can stream its drawings: one at most on each side,
// read after every settings file, and nothing after them that ends the run
// before the comparison. Reading them after all the other options then does
// what reading each where it stands does.
bool streamable(const CommandLine& commandLine) {
    int oldDrawings = 0;
    int newDrawings = 0;
    for (const Option& option : commandLine.options) {
        switch (option.name) {
        case 'h':
        case 'v':
            return false;
        case 's':
            if (oldDrawings + newDrawings > 0)
                return false;
            break;
        case '1':
            ++oldDrawings;
            break;
        case '2':
            ++newDrawings;
            break;
        default:
            break;
        }
    }
    return oldDrawings + newDrawings > 0 && oldDrawings <= 1 && newDrawings <= 1;
}

// A batch run's result is one file. A name that is a folder, or ends as one
// does ("results/"), would otherwise make a hidden ".tif" file in it, or fail
// only once both drawings had been read. Only the last -o counts.
std::optional<std::string> outputIsAFolder(const CommandLine& commandLine) {
    std::optional<std::string> value;
    for (const Option& option : commandLine.options)
        if (option.name == 'o')
            value = option.value;
    if (!value)
        return std::nullopt;
    // "-o results" beside a folder "results" writes results.tif, as ever;
    // only the file that would be written being a folder is refused.
    const std::string written = outputNameFor(*value);
    if (isDirectory(written))
        return "Unable to write " + written + ": it is a folder";
    if (!value->empty() && value->back() == '/')
        return "Unable to write " + *value + ": it names a folder";
    return std::nullopt;
}

} // namespace

Application::Application(std::string homeDir)
    : Settings(homeDir), homeFolder(std::move(homeDir)), m_out(&std::cout), m_err(&std::cerr),
      m_errIsTerminal(::isatty(STDERR_FILENO) == 1) {
    // A side's path written by anything (a read that gave pages, a settings
    // file, Swap) names what the side stands for from now on: a failed read
    // of another file no longer does. Registered first, so that every
    // listener after this one sees the failure gone.
    oldDrawingPath.trace([this](const std::string&) { m_failedRead[0].reset(); });
    newDrawingPath.trace([this](const std::string&) { m_failedRead[1].reset(); });
}

void Application::setConsoleStreams(std::ostream* out, std::ostream* err) {
    m_out = out;
    m_err = err;
    m_errIsTerminal = false;
}

bool Application::namesNoFile(const std::string& path) {
    return baseNameWithoutExtension(path) == "None";
}

// --- start-up ---------------------------------------------------------------

void Application::searchSettingsFile(const std::string& currentDir) {
    const std::string local = currentDir + "/" + settingsFileName;
    const std::string home = homeFolder + "/" + settingsFileName;
    if (!currentDir.empty() && isRegularFile(local)) {
        // Started in the home folder, the file found there is the user's own.
        const bool inHome = sameFile(currentDir, homeFolder);
        readSettingsFile(local, inHome ? std::string() : currentDir);
    } else if (isRegularFile(home)) {
        openSettingsFile(home);
    }
}

std::optional<int> Application::runCommandLine(const CommandLine& commandLine,
                                               const std::string& commandName) {
    // --exit-code and --report are for batch runs.
    const bool batchRun = commandLine.has('t');
    m_exitCode = batchRun && commandLine.exitCodeAsked;
    m_progress =
        BatchProgress(m_err, batchRun ? progressDisplayFor(commandLine.has('p'), m_errIsTerminal)
                                      : ProgressDisplay::None);
    for (const Option& option : commandLine.options)
        if (batchRun && option.name == 'r')
            m_reportPath = option.value;
    // The report may be the whole of standard output: the console lines then
    // go to standard error, from the first one on.
    if (m_reportPath == "-") {
        m_reportOut = m_out;
        m_out = m_err;
    }
    if (!commandLine.ok) {
        printMessage("Unable interpret command line options");
        if (!commandLine.error.empty())
            printMessage(commandLine.error);
        return commandLine.exitCodeAsked ? 2 : 0;
    }
    batch = batchRun;
    comparisonFilters = commandLine.filters;
    // The streamed run composes a sheet a few rows at a time; the filters
    // need the whole sheets (an alignment, a minimum area's second pass), so
    // a run with any of them reads whole.
    const bool streamed =
        batch && m_batchStreaming && streamable(commandLine) && !comparisonFilters.any();
    std::vector<Option> batchDrawings;
    if (batch) {
        std::optional<std::string> refusal = outputIsAFolder(commandLine);
        if (!refusal)
            refusal = batchOutputReplacesAnInput(commandLine);
        if (refusal) {
            *m_err << commandName << ": " << *refusal << std::endl;
            return m_exitCode ? 2 : 1;
        }
    }
    bool namesDrawings = false;
    for (const Option& option : commandLine.options) {
        switch (option.name) {
        case 'h':
            printMessage(helpText(commandName));
            return 0;
        case 'v':
            // For scripts and packaging tools: always the one line on
            // standard output, never a box.
            *m_out << versionLine() << std::endl;
            return 0;
        case 's':
            openSettingsFile(option.value);
            break;
        case '1':
        case '2':
            namesDrawings = true;
            m_sideRead[option.name == '1' ? 0 : 1].path = option.value;
            if (!batch)
                m_pendingDrawings.push_back(option);
            else if (streamed)
                batchDrawings.push_back(option);
            else if (option.name == '1')
                readOldDrawing(option.value);
            else
                readNewDrawing(option.value);
            break;
        case 'o':
            outputName = outputNameFor(option.value);
            break;
        default:
            break;
        }
    }
    if (!streamed)
        reportUnusedDrawings(commandLine.unusedDrawings);
    if (!batch)
        return std::nullopt;
    if (!namesDrawings) {
        // There is no batch work without a drawing; say so rather than open a
        // window that a script cannot close.
        printMessage("-t needs an old and/or a new input file (-1 or -2)");
        printMessage(helpText(commandName));
        return m_exitCode ? 2 : 0;
    }
    return runBatch(commandName, [&] {
        if (streamed)
            compareAndSaveStreamed(batchDrawings, commandLine.unusedDrawings);
        else
            compareAndSaveBatch();
    });
}

int Application::runBatch(const std::string& commandName,
                          const std::function<void()>& compareAndSave) {
    const int trouble = m_exitCode ? 2 : 1;
    bool failed = false;
    try {
        compareAndSave();
        m_progress.clear();
    } catch (const std::bad_alloc&) {
        m_progress.clear();
        *m_err << commandName << ": not enough memory to compare the drawings" << std::endl;
        return trouble;
    } catch (const std::exception& e) {
        m_progress.clear();
        *m_err << commandName << ": " << e.what() << std::endl;
        failed = true;
    }
    // The report tells what was compared even when the result could not be
    // written.
    if (m_reportPath) {
        try {
            writeChangeReport();
        } catch (const std::exception& e) {
            *m_err << commandName << ": " << e.what() << std::endl;
            return trouble;
        }
    }
    if (!m_exitCode)
        return failed ? 1 : 0;
    // Nothing compared wrote nothing, which the drawings' errors tell.
    return exitCodeFor(comparisonSummary(), !failed && !sheetSummaries.empty());
}

ComparisonSummary Application::comparisonSummary() const {
    ComparisonSummary summary;
    auto drawing = [](const SideRead& read, std::size_t sheets) {
        DrawingSummary d;
        d.path = read.path.value_or("");
        d.sheets = static_cast<int>(sheets);
        // A side with no drawing named has no failure either: a drawing
        // compared with nothing is a valid run, every sheet on one side.
        d.error = read.failure;
        return d;
    };
    summary.oldDrawing = drawing(m_sideRead[0], static_cast<std::size_t>(m_sideRead[0].sheets));
    summary.newDrawing = drawing(m_sideRead[1], static_cast<std::size_t>(m_sideRead[1].sheets));
    summary.sheets = sheetSummaries;
    summary.filters = comparisonFilters;
    if (comparisonFilters.align)
        summary.alignments = sheetAlignments;
    return summary;
}

void Application::writeChangeReport() const {
    const QByteArray json = changeReportJson(comparisonSummary());
    if (*m_reportPath == "-") {
        // Standard output holds the report alone; the console lines went to
        // standard error.
        m_reportOut->write(json.constData(), json.size());
        m_reportOut->flush();
        if (!*m_reportOut)
            throw Error("Unable to write the report to standard output");
        return;
    }
    AtomicFile file(*m_reportPath);
    file.write(json.constData(), static_cast<std::size_t>(json.size()));
    file.commit();
}

std::optional<std::string>
Application::batchOutputReplacesAnInput(const CommandLine& commandLine) const {
    // Worked out before any option acts: the last -o wins, and without one
    // the default name comes from the drawings named last on each side.
    std::string oldPath = oldDrawingPath.get();
    std::string newPath = newDrawingPath.get();
    std::string output = outputName;
    std::vector<RunFile> inputs;
    for (const Option& option : commandLine.options) {
        if (option.name == 'o')
            output = outputNameFor(option.value);
        else if (option.name == '1')
            inputs.push_back({"the old drawing", oldPath = option.value});
        else if (option.name == '2')
            inputs.push_back({"the new drawing", newPath = option.value});
        else if (option.name == 's')
            inputs.push_back({"the settings file", option.value});
    }
    if (output == "default")
        output =
            baseNameWithoutExtension(oldPath) + "_vs_" + baseNameWithoutExtension(newPath) + ".tif";
    // The result's name is a TIFF's: one file, whatever the sheets.
    return batchOutputs(output, 1).refusal(inputs);
}

RunOutputs Application::batchOutputs(const std::string& result, std::size_t sheetCount) const {
    RunOutputs outputs;
    outputs.addResult(result, sheetCount);
    // Written after the result.
    if (m_reportPath && *m_reportPath != "-")
        outputs.add("the change report", *m_reportPath);
    return outputs;
}

std::vector<RunFile> Application::drawingFiles() const {
    return {{"the old drawing", oldDrawingPath.get()}, {"the new drawing", newDrawingPath.get()}};
}

std::optional<std::string> Application::drawingReplacedBy(const std::string& target,
                                                          std::size_t sheetCount) const {
    return batchOutputs(target, sheetCount).refusal(drawingFiles());
}

void Application::readCommandLineDrawings() {
    if (m_pendingDrawings.empty())
        return;
    std::vector<ReadRequest> reads;
    for (const Option& option : std::exchange(m_pendingDrawings, {}))
        reads.push_back({option.name == '1', option.value});
    readDrawings(reads);
}

// --- the drawing pair -------------------------------------------------------

std::vector<DrawingSheet> Application::readDrawingFile(const std::string& path) {
    ReadReports reports;
    reports.started = [&] {
        showStatus(loadingText(path), "white");
    };
    return reportRead(path, readDrawing(drawingSource(path), reports));
}

std::vector<DrawingSheet> Application::reportRead(const std::string& path, DrawingRead read) {
    m_readFailure.reset();
    m_readFailureShown.reset();
    m_readDpi.reset();
    beginReadSequence();
    if (!read.found) {
        reportNotFound(path);
        return {};
    }
    // Pages read before a failure count as well.
    if (read.failure)
        reportReadFailure(read.failure);
    m_readDpi = read.dpi;
    return std::move(read.sheets);
}

DrawingSource Application::drawingSource(const std::string& path) const {
    DrawingSource source;
    source.path = path;
    source.pdf = namesPdf(path);
    source.ghostscript = ghostscriptPath.get();
    source.resolution = resolutionText.get();
    source.pdfDpi = resolutionDpi();
    return source;
}

void Application::readDrawings(const std::vector<ReadRequest>& reads) {
    if (!batch && frontend().startReads(reads))
        return;
    for (const ReadRequest& request : reads)
        if (const std::optional<std::string> path = pathToRead(request))
            readSide(*path, request.oldSide ? im_old : im_new,
                     request.oldSide ? oldDrawingPath : newDrawingPath);
    compareDrawings();
}

std::optional<std::string> Application::pathToRead(const ReadRequest& request) {
    if (request.path)
        return request.path;
    std::optional<FailedRead>& failed = m_failedRead[request.oldSide ? 0 : 1];
    // The file that failed is the one the user asked for, and the one the
    // window shows: after it is mended, Reload reads it.
    const std::string path =
        failed ? failed->path : (request.oldSide ? oldDrawingPath : newDrawingPath).get();
    if (namesNoFile(path))
        return std::nullopt;
    if (!isRegularFile(path)) {
        const std::string text = formatted("Image file not found: %s ", path);
        statusMessage.set(text);
        frontend().setStatusText(text);
        const std::string reason = formatted("Image file not found: %s", path);
        noteReadFailure(reason);
        failed = FailedRead{path, reason};
        frontend().failedReadsChanged();
        return std::nullopt;
    }
    return path;
}

void Application::adoptRead(bool oldSide, const std::string& path, DrawingRead read) {
    takeRead(path, reportRead(path, std::move(read)), oldSide ? im_old : im_new,
             oldSide ? oldDrawingPath : newDrawingPath);
}

std::string Application::loadingText(const std::string& path, int pages) {
    std::string text = formatted("Loading Image File: %s", path);
    if (pages > 0)
        text += " (sheet " + std::to_string(pages) + ")";
    return text;
}

std::string Application::cancelledText(const std::string& path) {
    return formatted("Reading cancelled: %s", path);
}

bool Application::findRegions() const {
    // The regions cost a little time (some 12 % of composing), so they are
    // found only for what reads them: the report, the exit status and the
    // window's navigation.
    return m_regionsWanted || m_exitCode || m_reportPath.has_value();
}

std::pair<std::string, std::string> Application::doneStatus(std::size_t count) const {
    if (m_sequenceFailures.empty())
        return {doneText(count), "white"};
    std::string text = doneText(count) + " \u2014 ";
    for (std::size_t i = 0; i < m_sequenceFailures.size(); ++i)
        text += (i > 0 ? "; " : "") + m_sequenceFailures[i];
    return {text, "red"};
}

void Application::exportChangeReport(const std::string& path) const {
    RunOutputs outputs;
    outputs.add("the change report", path);
    if (const auto refusal = outputs.refusal(drawingFiles()))
        throw Error(*refusal);
    const QByteArray json = changeReportJson(comparisonSummary());
    AtomicFile file(path);
    file.write(json.constData(), static_cast<std::size_t>(json.size()));
    file.commit();
}

SheetSummary Application::sheetSummary(int index, const Comparison& run, int width, int height,
                                       std::vector<ChangeRegion> regions) const {
    const auto sizeOf = [](const DrawingSheet* page) {
        return page ? std::optional<PageSize>({page->width(), page->height()}) : std::nullopt;
    };
    const auto sheet = static_cast<std::size_t>(index);
    return sheetSummary(index, sizeOf(run.oldPage(sheet)), sizeOf(run.newPage(sheet)), width,
                        height, std::move(regions));
}

SheetSummary Application::sheetSummary(int index, std::optional<PageSize> oldSize,
                                       std::optional<PageSize> newSize, int width, int height,
                                       std::vector<ChangeRegion> regions) const {
    SheetSummary summary;
    summary.number = index + 1;
    summary.width = width;
    summary.height = height;
    summary.presence = !oldSize   ? SheetPresence::NewOnly
                       : !newSize ? SheetPresence::OldOnly
                                  : SheetPresence::Both;
    summary.dpi = m_sideRead[oldSize ? 0 : 1].dpi;
    summary.changes = std::move(regions);
    summary.oldSize = oldSize;
    summary.newSize = newSize;
    return summary;
}

std::string Application::sizesLine(const SheetSummary& sheet) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Sheet %d: the sheets differ in size (old %d x %d, new %d x %d pixels)",
                  sheet.number, sheet.oldSize->width, sheet.oldSize->height, sheet.newSize->width,
                  sheet.newSize->height);
    return text;
}

std::vector<compare::SheetBox> Application::ignoredAreasOnSheet(std::size_t index) const {
    if (comparisonFilters.ignored.empty())
        return {};
    return compare::filtersForSheet(comparisonFilters, static_cast<int>(index), filterDpi(index))
        .ignored;
}

double Application::filterDpi(std::size_t index) const {
    const bool hasOld = index < im_old.size();
    return m_sideRead[hasOld ? 0 : 1].dpi.value_or(resolutionDpi().value_or(0));
}

std::string Application::alignmentLine(int number, const compare::SheetAlignment& alignment) {
    char text[160];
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
                      number, *alignment.confidence, compare::kAlignConfidenceFloor);
    return text;
}

bool Application::namesPdf(const std::string& path) {
    // A PDF saved without its extension goes to Ghostscript too; no raster
    // format begins with these bytes.
    return upper(pathExtension(path)) == ".PDF" || regularFileBeginsWith(path, "%PDF-");
}

void Application::beginReadSequence() {
    // Reading one side, or both, or reloading, goes before a comparison
    // run: the first read after a run begins a new sequence, whose failures
    // alone colour the next run's closing status.
    if (!std::exchange(m_readsSinceRun, true))
        m_sequenceFailures.clear();
}

void Application::noteReadFailure(const std::string& text) {
    beginReadSequence();
    m_sequenceFailures.push_back(text);
}

void Application::reportNotFound(const std::string& path) {
    const std::string text = formatted("Image file not found: %s", path);
    showStatus(text, "red");
    printMessage(text);
    m_readFailure = text;
    m_readFailureShown = text;
    noteReadFailure(text);
}

void Application::reportReadFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        const std::string text = "Image read failed: Not enough memory to read the drawing";
        showStatus(text, "red");
        printMessage(text);
        m_readFailure = text;
        m_readFailureShown = text;
        noteReadFailure(text);
    } catch (const std::exception& e) {
        // The console line and the report keep the first line; the window
        // has room for the reason that follows it (what Ghostscript said, the
        // executable that could not run), and shows all of it.
        const std::string text = "Image read failed: " + firstLine(e.what());
        const std::string shown = "Image read failed: " + oneLine(e.what());
        showStatus(shown, "red");
        printMessage(text);
        m_readFailure = text;
        m_readFailureShown = shown;
        noteReadFailure(shown);
    }
}

void Application::reportUnusedDrawings(const std::vector<std::string>& unusedDrawings) {
    // A file manager hands over every file that was selected; only two can
    // be compared.
    for (const std::string& unused : unusedDrawings)
        printMessage("Only two drawings are compared; not reading " + unused);
}

void Application::readSide(const std::string& path, std::vector<DrawingSheet>& side,
                           Var<std::string>& sidePath) {
    takeRead(path, readDrawingFile(path), side, sidePath);
}

void Application::takeRead(const std::string& path, std::vector<DrawingSheet> sheets,
                           std::vector<DrawingSheet>& side, Var<std::string>& sidePath) {
    const int index = &side == &im_old ? 0 : 1;
    SideRead& read = m_sideRead[index];
    read.path = path;
    read.failure = m_readFailure;
    if (sheets.empty()) {
        read.sheets = static_cast<int>(side.size());
    } else {
        read.dpi = m_readDpi;
        read.sheets = static_cast<int>(sheets.size());
        side = std::move(sheets);
        sidePath.set(path);
    }
    // After the path is written, which drops the failure of an earlier read.
    if (m_readFailureShown) {
        m_failedRead[index] = FailedRead{path, *m_readFailureShown};
        frontend().failedReadsChanged();
    }
}

void Application::readOldDrawing(const std::string& path) {
    readSide(path, im_old, oldDrawingPath);
}

void Application::readNewDrawing(const std::string& path) {
    readSide(path, im_new, newDrawingPath);
}

void Application::compareDrawings() {
    m_readsSinceRun = false;
    Comparison run = comparisonOfThePair();
    if (!batch && frontend().startComparisonRun(run))
        return;
    // Every sheet is composed once, for the run's progress and so that a
    // sheet that cannot be composed ends the run here; nothing composed is
    // kept, as `im` composes each sheet again when it is asked for.
    composeEverySheet(run, [](const ComposedSheet&) {});
    adoptComparison(std::move(run));
}

void Application::adoptComparison(Comparison run) {
    im = std::move(run);
    if (!batch) {
        frontend().rebuildSheetMenu();
        frontend().showCurrentSheet();
    }
}

std::string Application::processingText(std::size_t sheet, std::size_t count) {
    char text[64];
    std::snprintf(text, sizeof text, "Processing Sheet %zu of %zu", sheet, count);
    return text;
}

std::string Application::doneText(std::size_t count) {
    char text[64];
    std::snprintf(text, sizeof text,
                  count > 1 ? "Done Processing %zu Sheets" : "Done Processing %zu Sheet", count);
    return text;
}

std::size_t Application::sheetsToCompose() const {
    return std::max(im_old.size(), im_new.size());
}

std::pair<Rgba, Rgba> Application::displayColours() const {
    switch (displayMode.get()) {
    case DisplayMode::Old:
        return {oldColor, white};
    case DisplayMode::New:
        return {white, newColor};
    case DisplayMode::Both:
        break;
    }
    return {oldColor, newColor};
}

Comparison Application::comparisonOfThePair() const {
    const auto [oldInk, newInk] = displayColours();
    const Composition composition{oldInk, newInk, bothColor, highlightColor, highlight, kHaloSigma};
    if (sheetsToCompose() == 0)
        return Comparison({}, {}, composition);
    Comparison run = [&] {
        if (!comparisonFilters.any())
            return Comparison(im_old, im_new, composition);
        std::vector<double> dpi;
        for (std::size_t i = 0; i < sheetsToCompose(); ++i)
            dpi.push_back(filterDpi(i));
        return Comparison(im_old, im_new, composition, comparisonFilters, std::move(dpi));
    }();
    run.setResolutions(m_sideRead[0].dpi, m_sideRead[1].dpi);
    return run;
}

void Application::composeEverySheet(const Comparison& run,
                                    const std::function<void(const ComposedSheet&)>& take) {
    const std::size_t count = std::max(im_old.size(), im_new.size());
    // Each sheet is composed on all cores, into one buffer; the status texts
    // stay on this thread.
    ComposedSheet sheet;
    Comparison::Scratch scratch;
    sheetSummaries.clear();
    sheetAlignments.clear();
    for (std::size_t i = 0; i < run.size(); ++i) {
        showStatus(processingText(i + 1, count), "yellow");
        if (batch)
            m_progress.sheet(i + 1, count);
        std::vector<ChangeRegion> regions;
        std::optional<compare::SheetAlignment> alignment;
        run.compose(i, sheet, scratch, findRegions() ? &regions : nullptr, &alignment);
        sheetSummaries.push_back(sheetSummary(static_cast<int>(i), run, sheet.width(),
                                              sheet.height(), std::move(regions)));
        sheetAlignments.push_back(alignment);
        if (batch && sheetSummaries.back().sizesDiffer())
            printMessage(sizesLine(sheetSummaries.back()));
        if (batch && alignment)
            printMessage(alignmentLine(static_cast<int>(i) + 1, *alignment));
        take(sheet);
    }
    const auto [text, colour] = doneStatus(count);
    showStatus(text, colour);
}

void Application::compareAndSaveBatch() {
    const std::string target =
        outputName == "default" ? defaultSaveBaseName() + ".tif" : outputName;
    const std::string extension = pathExtension(target);
    const std::size_t count = sheetsToCompose();
    if (count == 0 || (extension != ".tif" && extension != ".tiff")) {
        compareDrawings();
        saveResult(outputName);
        return;
    }
    if (const auto refusal = drawingReplacedBy(target, count))
        throw Error(*refusal);
    MultiPageTiffWriter writer(target, count);
    composeEverySheet(comparisonOfThePair(), [&](const ComposedSheet& sheet) {
        writer.setNextPageResolution(sheetSummaries.back().dpi);
        writer.addPage(sheet);
    });
    writer.commit();
    showStatus(formatted("File Saved: %s", target), "white");
}

void Application::compareAndSaveStreamed(const std::vector<Option>& drawings,
                                         const std::vector<std::string>& unusedDrawings) {
    m_batchStreamed = streamBatch(drawings, unusedDrawings);
    if (m_batchStreamed)
        return;
    // The run that streaming stands in for, reading each drawing whole.
    for (const Option& option : drawings) {
        if (option.name == '1')
            readOldDrawing(option.value);
        else
            readNewDrawing(option.value);
    }
    reportUnusedDrawings(unusedDrawings);
    compareAndSaveBatch();
}

bool Application::streamBatch(const std::vector<Option>& drawings,
                              const std::vector<std::string>& unusedDrawings) {
    const std::string oldPathBefore = oldDrawingPath.get();
    const std::string newPathBefore = newDrawingPath.get();
    std::vector<std::pair<std::string, bool>> messages;
    m_heldMessages = &messages;
    bool done = false;
    try {
        done = composeStreamed(drawings, unusedDrawings);
    } catch (...) {
        // Whatever went wrong, the whole-read run meets it again and says so
        // as it always has.
        done = false;
    }
    m_heldMessages = nullptr;
    if (!done) {
        if (oldDrawingPath.get() != oldPathBefore)
            oldDrawingPath.set(oldPathBefore);
        if (newDrawingPath.get() != newPathBefore)
            newDrawingPath.set(newPathBefore);
        return false;
    }
    for (const auto& [text, newline] : messages)
        printMessage(text, newline);
    return true;
}

bool Application::composeStreamed(const std::vector<Option>& drawings,
                                  const std::vector<std::string>& unusedDrawings) {
    struct Side {
        const Option* option = nullptr;
        std::unique_ptr<DrawingStream> stream;
        int pages = 0;
    };
    // Both drawings are opened at once: two Ghostscript runs share the cores,
    // and the first drawing to be ready has its first pages read meanwhile.
    std::vector<Side> sides;
    const std::string ghostscript = ghostscriptPath.get();
    const std::string dpi = resolutionText.get();
    for (const Option& option : drawings) {
        Side side;
        side.option = &option;
        const std::string path = option.value;
        if (isRegularFile(path)) {
            if (namesPdf(path))
                side.stream = std::make_unique<DrawingStream>(
                    [ghostscript, dpi, path] { return pdf::rasterisePdf(ghostscript, path, dpi); });
            else
                side.stream =
                    std::make_unique<DrawingStream>([path] { return DrawingPages::open(path); });
        }
        sides.push_back(std::move(side));
    }
    // What reading each drawing whole says and keeps, up to its first page.
    // A drawing that cannot be opened gives no sheet there either; a page
    // that fails is left to that run, which keeps the pages before it.
    Side* oldSide = nullptr;
    Side* newSide = nullptr;
    sheetSummaries.clear();
    for (Side& side : sides) {
        const std::string& path = side.option->value;
        SideRead& read = m_sideRead[side.option->name == '1' ? 0 : 1];
        read = {path, std::nullopt, std::nullopt, 0};
        if (!side.stream) {
            reportNotFound(path);
            read.failure = m_readFailure;
            continue;
        }
        if (const std::exception_ptr failure = side.stream->openFailure()) {
            reportReadFailure(failure);
            read.failure = m_readFailure;
            side.stream.reset();
            continue;
        }
        if (!side.stream->page(0))
            return false;
        side.pages = side.stream->announcedPages();
        read.sheets = side.pages;
        read.dpi = namesPdf(path) ? resolutionDpi() : side.stream->resolution();
        if (side.option->name == '1') {
            oldDrawingPath.set(path);
            oldSide = &side;
        } else {
            newDrawingPath.set(path);
            newSide = &side;
        }
    }
    reportUnusedDrawings(unusedDrawings);
    if (!oldSide && !newSide) {
        // Nothing to compare and nothing to write, as ever.
        compareAndSaveBatch();
        return true;
    }
    const int count = std::max(oldSide ? oldSide->pages : 0, newSide ? newSide->pages : 0);
    const std::string target =
        outputName == "default" ? defaultSaveBaseName() + ".tif" : outputName;
    const std::string extension = pathExtension(target);
    if ((extension != ".tif" && extension != ".tiff") ||
        drawingReplacedBy(target, static_cast<std::size_t>(count)))
        return false;
    MultiPageTiffWriter writer(target, static_cast<std::size_t>(count));
    const auto [oldInk, newInk] = displayColours();
    std::size_t grayBytes = 0;
    std::size_t largestComposed = 0;
    const auto sheetOf = [&grayBytes](Side* side, int index) -> const GraySheet* {
        if (!side || index >= side->pages)
            return nullptr;
        const GraySheet* sheet = side->stream->page(index);
        if (!sheet)
            throw Error("The drawing ended before the pages it announced");
        grayBytes += sheet->byteCount();
        return sheet;
    };
    const auto sizeOf = [](const GraySheet* sheet) {
        return sheet ? std::optional<PageSize>({sheet->width(), sheet->height()}) : std::nullopt;
    };
    for (int i = 0; i < count; ++i) {
        m_progress.sheet(static_cast<std::size_t>(i) + 1, static_cast<std::size_t>(count));
        const GraySheet* oldSheet = sheetOf(oldSide, i);
        const GraySheet* newSheet = sheetOf(newSide, i);
        // Composed a few rows at a time as the writer compresses them, so
        // the composed sheet is never held whole; meanwhile the readers fill
        // their other buffers with the next pages.
        const auto rowsOf = [i](Side* side, const GraySheet* sheet) {
            return sheet ? &side->stream->rowMap(i) : nullptr;
        };
        const SheetComposition composition(oldSheet, newSheet, highlight.get(), oldInk, newInk,
                                           bothColor, highlightColor, kHaloSigma, findRegions(),
                                           nullptr, rowsOf(oldSide, oldSheet),
                                           rowsOf(newSide, newSheet));
        largestComposed =
            std::max(largestComposed, sheetBytes(composition.width(), composition.height(), 3));
        writer.setNextPageResolution(m_sideRead[oldSheet ? 0 : 1].dpi);
        writer.addPage(
            composition.width(), composition.height(),
            [&composition](int y0, int y1, std::uint8_t* scratch) {
                composition.composeRows(y0, y1, scratch);
                return scratch;
            },
            [&composition](int y0, int y1) { return composition.repeatsRowsAbove(y0, y1); });
        sheetSummaries.push_back(sheetSummary(i, sizeOf(oldSheet), sizeOf(newSheet),
                                              composition.width(), composition.height(),
                                              composition.regions()));
        if (sheetSummaries.back().sizesDiffer())
            printMessage(sizesLine(sheetSummaries.back()));
        for (Side* side : {oldSide, newSide})
            if (side && i < side->pages)
                side->stream->release(i);
    }
    for (Side* side : {oldSide, newSide})
        if (side && !side->stream->endsAfter(side->pages))
            return false;
    // Reading whole holds every gray sheet, and one composed sheet at a time
    // beside them. Had that not fitted in the memory budget, that run would
    // have failed where this one did not.
    const std::size_t limit = runMemoryBudget().limit();
    if (grayBytes > limit || largestComposed > limit - grayBytes)
        return false;
    writer.commit();
    showStatus(formatted("File Saved: %s", target), "white");
    return true;
}

void Application::clearDrawings() {
    sheet_number.set("0");
    im_old.clear();
    im_new.clear();
    m_sideRead[0] = {};
    m_sideRead[1] = {};
    im = Comparison();
    frontend().rebuildSheetMenu();
    compareDrawings();
}

void Application::reloadDrawings() {
    readDrawings({{true, std::nullopt}, {false, std::nullopt}});
}

void Application::swapDrawings() {
    std::string oldPath = oldDrawingPath.get();
    std::string newPath = newDrawingPath.get();
    std::swap(im_old, im_new);
    // What was read of each drawing (its resolution, its failure) goes with it.
    std::swap(m_sideRead[0], m_sideRead[1]);
    std::optional<FailedRead> failed[2] = {m_failedRead[1], m_failedRead[0]};
    oldDrawingPath.set(im_old.empty() ? noFilePath() : newPath);
    newDrawingPath.set(im_new.empty() ? noFilePath() : oldPath);
    // Writing the paths dropped the failed reads; they go along too.
    m_failedRead[0] = std::move(failed[0]);
    m_failedRead[1] = std::move(failed[1]);
    frontend().failedReadsChanged();
    compareDrawings();
}

std::string Application::defaultSaveBaseName() const {
    return baseNameWithoutExtension(oldDrawingPath.get()) + "_vs_" +
           baseNameWithoutExtension(newDrawingPath.get());
}

void Application::saveResult(const std::optional<std::string>& fileName) {
    if (im.empty()) {
        showStatus("No image data to save.", "white");
        return;
    }
    const std::string newFolder = folderPart(newDrawingPath.get());
    const std::string initialFolder = isDirectory(newFolder) ? newFolder : homeFolder;
    std::string target;
    if (!fileName) {
        target = frontend().askSaveFileName(initialFolder, defaultSaveBaseName());
        if (target.empty())
            return;
    } else if (*fileName == "default") {
        target = defaultSaveBaseName() + ".tif";
    } else {
        target = *fileName;
    }
    if (const auto refusal = drawingReplacedBy(target, im.size())) {
        // A script hears it as a failed write; at the desk, a box says why
        // nothing was saved.
        if (batch)
            throw Error(*refusal);
        showMessageBox("Save", *refusal);
        return;
    }
    writeResultFile(target);
    showStatus("File Saved: " + savedFilesText(target, im.size()), "white");
}

std::string Application::savedFilesText(const std::string& target, std::size_t sheetCount) {
    const std::string extension = pathExtension(target);
    if (extension == ".tif" || extension == ".tiff" || sheetCount == 0)
        return target;
    // One file a sheet, numbered: the first in full, and the last by its
    // name, in the same folder.
    std::string first = perSheetPath(target, 0);
    if (sheetCount == 1)
        return first;
    const std::string last = perSheetPath(target, sheetCount - 1);
    const std::size_t slash = last.find_last_of('/');
    return first + " \u2026 " + (slash == std::string::npos ? last : last.substr(slash + 1));
}

void Application::writeResultFile(const std::string& path) {
    const std::string extension = pathExtension(path);
    Comparison::Scratch scratch;
    if (!im.empty() && (extension == ".tif" || extension == ".tiff") && im.filters().any()) {
        // The filters need each sheet whole (see Comparison::compose).
        MultiPageTiffWriter writer(path, im.size());
        ComposedSheet sheet;
        for (std::size_t i = 0; i < im.size(); ++i) {
            im.compose(i, sheet, scratch);
            writer.setNextPageResolution(im.resolution(i));
            writer.addPage(sheet);
        }
        writer.commit();
        return;
    }
    if (!im.empty() && (extension == ".tif" || extension == ".tiff")) {
        // Each sheet is composed again, a few rows at a time as the writer
        // compresses them, and the rows that repeat the rows above are never
        // composed: the file is the one of the whole sheets.
        const Composition& c = im.composition();
        MultiPageTiffWriter writer(path, im.size());
        for (std::size_t i = 0; i < im.size(); ++i) {
            const auto [oldPage, newPage] = im.pages(i, scratch);
            const SheetComposition composition(oldPage, newPage, c.highlight, c.oldColor,
                                               c.newColor, c.bothColor, c.highlightColor, c.sigma);
            writer.setNextPageResolution(im.resolution(i));
            writer.addPage(
                composition.width(), composition.height(),
                [&composition](int y0, int y1, std::uint8_t* rows) {
                    composition.composeRows(y0, y1, rows);
                    return rows;
                },
                [&composition](int y0, int y1) { return composition.repeatsRowsAbove(y0, y1); });
        }
        writer.commit();
        return;
    }
    // One file a sheet: each composed again as it is written, into one buffer.
    ComposedSheet sheet;
    writeResult(
        path, im.size(),
        [&](std::size_t i) -> const ComposedSheet& {
            im.compose(i, sheet, scratch);
            return sheet;
        },
        [this](std::size_t i) { return im.resolution(i); });
}

// --- settings file ----------------------------------------------------------

void Application::openSettingsFile(const std::string& path) {
    readSettingsFile(path, {});
}

void Application::readSettingsFile(const std::string& path, const std::string& foundInFolder) {
    std::string text;
    switch (readSmallFile(path, kMaxSettingsFileBytes, text)) {
    case SmallFileRead::Unreadable:
        printMessage(formatted("Unable to open file: %s", path));
        return;
    case SmallFileRead::TooLarge:
        printMessage(
            formatted("Unable to open file: %s (larger than 1 MiB, so not a settings file)", path));
        return;
    case SmallFileRead::Read:
        break;
    }
    const std::string previousGhostscript = ghostscriptPath.get();
    applySettingsText(text, *this,
                      [&](const std::string& problem) { printMessage(path + ", " + problem); });
    if (!foundInFolder.empty() && ghostscriptPath.get() != previousGhostscript) {
        if (const auto why = untrustedProgram(ghostscriptPath.get(), foundInFolder)) {
            printMessage(path + ": gs_path \"" + ghostscriptPath.get() + "\" not used (" + *why +
                         "); keeping \"" + previousGhostscript + "\"");
            ghostscriptPath.set(previousGhostscript);
        }
    }
    if (initComplete == 1) {
        frontend().layOutAgain();
        reloadDrawings();
    }
}

void Application::writeSettingsFile() {
    const std::string target = homeFolder + "/" + settingsFileName;
    if (isRegularFile(target) &&
        !askOkCancel("Replace", "Replace Exiting Configuration File?\n" + target))
        return;
    // Written under a temporary name and renamed when complete, so a failure
    // never leaves a truncated file in place of the old one.
    try {
        AtomicFile file(target);
        for (const std::string& line : settingsLines(*this)) {
            const std::string withBreak = line + "\n";
            file.write(withBreak.data(), withBreak.size());
        }
        file.commit();
    } catch (const Error&) {
        showStatus(formatted("Unable to open file for writing: %s", target), "red");
        return;
    }
    showStatus(formatted("Configuration File Saved: %s", target), "white");
}

void Application::chooseSettingsFile() {
    const std::string path = frontend().askSettingsFileName(homeFolder);
    if (!path.empty())
        openSettingsFile(path);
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
    if (m_heldMessages) {
        m_heldMessages->emplace_back(text, newline);
        return;
    }
    if (isPackagedBuild()) {
        showMessageBox("stdout:", text);
        return;
    }
    // The console line may go to the terminal that shows the progress.
    m_progress.clear();
    *m_out << text;
    if (newline)
        *m_out << '\n';
    m_out->flush();
}

void Application::showMessageBox(const std::string& title, const std::string& text) {
    frontend().showMessageBox(title, text);
}

bool Application::askOkCancel(const std::string& title, const std::string& text) {
    return frontend().askOkCancel(title, text);
}

void Application::showStatus(const std::string& text, const std::string& color) {
    if (batch)
        return;
    statusMessage.set(text);
    frontend().showStatus(text, color);
}

} // namespace tessaline::app
