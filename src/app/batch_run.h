#pragma once

#include "app/change_report.h"
#include "app/command_line.h"
#include "app/drawing_set.h"
#include "app/run_outputs.h"
#include "app/set_comparison.h"
#include "pdf/text_layer.h"

#include <cstddef>
#include <functional>
#include <future>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::app {

class Application;

// A batch run (-t): the drawings that the command line names are read,
// compared and written to the result (-o, else the default name), the change
// report written when asked (--report), and the exit status given. Nothing of
// it needs a window, or a display.
//
// When the command line allows (one drawing at most on each side, read after
// every settings file, no comparison option), the drawings are streamed: sheet
// i of both is read while sheet i - 1 is composed and written, so memory does
// not grow with the number of sheets. A streamed run that meets anything out
// of the common case leaves the run to reading whole, which then writes the
// same lines, file and report as ever.
//
// With --match-sheets the two drawings are drawing sets (a file, or a folder
// of drawing files): their sheets are paired by identity (sets/), and the
// result has a page for each pair and each sheet on one side only.
class BatchRun {
public:
    BatchRun(Application& application, std::string commandName);

    // Acts on `commandLine`, which has -t; returns the exit status.
    int run(const CommandLine& commandLine);

private:
    // The refusal when an output of the run (its result, its report) would
    // replace a drawing or settings file named on its command line, or
    // another output; worked out before anything is read.
    std::optional<std::string> outputReplacesAnInput(const CommandLine& commandLine) const;
    // The files the run writes when it saves `sheetCount` sheets to
    // `result`, in order: the result, then the change report.
    RunOutputs outputs(const std::string& result, std::size_t sheetCount) const;
    // The result's path: the -o name, or the default one for the drawings
    // read.
    std::string resultPath() const;

    // The comparison, the result and the report; the exit status.
    int finish(const std::function<void()>& compareAndSave);
    // With --compare-text and a report: the text layer of each PDF drawing
    // named, read by a Ghostscript run of its own while the drawings are
    // read and compared (the streamed run's reads stay as they are), and
    // the words of every sheet once both are in.
    void startTextReads(std::future<std::vector<pdf::TextPage>> (&layers)[2]) const;
    void takeTextReads(std::future<std::vector<pdf::TextPage>> (&layers)[2]);
    // The drawings read whole: each sheet is composed, written and released
    // in turn, so memory holds the drawings and one composed sheet; the file
    // is the one that comparing then saving in the window writes.
    void compareAndSave();
    // The drawings (the -1 and -2 options, in order, at most one of each) not
    // read yet: streamed when it can be, else those reads, the lines about
    // `unusedDrawings`, and compareAndSave. Either way the same lines and
    // file.
    void compareAndSaveStreamed(const std::vector<Option>& drawings,
                                const std::vector<std::string>& unusedDrawings);
    // Streams the run, holding back its console lines. True when it is done:
    // the file is written and the lines printed, or there was nothing to
    // write. False when anything did not go as in the common case (a page
    // that fails, fewer or more pages than a drawing announced, a failed
    // write...): then nothing is written or printed, the drawing paths are as
    // before, and reading whole must do the run.
    bool stream(const std::vector<Option>& drawings,
                const std::vector<std::string>& unusedDrawings);
    // stream's work, which may also fail by throwing.
    bool composeStreamed(const std::vector<Option>& drawings,
                         const std::vector<std::string>& unusedDrawings);
    // The drawing sets that the last -1 and -2 name (either may be missing),
    // read whole, their sheets matched, each entry composed in turn and
    // written; a page's name says what it pairs. In batch_sets.cpp.
    void compareAndSaveSets();
    // The sheets of the sets that the last -1 and -2 name (the old at 0; none
    // for a side not named), read at once, each on a thread of its own, with
    // the console lines of reading them (a folder's entries left out, each
    // file's failures), the old set's first, as reading one after the other
    // prints them; each side's read noted as a drawing's is; `files` gains
    // the drawing files read.
    void readSets(std::vector<SetSheet> (&sides)[2], std::vector<RunFile>& files);
    // Each entry of `sets` composed in turn and written to the result, none
    // of whose outputs may replace `files`. In batch_sets.cpp.
    void saveSets(const MatchedSets& sets, const std::vector<RunFile>& files);

    // A comparison in parts (--plan, --pair, --merge): the plan, one pair of
    // it, or the merge of the pairs' reports; the exit status, which tells
    // only whether the part did its work. In batch_plan.cpp.
    int runInParts(const CommandLine& commandLine);
    // Reads the sets (or drawings) that -1 and -2 name, matches them and
    // writes the plan to `planPath`.
    int writePlan(const CommandLine& commandLine, const std::string& planPath);
    // Compares the pair `pairText` names (else SLURM_ARRAY_TASK_ID's) of
    // the plan at `planPath`, reading only its pages.
    int comparePlannedPair(const CommandLine& commandLine, const std::string& planPath,
                           const std::optional<std::string>& pairText);
    // The sheet `origin` names, its page alone read. Throws
    // tessaline::Error when it cannot be read.
    SetSheet plannedSheet(const SetSheetOrigin& origin) const;
    // The reports in `folder` of the pairs of the plan at `planPath` (else
    // folder/plan.jsonl) merged into the --report file, and with `result`
    // (-o) their result pages gathered into one multi-page TIFF.
    int mergeParts(const std::string& folder, const std::optional<std::string>& planPath,
                   const std::optional<std::string>& result);
    // What the report and the exit status tell: the application's summary,
    // with the sets' matching when there was one.
    ComparisonSummary summary() const;
    // Writes the change report to the --report path ("-": standard output),
    // whole or not at all. Throws tessaline::Error when it cannot be written.
    void writeReport() const;

    Application& m_app;
    std::string m_commandName;
    // --exit-code and --report.
    bool m_exitCode = false;
    std::optional<std::string> m_reportPath;
    // Where "--report -" writes: standard output, whose console lines then go
    // to standard error.
    std::ostream* m_reportOut = nullptr;
    // The -o name, or "default".
    std::string m_outputName = "default";
    // --match-sheets: the sets named on each side (the old at 0), and what
    // matching them came to.
    bool m_matchSheets = false;
    std::optional<std::string> m_setPath[2];
    std::optional<SheetMatchingCounts> m_matching;
    // A pair of a plan made without --match-sheets: its report and page
    // tell nothing of sets.
    bool m_pairsByPosition = false;
};

} // namespace tessaline::app
