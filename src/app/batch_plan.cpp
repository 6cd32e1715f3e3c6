// A comparison in parts (--plan, --pair, --merge): BatchRun's members that
// write the plan of a comparison, compare one of its pairs, and merge the
// pairs' reports into the report of the whole.

#include "app/application.h"
#include "app/batch_run.h"
#include "app/set_merge.h"
#include "app/set_plan.h"
#include "common/atomic_file.h"
#include "common/error.h"
#include "common/file_util.h"
#include "compare/page_gathering.h"
#include "pdf/ghostscript.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <utility>

namespace tessaline::app {

namespace {

// The comparison options as words of a command line, which a part reads
// back as the command line's own.
std::vector<std::string> filterWords(const CommandLine& commandLine) {
    // Only -a, -k, -m and -g become words, kept in their command-line order; -k, -m and -g carry
    // their value after an equals sign, as in --min-area=40.
    std::vector<std::string> words;
    for (const Option& option : commandLine.options) {
        switch (option.name) {
        case 'a':
            words.emplace_back("--align");
            break;
        case 'k':
            words.push_back("--ink-tolerance=" + option.value);
            break;
        case 'm':
            words.push_back("--min-area=" + option.value);
            break;
        case 'g':
            words.push_back("--ignore=" + option.value);
            break;
        default:
            break;
        }
    }
    return words;
}

// Keeps the four things the plan records of a pairing: the old and new sheets, what they were
// paired by, and its moved flag.
PlannedPair plannedPair(const SheetPairing& pairing) {
    return {pairing.oldSheet, pairing.newSheet, pairing.by, pairing.moved};
}

// Number and Content map across; Nothing, and any value outside the three, gives None.
sets::MatchKind matchKind(SheetPairing::By by) {
    switch (by) {
    case SheetPairing::By::Number:
        return sets::MatchKind::Number;
    case SheetPairing::By::Content:
        return sets::MatchKind::Content;
    case SheetPairing::By::Nothing:
        break;
    }
    return sets::MatchKind::None;
}

// Keeps the text up to the first newline; with no newline, find gives npos and substr keeps the
// whole text.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

} // namespace

int BatchRun::runInParts(const CommandLine& commandLine) {
    // A part's exit status tells a job scheduler whether it did its work: a
    // changed pair is work done.
    m_exitCode = false;
    std::optional<std::string> planPath;
    std::optional<std::string> pairText;
    std::optional<std::string> mergeFolder;
    std::optional<std::string> result;
    bool namesDrawings = false;
    // Only the last --plan, --pair, --merge and -o count, since each later one replaces the value
    // before it; any -1 or -2 marks a run that writes a plan.
    for (const Option& option : commandLine.options) {
        if (option.name == 'P')
            planPath = option.value;
        else if (option.name == 'K')
            pairText = option.value;
        else if (option.name == 'M')
            mergeFolder = option.value;
        else if (option.name == 'o')
            result = outputNameFor(option.value);
        else if (option.name == '1' || option.name == '2')
            namesDrawings = true;
    }
    // Checked in this order: --merge with --pair, -1 or -2; then neither --merge nor --plan; then
    // --pair with -1 or -2. Once past these checks, a run without --merge always has a plan path,
    // which the two calls below dereference.
    std::optional<std::string> refusal;
    if (mergeFolder && (pairText || namesDrawings))
        refusal = "--merge merges the pairs' reports: not with --pair, -1 or -2";
    else if (!mergeFolder && !planPath)
        refusal = "--pair compares a pair of the plan that --plan names";
    else if (namesDrawings && pairText)
        refusal = "--pair compares a pair of the plan that --plan names: not with -1 or -2";
    if (refusal) {
        m_app.m_console.printError(m_commandName, *refusal);
        return 1;
    }
    // --merge comes first, with or without --plan; then -1 or -2 writes the plan; otherwise one
    // pair is compared.
    if (mergeFolder)
        return mergeParts(*mergeFolder, planPath, result);
    if (namesDrawings)
        return writePlan(commandLine, *planPath);
    return comparePlannedPair(commandLine, *planPath, pairText);
}

int BatchRun::writePlan(const CommandLine& commandLine, const std::string& planPath) {
    Console& console = m_app.m_console;
    m_matchSheets = commandLine.has('x');
    std::vector<RunFile> inputs;
    for (const Option& option : commandLine.options) {
        // Each -1, -2 and -s is listed, not just the last, so that the plan path is checked
        // against every file the command line names.
        if (option.name == '1')
            inputs.push_back({"the old drawing", option.value});
        else if (option.name == '2')
            inputs.push_back({"the new drawing", option.value});
        else if (option.name == 's')
            inputs.push_back({"the settings file", option.value});
    }
    // The plan is the only output this run writes, so it alone is checked against the inputs.
    RunOutputs outputs;
    outputs.add("the plan", planPath);
    std::optional<std::string> refusal = outputs.refusal(inputs);
    // Paired by position, each side is one drawing file, as in a
    // comparison of two drawings.
    for (const RunFile& input : inputs)
        if (!refusal && !m_matchSheets && input.role != "the settings file" &&
            isDirectory(input.path))
            refusal =
                input.path + " is a folder: a set of drawings is compared with --match-sheets";
    if (refusal) {
        console.printError(m_commandName, *refusal);
        return 1;
    }
    // -o reaches the callback but has no use here. Every other option handed over is taken as a
    // drawing: -1 goes on side 0 and anything else on side 1, and each is recorded both as the
    // side's read path and as its set path.
    const std::optional<int> status =
        m_app.actOnOptions(commandLine, m_commandName, [&](const Option& option) {
            if (option.name == 'o')
                return;
            const int side = option.name == '1' ? 0 : 1;
            m_app.m_sideRead[side].path = option.value;
            m_setPath[side] = option.value;
        });
    // A status means an option's action has already ended the run.
    if (status)
        return *status;
    std::vector<RunFile> files;
    std::vector<SetSheet> sides[2];
    SetPlan plan;
    try {
        readSets(sides, files);
        // Every pair compared later reads what was read here: a plan of what
        // could not be read would only fail in its parts.
        for (const Application::SideRead& side : m_app.m_sideRead)
            if (side.failure)
                throw Error("No plan written: " + *side.failure);
        // These values are copied into the plan, and comparePlannedPair sets them back before
        // comparing a pair, so each part composes as this run would.
        const Settings& settings = m_app.m_settings;
        plan.matchSheets = m_matchSheets;
        plan.resolution = settings.resolutionText.get();
        plan.oldColor = settings.oldColor;
        plan.newColor = settings.newColor;
        plan.bothColor = settings.bothColor;
        plan.highlightColor = settings.highlightColor;
        plan.highlight = settings.highlight.get();
        plan.displayMode = settings.displayMode.get();
        plan.filterWords = filterWords(commandLine);
        plan.filters = commandLine.filters;
        const ComparisonSummary summary = m_app.comparisonSummary();
        plan.oldDrawing = summary.oldDrawing;
        plan.newDrawing = summary.newDrawing;
        // One planned pair for each entry of the matching, in matching order.
        if (m_matchSheets) {
            const MatchedSets sets = matchSets(std::move(sides[0]), std::move(sides[1]));
            plan.matching = matchingCounts(sets.matching);
            for (std::size_t i = 0; i < sets.size(); ++i)
                plan.pairs.push_back(plannedPair(
                    sheetPairing(sets.matching.entries[i], sets.oldSheet(i), sets.newSheet(i))));
        } else {
            // By position: entries that pair nothing by number or content.
            const std::size_t count = std::max(sides[0].size(), sides[1].size());
            for (std::size_t i = 0; i < count; ++i)
                plan.pairs.push_back(
                    plannedPair(sheetPairing({}, i < sides[0].size() ? &sides[0][i] : nullptr,
                                             i < sides[1].size() ? &sides[1][i] : nullptr)));
        }
        // The plan is turned into text whole before the file is opened, then written through an
        // AtomicFile and committed; a throw before commit() lands in the catch below.
        const QByteArray text = setPlanText(plan);
        AtomicFile file(planPath);
        file.write(text.constData(), static_cast<std::size_t>(text.size()));
        file.commit();
    } catch (const std::exception& e) {
        console.printError(m_commandName, e.what());
        return 1;
    }
    return 0;
}

int BatchRun::comparePlannedPair(const CommandLine& commandLine, const std::string& planPath,
                                 const std::optional<std::string>& pairText) {
    Console& console = m_app.m_console;
    SetPlan plan;
    std::size_t index = 0;
    try {
        plan = readSetPlan(planPath);
        if (pairText) {
            // --pair wins over SLURM_ARRAY_TASK_ID. pairNumber turns either text into an index,
            // given the plan's pair count, and plan.pairs[index] below relies on that index being
            // under the count.
            index = pairNumber(*pairText, "--pair", plan.pairs.size());
        } else if (const char* task = std::getenv("SLURM_ARRAY_TASK_ID")) {
            index = pairNumber(task, "SLURM_ARRAY_TASK_ID", plan.pairs.size());
        } else {
            throw Error("--plan without -1 or -2 compares one pair: --pair names it, or the job "
                        "array's SLURM_ARRAY_TASK_ID");
        }
    } catch (const Error& e) {
        console.printError(m_commandName, e.what());
        return 1;
    }
    // Only -o acts here, naming this pair's result; the drawings come from the plan.
    const std::optional<int> status =
        m_app.actOnOptions(commandLine, m_commandName, [&](const Option& option) {
            if (option.name == 'o')
                m_outputName = outputNameFor(option.value);
        });
    if (status)
        return *status;
    // Every pair is compared as the whole run compares it: the plan's
    // settings and options. Only values: the Ghostscript program is this
    // run's own setting.
    Settings& settings = m_app.m_settings;
    settings.resolutionText.set(plan.resolution);
    settings.oldColor = plan.oldColor;
    settings.newColor = plan.newColor;
    settings.bothColor = plan.bothColor;
    settings.highlightColor = plan.highlightColor;
    settings.highlight.set(plan.highlight);
    settings.displayMode.set(plan.displayMode);
    m_app.m_filters = plan.filters;
    m_pairsByPosition = !plan.matchSheets;
    const PlannedPair& pair = plan.pairs[index];
    std::vector<RunFile> inputs{{"the plan", planPath}};
    const std::optional<SetSheetOrigin>* origins[2] = {&pair.oldSheet, &pair.newSheet};
    // A side absent from the pair keeps no path. A present side sets its read path and its
    // drawing-path setting, from which resultPath derives the default result name, and is listed
    // as an input.
    for (int side = 0; side < 2; ++side)
        if (*origins[side]) {
            const std::string& file = (*origins[side])->file;
            m_app.m_sideRead[side].path = file;
            (side == 0 ? settings.oldDrawingPath : settings.newDrawingPath).set(file);
            inputs.push_back({side == 0 ? "the old drawing" : "the new drawing", file});
        }
    // finish runs the lambda and then handles its errors, the report and the exit status as a
    // whole run does.
    return finish([&] {
        std::vector<SetSheet> sides[2];
        for (int side = 0; side < 2; ++side)
            if (*origins[side]) {
                try {
                    // The side's failure keeps only the first line of the message; the rethrow
                    // lets finish report the whole error.
                    sides[side].push_back(plannedSheet(**origins[side]));
                } catch (const Error& e) {
                    m_app.m_sideRead[side].failure = firstLine(e.what());
                    throw;
                }
                m_app.m_sideRead[side].sheets = 1;
            }
        // A one-pair comparison: each present side holds one sheet at index 0, and a single entry
        // points at it. A pair with only a new sheet leaves oldIndex at MatchEntry's default.
        MatchedSets sets{std::move(sides[0]), std::move(sides[1]), {}};
        sets::MatchEntry entry;
        if (pair.oldSheet)
            entry.oldIndex = 0;
        if (pair.newSheet)
            entry.newIndex = 0;
        entry.match = matchKind(pair.by);
        entry.moved = pair.moved;
        sets.matching.entries.push_back(entry);
        saveSets(sets, inputs);
    });
}

SetSheet BatchRun::plannedSheet(const SetSheetOrigin& origin) const {
    const std::string& file = origin.file;
    // A missing file is refused before its drawing source is looked up.
    if (!isRegularFile(file))
        throw Error("Image file not found: " + file);
    const DrawingSource source = m_app.drawingSource(file);
    SetSheet sheet;
    sheet.identity.source = {file, origin.page};
    // For a PDF, only the named page is rendered, at the source's resolution, and the sheet takes
    // its dpi from the source.
    if (source.pdf) {
        sheet.page = pdf::pageFromPdf(source.ghostscript, file, source.resolution, origin.page);
        sheet.dpi = source.pdfDpi;
        return sheet;
    }
    // A raster file's pages are read in turn up to the one named.
    DrawingRead read = readDrawing(source);
    // A failure after the named page is ignored. If page 3 is wanted and 5 pages were read before
    // the failure, page 3 is used; with only 2 read, the failure is rethrown.
    if (read.failure && static_cast<int>(read.sheets.size()) < origin.page)
        std::rethrow_exception(read.failure);
    // No failure but too few pages: the named page does not exist.
    if (static_cast<int>(read.sheets.size()) < origin.page)
        throw Error(file + " has no page " + std::to_string(origin.page));
    // origin.page counts from 1, so page 3 is sheets[2].
    sheet.page = std::move(read.sheets[static_cast<std::size_t>(origin.page - 1)]);
    sheet.dpi = read.dpi;
    return sheet;
}

int BatchRun::mergeParts(const std::string& folder, const std::optional<std::string>& planPath,
                         const std::optional<std::string>& result) {
    Console& console = m_app.m_console;
    // Without --plan, the plan is read from the folder's plan.jsonl.
    const std::string plan = planPath.value_or(folder + "/plan.jsonl");
    try {
        // --merge without --report is refused before anything is read.
        if (!m_reportPath)
            throw Error("--merge writes the merged report that --report names");
        const SetPlan read = readSetPlan(plan);
        // The merged report may replace none of what it is made of.
        const std::size_t count = read.pairs.size();
        std::vector<RunFile> inputs{{"the plan", plan}};
        std::vector<std::string> pages;
        // Pair i's report is an input, and so is its page folder/i.tif when a result is asked for.
        // A plan of 3 pairs gives 0.tif, 1.tif and 2.tif, in plan order, which is also the order
        // they are gathered in.
        for (std::size_t i = 0; i < count; ++i) {
            inputs.push_back({"a pair's report", pairReportPath(folder, i)});
            pages.push_back(folder + "/" + std::to_string(i) + ".tif");
            if (result)
                inputs.push_back({"a pair's result", pages.back()});
        }
        RunOutputs outputs;
        // The merged result holds one sheet per pair. A report sent to standard output names no
        // file to check.
        if (result)
            outputs.addResult(*result, count);
        if (*m_reportPath != "-")
            outputs.add("the change report", *m_reportPath);
        if (const auto refusal = outputs.refusal(inputs))
            throw Error(*refusal);
        MergedReport merged = mergePairReports(read, folder);
        // Pages are gathered only from a whole set of pairs: a result with
        // sheets left out would pass for the whole.
        if (result && merged.problems.empty() && count > 0)
            compare::gatherResultPages(pages, *result, m_app.m_compression);
        // For "-", the state of the stream after the flush tells whether the report was written.
        if (*m_reportPath == "-") {
            m_reportOut->write(merged.json.constData(), merged.json.size());
            m_reportOut->flush();
            if (!*m_reportOut)
                throw Error("Unable to write the report to standard output");
        } else {
            AtomicFile file(*m_reportPath);
            file.write(merged.json.constData(), static_cast<std::size_t>(merged.json.size()));
            file.commit();
        }
        // Problems are printed after the report is written, so a merge with problems still leaves
        // its report and returns 1.
        for (const std::string& problem : merged.problems)
            console.printError(m_commandName, problem);
        return merged.problems.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        console.printError(m_commandName, e.what());
        return 1;
    }
}

} // namespace tessaline::app
