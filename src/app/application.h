#pragma once

#include "app/batch_progress.h"
#include "app/change_report.h"
#include "app/command_line.h"
#include "app/drawing_read.h"
#include "app/frontend.h"
#include "app/run_outputs.h"
#include "app/settings.h"
#include "app/var.h"
#include "compare/comparison.h"
#include "compare/drawing_sheet.h"
#include "compare/sheet.h"

#include <exception>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::app {

using compare::ComposedSheet;
using compare::DrawingSheet;
using compare::GraySheet;

// The whole program state: settings values, the drawing pair, the composed
// sheets, and the operations on them. Created once at start-up; the window (or
// batch mode) reports through the Frontend it attaches.
class Application : public Settings {
public:
    // `homeDir` is the user's home folder, without a trailing separator.
    explicit Application(std::string homeDir);

    // --- start-up ---------------------------------------------------------

    // Reads "Tessaline.txt" from `currentDir` if it is a regular file there,
    // else from the home folder if it is there; at most one file.
    void searchSettingsFile(const std::string& currentDir);

    // Acts on a parsed command line. Returns the exit status when the process
    // must end now (help text, option error, batch run), nothing when the
    // window should be built. In batch mode the drawings are read, compared and
    // saved here.
    std::optional<int> runCommandLine(const CommandLine& commandLine,
                                      const std::string& commandName = "tessaline");

    // After the window is built: reads the drawings that the command line
    // named, in order, and compares them once (nothing when none was named).
    void readCommandLineDrawings();

    // --- the drawing pair, comparison and saving --------------------------

    // The drawing's pages, bilevel ones packed (DrawingSheet).
    std::vector<DrawingSheet> readDrawingFile(const std::string& path);
    void readOldDrawing(const std::string& path);
    void readNewDrawing(const std::string& path);
    // Reads drawings into their sides, in order, then starts one comparison
    // run: what opening, dropping, Reload and the command line do. In the
    // window (a frontend that takes reads over) the reads go on in the
    // background after this returns; otherwise they are read, each as
    // readOldDrawing or readNewDrawing reads it, before it returns.
    void readDrawings(const std::vector<ReadRequest>& reads);
    // The file a request reads now: its path, or for Reload the path of the
    // side's failed read if there is one, else the side's path. Nothing when
    // Reload passes the side over: a path that names no file, or a file that
    // has gone, which is then reported as Reload reports it.
    std::optional<std::string> pathToRead(const ReadRequest& request);
    // The file at `path` and what the settings now say about reading it.
    DrawingSource drawingSource(const std::string& path) const;
    // The end of a read done elsewhere (the window's background reads): its
    // reports as readDrawingFile makes them, then the side takes its pages and
    // path as readOldDrawing or readNewDrawing does.
    void adoptRead(bool oldSide, const std::string& path, DrawingRead read);
    // The status texts of a read: "Loading Image File: %s", followed by
    // " (sheet %d)" once `pages` pages are read; "Reading cancelled: %s".
    static std::string loadingText(const std::string& path, int pages = 0);
    static std::string cancelledText(const std::string& path);
    // The last read of a side when it failed: the path read and the reason
    // the status bar gave. It stays until the side's path is written (a read
    // that gives pages, a settings file, Swap, which takes it along); the
    // side's path and pages meanwhile stay those read before, which the
    // settings file and the default save name go on using.
    struct FailedRead {
        std::string path;
        std::string reason;
    };
    const std::optional<FailedRead>& failedRead(bool oldSide) const {
        return m_failedRead[oldSide ? 0 : 1];
    }
    // The comparison run. In the window (a frontend that takes runs over), a
    // run with sheets goes on in the background after this returns; otherwise
    // every sheet is composed before it returns.
    void compareDrawings();
    // The drawing pair as it stands, with the colours of the display mode:
    // what a comparison run started now composes.
    compare::Comparison comparisonOfThePair() const;
    // The close of a comparison run: `run` becomes `im`, then, unless in batch
    // mode, the Sheet menu is rebuilt and the first sheet shown.
    void adoptComparison(compare::Comparison run);
    // The run's status texts: "Processing Sheet %d of %d" for sheet `sheet`
    // (from 1) of `count`, and "Done Processing %d Sheet(s)".
    static std::string processingText(std::size_t sheet, std::size_t count);
    static std::string doneText(std::size_t count);
    // Whether comparison runs find the change regions: when a batch run
    // reports them (--report, --exit-code), or when a window that shows them
    // asked for them (setRegionsWanted).
    bool findRegions() const;
    // The window navigates, lists and counts the changes, so its runs find
    // them.
    void setRegionsWanted(bool wanted) { m_regionsWanted = wanted; }
    // The status text and colour that close a comparison run of `count`
    // sheets: doneText on white, or, when reads of the drawings since the
    // previous run failed, doneText, a dash and their failures, in order and
    // separated by "; ", on red.
    std::pair<std::string, std::string> doneStatus(std::size_t count) const;
    // Whether every sheet of `im` has its summary (the window's background
    // pass has gone over all of them).
    bool summariesComplete() const { return !im.empty() && sheetSummaries.size() == im.size(); }
    // Writes the change report of the comparison on show to `path` (the JSON
    // of --report), whole or not at all. Throws tessaline::Error when it
    // cannot be written, or would replace one of the two drawings.
    void exportChangeReport(const std::string& path) const;
    // What sheet `index` (from 0) of `run` found: `width` x `height` pixels
    // composed from the pages that are there, with these regions.
    SheetSummary sheetSummary(int index, const compare::Comparison& run, int width, int height,
                              std::vector<compare::ChangeRegion> regions) const;
    void clearDrawings();
    void reloadDrawings();
    void swapDrawings();
    // No name: ask with the save dialog. "default": the name derived from the
    // two drawings, in the current folder. Anything else: that path.
    void saveResult(const std::optional<std::string>& fileName = std::nullopt);
    void writeResultFile(const std::string& path);
    // The files a save of `sheetCount` sheets to `target` writes, as the
    // status tells them: the TIFF's name, or the numbered per-sheet files,
    // "x_000.png", or "x_000.png … x_002.png".
    static std::string savedFilesText(const std::string& target, std::size_t sheetCount);
    // The old base name, "_vs_", the new base name.
    std::string defaultSaveBaseName() const;

    // --- settings file ----------------------------------------------------

    // Reads a settings file the user chose (-s, the File menu).
    void openSettingsFile(const std::string& path);
    void writeSettingsFile();
    void chooseSettingsFile();

    // --- messages ---------------------------------------------------------

    // A console message: a line on standard output, or an information box
    // titled "stdout:" in the packaged build.
    void printMessage(const std::string& text, bool newline = true);
    void showMessageBox(const std::string& title, const std::string& text);
    bool askOkCancel(const std::string& title, const std::string& text);
    static bool isPackagedBuild();
    // The status bar (does nothing in batch mode).
    void showStatus(const std::string& text, const std::string& color = "white");

    // --- wiring -----------------------------------------------------------

    void setFrontend(Frontend* frontend) { m_frontend = frontend ? frontend : &m_nullFrontend; }
    Frontend& frontend() { return *m_frontend; }
    // Where console messages and the batch run's error lines go (tests point
    // them elsewhere); the error stream is then no terminal, so a batch run
    // shows its progress there only when asked (--progress), a line a sheet.
    void setConsoleStreams(std::ostream* out, std::ostream* err);
    // Whether a batch run streams its drawings when its command line allows
    // (on unless switched off): sheet i of both drawings is read when sheet i
    // is composed, and memory does not grow with the number of sheets. Off,
    // every batch run reads both drawings whole first, the run that a
    // streamed one stands in for and falls back to; tests compare the two.
    void setBatchStreaming(bool on) { m_batchStreaming = on; }
    // Whether the last batch run was streamed to its end rather than read
    // whole.
    bool batchStreamed() const { return m_batchStreamed; }
    // The no-file path: the home folder followed by "/None".
    std::string noFilePath() const { return homeFolder + "/None"; }
    static bool namesNoFile(const std::string& path);

    // --- state ------------------------------------------------------------

    bool batch = false;
    int initComplete = 0;
    std::string homeFolder;
    Var<std::string> statusMessage{"Welcome to Tessaline"};
    Var<std::string> sheet_number{"0"};
    std::vector<DrawingSheet> im_old;
    std::vector<DrawingSheet> im_new;
    // The composed sheets of the last comparison run, each composed when it
    // is asked for.
    compare::Comparison im;
    // What the last comparison run found on each sheet, in sheet order. In
    // the window, filled as the run's pass composes the sheets, and whole
    // once the run is done.
    std::vector<SheetSummary> sheetSummaries;
    // Beside them, with alignment on, how each sheet was aligned (nothing for
    // a sheet on one side only).
    std::vector<std::optional<compare::SheetAlignment>> sheetAlignments;
    // The batch run's output name: "default" or the -o name.
    std::string outputName = "default";
    // What comparison runs leave out of the differences (all off unless the
    // command line or the window's Comparison Options ask).
    compare::ComparisonFilters comparisonFilters;
    // The ignored areas of comparisonFilters that apply to sheet `index`
    // (from 0), in that sheet's pixels, converted exactly as the next
    // comparison run converts them; they may reach beyond the sheet.
    std::vector<compare::SheetBox> ignoredAreasOnSheet(std::size_t index) const;

private:
    // The batch run's comparison and save. When the result is one multi-page
    // TIFF, each sheet is composed, written and released in turn, so memory
    // holds the drawings and one composed sheet; the file is the one that
    // compareDrawings then saveResult would write, and `im` stays
    // as it was. Otherwise it is exactly those two calls.
    void compareAndSaveBatch();
    // A batch run whose drawings (the -1 and -2 options, in order, at most
    // one of each) have not been read yet: streamed when it can be, else
    // those reads, the lines about `unusedDrawings`, and compareAndSaveBatch.
    // Either way the same lines, status and file.
    void compareAndSaveStreamed(const std::vector<Option>& drawings,
                                const std::vector<std::string>& unusedDrawings);
    // Streams the run, holding back its console lines. True when it is done:
    // the file is written and the lines printed, or there was nothing to
    // write. False when anything did not go as in the common case (a page
    // that fails, fewer or more pages than a drawing announced, a failed
    // write...): then nothing is written or printed, the drawing paths are as
    // before, and reading whole must do the run.
    bool streamBatch(const std::vector<Option>& drawings,
                     const std::vector<std::string>& unusedDrawings);
    // streamBatch's work, which may also fail by throwing.
    bool composeStreamed(const std::vector<Option>& drawings,
                         const std::vector<std::string>& unusedDrawings);
    // The same for the pages of sheet `index` whose sizes are given, null
    // where a drawing has none.
    SheetSummary sheetSummary(int index, std::optional<PageSize> oldSize,
                              std::optional<PageSize> newSize, int width, int height,
                              std::vector<compare::ChangeRegion> regions) const;
    // The console line of a batch run for a sheet whose pages differ in size.
    static std::string sizesLine(const SheetSummary& sheet);
    // The comparison run's loop: composes every sheet of `run` in order, with
    // the run's status texts and summaries, handing each composed sheet to
    // `take`.
    void composeEverySheet(const compare::Comparison& run,
                           const std::function<void(const ComposedSheet&)>& take);
    // The colours of old and new ink that the display mode asks for.
    std::pair<compare::Rgba, compare::Rgba> displayColours() const;
    // How many sheets a comparison run composes now.
    std::size_t sheetsToCompose() const;

    // Reads a settings file. `foundInFolder` is the current folder when the
    // file was only found there by the start-up search: such a file may come
    // with a downloaded folder, so the Ghostscript path it names is used only
    // when it is a program the system installed (untrustedProgram).
    void readSettingsFile(const std::string& path, const std::string& foundInFolder);
    // The refusal when an output of a batch run (its result, its report)
    // would replace a drawing or settings file named on its command line, or
    // another output; worked out before anything is read.
    std::optional<std::string> batchOutputReplacesAnInput(const CommandLine& commandLine) const;
    // The files a run that saves `sheetCount` sheets to `result` writes, in
    // order: the result, then in a batch run the change report.
    RunOutputs batchOutputs(const std::string& result, std::size_t sheetCount) const;
    // The two drawings, as named last.
    std::vector<RunFile> drawingFiles() const;
    // The refusal when saving `sheetCount` sheets to `target` would replace
    // one of the two drawings (the same file under any name), or when the
    // run's report would replace the result.
    std::optional<std::string> drawingReplacedBy(const std::string& target,
                                                 std::size_t sheetCount) const;

    void readSide(const std::string& path, std::vector<DrawingSheet>& side,
                  Var<std::string>& sidePath);
    // What readDrawingFile returns and reports for a read of `path`.
    std::vector<DrawingSheet> reportRead(const std::string& path, DrawingRead read);
    // A side takes what a read of `path` gave (nothing leaves it as it was),
    // and notes the read's failure.
    void takeRead(const std::string& path, std::vector<DrawingSheet> sheets,
                  std::vector<DrawingSheet>& side, Var<std::string>& sidePath);
    // Whether a drawing goes to Ghostscript.
    static bool namesPdf(const std::string& path);
    // The resolution that turns sheet `index`'s filter millimetres into
    // pixels: the sheet's own, else the resolution setting, else 0 (the
    // comparison's fallback).
    double filterDpi(std::size_t index) const;
    // The console line of a batch run that aligns: how sheet `number` (from
    // 1) was aligned.
    static std::string alignmentLine(int number, const compare::SheetAlignment& alignment);
    // The reports of reading a drawing: a missing file, a failure (what
    // reading threw), the drawings beyond two that are not read.
    void reportNotFound(const std::string& path);
    void reportReadFailure(const std::exception_ptr& failure);
    void reportUnusedDrawings(const std::vector<std::string>& unusedDrawings);
    // The failures that the closing status of the next run tells.
    void beginReadSequence();
    void noteReadFailure(const std::string& text);
    // What the report and the exit status say of the drawings read last.
    ComparisonSummary comparisonSummary() const;
    // Writes the change report to m_reportPath ("-": standard output), whole
    // or not at all. Throws tessaline::Error when it cannot be written.
    void writeChangeReport() const;
    // The batch run after the command line was read: the comparison, the
    // result and the report; the exit status.
    int runBatch(const std::string& commandName, const std::function<void()>& compareAndSave);

    NullFrontend m_nullFrontend;
    Frontend* m_frontend = &m_nullFrontend;
    std::ostream* m_out;
    std::ostream* m_err;
    // Drawings named on the command line of an interactive start: ('1' or '2', path).
    std::vector<Option> m_pendingDrawings;
    bool m_batchStreaming = true;
    bool m_batchStreamed = false;
    // While set, console messages are kept here, in order, instead of shown.
    std::vector<std::pair<std::string, bool>>* m_heldMessages = nullptr;
    // Whether m_err is a terminal, where a batch run shows its progress
    // unasked.
    bool m_errIsTerminal = false;
    // The batch run's progress on m_err; console lines take it off first.
    BatchProgress m_progress;
    // --exit-code and --report.
    bool m_exitCode = false;
    std::optional<std::string> m_reportPath;
    // Where "--report -" writes: standard output, whose console lines then go
    // to m_err.
    std::ostream* m_reportOut = nullptr;
    // Each side's last read (index 0 the old drawing): what was named, the
    // first failure line, and the resolution of a PDF's sheets. An unnamed
    // side has no path.
    struct SideRead {
        std::optional<std::string> path;
        std::optional<std::string> failure;
        std::optional<double> dpi;
        int sheets = 0;
    };
    SideRead m_sideRead[2];
    // Set by readDrawingFile for readSide: the failure line that the console
    // and the report give, and the one the window shows, which carries the
    // whole reason on one line.
    std::optional<std::string> m_readFailure;
    std::optional<std::string> m_readFailureShown;
    // The failures of the reads since the last comparison run started, as
    // the window shows them, for the run's closing status; the first read
    // after a run clears them.
    std::vector<std::string> m_sequenceFailures;
    std::optional<FailedRead> m_failedRead[2];
    bool m_readsSinceRun = false;
    bool m_regionsWanted = false;
    std::optional<double> m_readDpi;
};

} // namespace tessaline::app
