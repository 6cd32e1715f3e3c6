#pragma once

#include "app/change_report.h"
#include "app/command_line.h"
#include "app/frontend.h"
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
    std::vector<DrawingSheet> Read_image_file(const std::string& path);
    void Read_image_file_old(const std::string& path);
    void Read_image_file_new(const std::string& path);
    // The comparison run. In the window (a frontend that takes runs over), a
    // run with sheets goes on in the background after this returns; otherwise
    // every sheet is composed before it returns.
    void menu_File_Compare_Images();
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
    // sheets: doneText on white, or, when a read of the drawings since the
    // previous run failed, doneText, a dash and the first failure on red.
    std::pair<std::string, std::string> doneStatus(std::size_t count) const;
    // Whether every sheet of `im` has its summary (the window's background
    // pass has gone over all of them).
    bool summariesComplete() const { return !im.empty() && sheetSummaries.size() == im.size(); }
    // Writes the change report of the comparison on show to `path` (the JSON
    // of --report), whole or not at all. Throws tessaline::Error when it
    // cannot be written.
    void exportChangeReport(const std::string& path) const;
    // What sheet `index` (from 0) of a run found: `width` x `height` pixels
    // composed from the pages that are there, with these regions listed and
    // `unlisted` beyond them.
    SheetSummary sheetSummary(int index, bool hasOld, bool hasNew, int width, int height,
                              std::vector<compare::ChangeRegion> regions,
                              compare::UnlistedRegions unlisted = {}) const;
    void menu_Image_File_Clear();
    void Reload_images();
    void Swap_images();
    // No name: ask with the save dialog. "default": the name derived from the
    // two drawings, in the current folder. Anything else: that path.
    void menu_File_Save(const std::optional<std::string>& fileName = std::nullopt);
    void Write_Image(const std::string& path);
    // The old base name, "_vs_", the new base name.
    std::string defaultSaveBaseName() const;

    // Rasterises a PDF into gray sheets. Throws tessaline::Error.
    std::vector<GraySheet> Make_Images_From_PDF_multi_sheet(const std::string& gs_exe_path,
                                                            const std::string& input_path);

    // --- settings file ----------------------------------------------------

    // Reads a settings file the user chose (-s, the File menu).
    void Open_Settings_File(const std::string& path);
    void Write_Settings();
    void Write_Config_File();
    void menu_File_Open_Settings_File();

    // --- messages ---------------------------------------------------------

    // A console message: a line on standard output, or an information box
    // titled "stdout:" in the packaged build.
    void fmessage(const std::string& text, bool newline = true);
    void message_box(const std::string& title, const std::string& text);
    bool message_ask_ok_cancel(const std::string& title, const std::string& text);
    void debug_message(const std::string& text);
    static bool main_is_frozen();
    // The status bar (does nothing in batch mode).
    void status_message(const std::string& text, const std::string& color = "white");

    // --- wiring -----------------------------------------------------------

    void setFrontend(Frontend* frontend) { m_frontend = frontend ? frontend : &m_nullFrontend; }
    Frontend& frontend() { return *m_frontend; }
    // Where console messages and the batch run's error lines go (tests point
    // them elsewhere).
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
    std::string noFilePath() const { return HOME_DIR + "/None"; }
    static bool namesNoFile(const std::string& path);

    // --- state ------------------------------------------------------------

    bool batch = false;
    int initComplete = 0;
    std::string HOME_DIR;
    Var<std::string> statusMessage{"Welcome to Tessaline"};
    Var<std::string> sheet_number{"0"};
    std::vector<std::string> settings;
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
    // menu_File_Compare_Images then menu_File_Save would write, and `im` stays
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
    // when it cannot be a program from that folder (untrustedProgram).
    void readSettingsFile(const std::string& path, const std::string& foundInFolder);
    // The refusal when a batch run's result would replace a drawing named on
    // its command line; worked out before anything is read.
    std::optional<std::string> batchOutputReplacesAnInput(const CommandLine& commandLine) const;
    // The refusal when saving `sheetCount` sheets to `target` would replace
    // one of the two drawings (the same file under any name).
    std::optional<std::string> drawingReplacedBy(const std::string& target,
                                                 std::size_t sheetCount) const;

    void readSide(const std::string& path, std::vector<DrawingSheet>& side,
                  Var<std::string>& sidePath);
    // Whether a drawing goes to Ghostscript.
    static bool namesPdf(const std::string& path);
    // The resolution a PDF's sheets get, when the setting is a number.
    std::optional<double> pdfResolution() const;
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
    // Set by Read_image_file for readSide.
    std::optional<std::string> m_readFailure;
    // The first failure of the reads since the last comparison run started,
    // for the run's closing status; the first read after a run clears it.
    std::optional<std::string> m_sequenceFailure;
    bool m_readsSinceRun = false;
    bool m_regionsWanted = false;
    std::optional<double> m_readDpi;
};

} // namespace tessaline::app
