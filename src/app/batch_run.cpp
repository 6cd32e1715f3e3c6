#include "app/batch_run.h"

#include "app/application.h"
#include "app/drawing_stream.h"
#include "common/error.h"
#include "common/file_util.h"
#include "common/memory_budget.h"
#include "compare/overlay.h"
#include "compare/result_writer.h"
#include "pdf/ghostscript.h"
#include "pdf/text_layer.h"

#include <algorithm>
#include <future>
#include <memory>
#include <new>
#include <ostream>
#include <tuple>
#include <utility>

namespace tessaline::app {

using namespace tessaline::compare;

namespace {

// The resolution a PDF page takes for a sheet whose resolution is not known
// when the resolution setting gives none either: the setting's default.
constexpr double kFallbackDpi = 150;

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

BatchRun::BatchRun(Application& application, std::string commandName)
    : m_app(application), m_commandName(std::move(commandName)) {}

int BatchRun::run(const CommandLine& commandLine) {
    Console& console = m_app.m_console;
    m_exitCode = commandLine.exitCodeAsked;
    console.setProgress(progressDisplayFor(commandLine.has('p'), console.errIsTerminal()));
    for (const Option& option : commandLine.options) {
        if (option.name == 'r')
            m_reportPath = option.value;
        else if (option.name == 'F')
            m_outputOptions.pdf = option.value;
        else if (option.name == 'W')
            m_outputOptions.webReport = option.value;
        else if (option.name == 'R')
            m_outputOptions.reportOnly = true;
    }
    // The report may be the whole of standard output: the console lines then
    // go to standard error, from the first one on.
    if (m_reportPath == "-")
        m_reportOut = &console.moveMessagesToErr();
    if (const std::optional<int> status = m_app.refusedCommandLine(commandLine))
        return *status;
    m_app.m_batch = true;
    m_app.m_filters = commandLine.filters;
    m_app.m_compression = commandLine.compression.value_or(compare::Compression::Fast);
    // The regions cost a little time (some 12 % of composing), so they are
    // found only for what reads them: the report and the exit status.
    m_app.setRegionsWanted(m_exitCode || m_reportPath.has_value() || m_outputOptions.pdf ||
                           m_outputOptions.webReport);
    if (commandLine.has('P') || commandLine.has('K') || commandLine.has('M'))
        return runInParts(commandLine);
    // The streamed run composes a sheet a few rows at a time; the filters
    // need the whole sheets (an alignment, a minimum area's second pass), so
    // a run with any of them reads whole.
    // Sets are matched from all their sheets' signatures before any is
    // composed.
    m_matchSheets = commandLine.has('x');
    m_app.m_compareText = commandLine.has('c');
    const bool streamed = m_app.m_batchStreaming && streamable(commandLine) &&
                          !m_app.m_filters.any() && !m_matchSheets;
    std::optional<std::string> refusal = outputIsAFolder(commandLine);
    if (!refusal)
        refusal = outputReplacesAnInput(commandLine);
    if (refusal) {
        console.printError(m_commandName, *refusal);
        return m_exitCode ? 2 : 1;
    }
    bool namesDrawings = false;
    std::vector<Option> drawings;
    const std::optional<int> status =
        m_app.actOnOptions(commandLine, m_commandName, [&](const Option& option) {
            if (option.name == 'o') {
                m_outputName = outputNameFor(option.value);
                return;
            }
            namesDrawings = true;
            m_app.m_sideRead[option.name == '1' ? 0 : 1].path = option.value;
            if (m_matchSheets)
                m_setPath[option.name == '1' ? 0 : 1] = option.value;
            else if (streamed)
                drawings.push_back(option);
            else
                m_app.readSide(option.name == '1', option.value);
        });
    if (status)
        return *status;
    if (!streamed)
        m_app.reportUnusedDrawings(commandLine.unusedDrawings);
    if (!namesDrawings) {
        // There is no batch work without a drawing; say so rather than open a
        // window that a script cannot close.
        m_app.printMessage("-t needs an old and/or a new input file (-1 or -2)");
        m_app.printMessage(helpText(m_commandName));
        return m_exitCode ? 2 : 0;
    }
    return finish([&] {
        if (m_matchSheets)
            compareAndSaveSets();
        else if (streamed)
            compareAndSaveStreamed(drawings, commandLine.unusedDrawings);
        else
            compareAndSave();
    });
}

std::optional<std::string> BatchRun::outputReplacesAnInput(const CommandLine& commandLine) const {
    // Worked out before any option acts: the last -o wins, and without one
    // the default name comes from the drawings named last on each side.
    std::string oldPath = m_app.m_settings.oldDrawingPath.get();
    std::string newPath = m_app.m_settings.newDrawingPath.get();
    std::string output = m_outputName;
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
    // The result's name is a TIFF's: one file, whatever the sheets.
    return outputs(resultNameFor(output, oldPath, newPath), 1).refusal(inputs);
}

RunOutputs BatchRun::outputs(const std::string& result, std::size_t sheetCount) const {
    RunOutputs outputs;
    if (!m_outputOptions.reportOnly)
        outputs.addResult(result, sheetCount);
    if (m_outputOptions.pdf)
        outputs.add("the PDF", *m_outputOptions.pdf);
    if (m_outputOptions.webReport)
        outputs.add("the web report", *m_outputOptions.webReport);
    // Written after the others.
    if (m_reportPath && *m_reportPath != "-")
        outputs.add("the change report", *m_reportPath);
    return outputs;
}

std::string BatchRun::resultPath() const {
    const Settings& settings = m_app.m_settings;
    return resultNameFor(m_outputName, settings.oldDrawingPath.get(),
                         settings.newDrawingPath.get());
}

int BatchRun::finish(const std::function<void()>& compareAndSave) {
    Console& console = m_app.m_console;
    const int trouble = m_exitCode ? 2 : 1;
    bool failed = false;
    std::future<std::vector<pdf::TextPage>> textLayers[2];
    // The words go into the report, the annotated PDF and the web report.
    if (m_app.m_compareText && (m_reportPath || m_outputOptions.any()) && !m_matchSheets)
        startTextReads(textLayers);
    try {
        compareAndSave();
        console.progress().clear();
        takeTextReads(textLayers);
        // Made of the sheets as they were written, once the summary that
        // the web report heads with is whole.
        if (const std::unique_ptr<SheetOutputs> outputs = std::move(m_sheetOutputs))
            outputs->commit(summary());
    } catch (const std::bad_alloc&) {
        console.printError(m_commandName, "not enough memory to compare the drawings");
        return trouble;
    } catch (const std::exception& e) {
        console.printError(m_commandName, e.what());
        failed = true;
    }
    // Once only: the words of a run that failed before they were taken.
    takeTextReads(textLayers);
    // The report tells what was compared even when the result could not be
    // written.
    if (m_reportPath) {
        try {
            writeReport();
        } catch (const std::exception& e) {
            console.printError(m_commandName, e.what());
            return trouble;
        }
    }
    if (!m_exitCode)
        return failed ? 1 : 0;
    // Nothing compared wrote nothing, which the drawings' errors tell.
    return exitCodeFor(summary(), !failed && !m_app.m_sheetSummaries.empty());
}

void BatchRun::startTextReads(std::future<std::vector<pdf::TextPage>> (&layers)[2]) const {
    const Settings& settings = m_app.m_settings;
    for (int side = 0; side < 2; ++side) {
        const std::optional<std::string>& path = m_app.m_sideRead[side].path;
        if (!path || !isRegularFile(*path) || !Application::namesPdf(*path))
            continue;
        layers[side] = std::async(std::launch::async,
                                  [ghostscript = settings.ghostscriptPath.get(),
                                   resolution = settings.resolutionText.get(), file = *path] {
                                      return pdf::readTextLayer(ghostscript, file, resolution);
                                  });
    }
}

void BatchRun::takeTextReads(std::future<std::vector<pdf::TextPage>> (&layers)[2]) {
    bool read = false;
    for (int side = 0; side < 2; ++side) {
        if (!layers[side].valid())
            continue;
        // A text layer that cannot be read leaves the sheets without words;
        // the pages tell their own failures.
        try {
            m_app.m_sideRead[side].textLayer = layers[side].get();
            read = true;
        } catch (const std::exception&) {
            m_app.m_sideRead[side].textLayer.reset();
        }
    }
    if (!read)
        return;
    std::vector<SheetSummary>& summaries = m_app.m_sheetSummaries;
    for (std::size_t i = 0; i < summaries.size(); ++i)
        summaries[i].words = m_app.sheetWords(
            i, summaries[i].changes,
            i < m_app.m_sheetAlignments.size() ? m_app.m_sheetAlignments[i] : std::nullopt);
}

ComparisonSummary BatchRun::summary() const {
    ComparisonSummary summary = m_app.comparisonSummary();
    summary.matching = m_matching;
    summary.outputs = m_outputOptions;
    return summary;
}

void BatchRun::writeReport() const {
    if (*m_reportPath != "-") {
        writeChangeReport(summary(), *m_reportPath);
        return;
    }
    // Standard output holds the report alone; the console lines went to
    // standard error.
    const QByteArray json = changeReportJson(summary());
    m_reportOut->write(json.constData(), json.size());
    m_reportOut->flush();
    if (!*m_reportOut)
        throw Error("Unable to write the report to standard output");
}

void BatchRun::compareAndSave() {
    const std::size_t count = m_app.sheetsToCompose();
    const std::string target = resultPath();
    if (count == 0 || !namesMultiPageTiff(target)) {
        m_app.compareDrawings();
        if (!m_outputOptions.reportOnly)
            m_app.saveResult(m_outputName);
        return;
    }
    if (const auto refusal = outputs(target, count).refusal(m_app.drawingFiles()))
        throw Error(*refusal);
    // Each sheet is composed once, summed up and written, then released.
    struct Sheets : compare::ResultSource {
        Application& app;
        const Comparison run;
        const bool pagesWanted;
        ComposedSheet composed;
        Comparison::Scratch scratch;
        Sheets(Application& a, Comparison r, bool p) : app(a), run(std::move(r)), pagesWanted(p) {}
        compare::ResultSheet sheet(std::size_t index) override {
            app.composeSheet(run, index, composed, scratch);
            compare::ResultSheet sheet{&composed, nullptr, app.m_sheetSummaries.back().dpi, {}};
            if (pagesWanted)
                std::tie(sheet.oldPage, sheet.newPage) = run.pages(index, scratch);
            return sheet;
        }
    } sheets(m_app, m_app.comparisonOfThePair(), m_outputOptions.webReport.has_value());
    m_app.m_sheetSummaries.clear();
    m_app.m_sheetAlignments.clear();
    writeSheets(target, count, sheets);
}

bool BatchRun::writeSheets(const std::string& target, std::size_t count,
                           compare::ResultSource& source) {
    m_sheetOutputs.reset();
    if (!m_outputOptions.any())
        return compare::writeResultFile(target, count, source, m_app.m_compression);
    auto outputs = std::make_unique<SheetOutputs>(
        m_outputOptions, m_app.m_settings.resolutionDpi().value_or(kFallbackDpi));
    if (!outputs->write(target, count, source, m_app.m_sheetSummaries, m_app.m_compression))
        return false;
    m_sheetOutputs = std::move(outputs);
    return true;
}

void BatchRun::compareAndSaveStreamed(const std::vector<Option>& drawings,
                                      const std::vector<std::string>& unusedDrawings) {
    m_app.m_batchStreamed = stream(drawings, unusedDrawings);
    if (m_app.m_batchStreamed)
        return;
    // The run that streaming stands in for, reading each drawing whole.
    for (const Option& option : drawings)
        m_app.readSide(option.name == '1', option.value);
    m_app.reportUnusedDrawings(unusedDrawings);
    compareAndSave();
}

bool BatchRun::stream(const std::vector<Option>& drawings,
                      const std::vector<std::string>& unusedDrawings) {
    Settings& settings = m_app.m_settings;
    const std::string oldPathBefore = settings.oldDrawingPath.get();
    const std::string newPathBefore = settings.newDrawingPath.get();
    m_app.m_console.startHolding();
    bool done = false;
    try {
        done = composeStreamed(drawings, unusedDrawings);
    } catch (...) {
        // Whatever went wrong, the whole-read run meets it again and says so
        // as it always has.
        done = false;
    }
    const std::vector<Console::Message> messages = m_app.m_console.stopHolding();
    if (!done) {
        if (settings.oldDrawingPath.get() != oldPathBefore)
            settings.oldDrawingPath.set(oldPathBefore);
        if (settings.newDrawingPath.get() != newPathBefore)
            settings.newDrawingPath.set(newPathBefore);
        return false;
    }
    for (const Console::Message& message : messages)
        m_app.printMessage(message.text, message.newline);
    return true;
}

bool BatchRun::composeStreamed(const std::vector<Option>& drawings,
                               const std::vector<std::string>& unusedDrawings) {
    Settings& settings = m_app.m_settings;
    struct Side {
        const Option* option = nullptr;
        std::unique_ptr<DrawingStream> stream;
        int pages = 0;
    };
    // Both drawings are opened at once: two Ghostscript runs share the cores,
    // and the first drawing to be ready has its first pages read meanwhile.
    std::vector<Side> sides;
    const std::string ghostscript = settings.ghostscriptPath.get();
    const std::string dpi = settings.resolutionText.get();
    for (const Option& option : drawings) {
        Side side;
        side.option = &option;
        const std::string path = option.value;
        if (isRegularFile(path)) {
            if (Application::namesPdf(path))
                // Its pages are composed as Ghostscript finishes them.
                side.stream = std::make_unique<DrawingStream>(
                    [ghostscript, dpi, path] { return openPdfPages(ghostscript, path, dpi); });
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
    m_app.m_sheetSummaries.clear();
    for (Side& side : sides) {
        const std::string& path = side.option->value;
        Application::SideRead& read = m_app.m_sideRead[side.option->name == '1' ? 0 : 1];
        read = {};
        read.path = path;
        if (!side.stream) {
            m_app.reportNotFound(path);
            read.failure = m_app.m_readFailure;
            continue;
        }
        if (const std::exception_ptr failure = side.stream->openFailure()) {
            m_app.reportReadFailure(failure);
            read.failure = m_app.m_readFailure;
            side.stream.reset();
            continue;
        }
        if (!side.stream->page(0))
            return false;
        side.pages = side.stream->announcedPages();
        read.sheets = side.pages;
        read.dpi =
            Application::namesPdf(path) ? settings.resolutionDpi() : side.stream->resolution();
        if (side.option->name == '1') {
            settings.oldDrawingPath.set(path);
            oldSide = &side;
        } else {
            settings.newDrawingPath.set(path);
            newSide = &side;
        }
    }
    m_app.reportUnusedDrawings(unusedDrawings);
    if (!oldSide && !newSide) {
        // Nothing to compare and nothing to write, as ever.
        compareAndSave();
        return true;
    }
    const int count = std::max(oldSide ? oldSide->pages : 0, newSide ? newSide->pages : 0);
    const std::string target = resultPath();
    if (!namesMultiPageTiff(target) ||
        outputs(target, static_cast<std::size_t>(count)).refusal(m_app.drawingFiles()))
        return false;
    // Composed a few rows at a time as the writer compresses them, so the
    // composed sheet is never held whole; meanwhile the readers fill their
    // other buffers with the next pages.
    struct Sheets : compare::ResultSource {
        Application& app;
        Side* oldSide;
        Side* newSide;
        std::size_t count;
        Composition composition;
        std::size_t grayBytes = 0;
        std::size_t largestComposed = 0;
        const GraySheet* oldSheet = nullptr;
        const GraySheet* newSheet = nullptr;
        std::unique_ptr<SheetComposition> rows;

        Sheets(Application& a, Side* o, Side* n, std::size_t c, const Composition& k)
            : app(a), oldSide(o), newSide(n), count(c), composition(k) {}
        const GraySheet* sheetOf(Side* side, int index) {
            if (!side || index >= side->pages)
                return nullptr;
            const GraySheet* sheet = side->stream->page(index);
            if (!sheet)
                throw Error("The drawing ended before the pages it announced");
            grayBytes += sheet->byteCount();
            return sheet;
        }
        static const RowMap* rowsOf(Side* side, const GraySheet* sheet, int index) {
            return sheet ? &side->stream->rowMap(index) : nullptr;
        }
        compare::ResultSheet sheet(std::size_t index) override {
            const int i = static_cast<int>(index);
            app.m_console.progress().sheet(index + 1, count);
            oldSheet = sheetOf(oldSide, i);
            newSheet = sheetOf(newSide, i);
            rows = std::make_unique<SheetComposition>(
                oldSheet, newSheet, composition, app.findRegions(), nullptr,
                rowsOf(oldSide, oldSheet, i), rowsOf(newSide, newSheet, i));
            largestComposed =
                std::max(largestComposed, sheetBytes(rows->width(), rows->height(), 3));
            return {nullptr,
                    rows.get(),
                    app.m_sideRead[oldSheet ? 0 : 1].dpi,
                    {},
                    oldSheet,
                    newSheet,
                    rowsOf(oldSide, oldSheet, i),
                    rowsOf(newSide, newSheet, i)};
        }
        void written(std::size_t index) override {
            const int i = static_cast<int>(index);
            const auto sizeOf = [](const GraySheet* sheet) {
                return sheet ? std::optional<PageSize>({sheet->width(), sheet->height()})
                             : std::nullopt;
            };
            std::vector<SheetSummary>& summaries = app.m_sheetSummaries;
            summaries.push_back(app.sheetSummary(i, sizeOf(oldSheet), sizeOf(newSheet),
                                                 rows->width(), rows->height(), rows->regions(),
                                                 rows->unlistedRegions()));
            if (summaries.back().sizesDiffer())
                app.printMessage(Application::sizesLine(summaries.back()));
            rows.reset();
            for (Side* side : {oldSide, newSide})
                if (side && i < side->pages)
                    side->stream->release(i);
        }
        bool complete() override {
            for (Side* side : {oldSide, newSide})
                if (side && !side->stream->endsAfter(side->pages))
                    return false;
            // Reading whole holds every gray sheet, and one composed sheet at
            // a time beside them. Had that not fitted in the memory budget,
            // that run would have failed where this one did not.
            const std::size_t limit = runMemoryBudget().limit();
            return grayBytes <= limit && largestComposed <= limit - grayBytes;
        }
    } sheets(m_app, oldSide, newSide, static_cast<std::size_t>(count), compositionOf(settings));
    return writeSheets(target, static_cast<std::size_t>(count), sheets);
}

} // namespace tessaline::app
