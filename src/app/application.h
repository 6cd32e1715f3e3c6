#pragma once

#include "app/application_observer.h"
#include "app/change_report.h"
#include "app/command_line.h"
#include "app/console.h"
#include "app/drawing_read.h"
#include "app/frontend.h"
#include "app/run_outputs.h"
#include "app/set_comparison.h"
#include "app/set_read.h"
#include "app/settings.h"
#include "compare/comparison.h"
#include "compare/drawing_sheet.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::app {

class BatchRun;

using compare::DrawingSheet;

// A file read into a side, as it stood when read, and how it was read.
struct ReadFile {
    DrawingSource source;
    FileStamp stamp;
};

// The last read of a side when it failed: the path read and the reason the
// status bar gave.
struct FailedRead {
    std::string path;
    std::string reason;
};

// The program's state, the settings, the drawing pair, the comparison on show,
// and the operations on them. Created once at start-up; the window attaches
// itself as an observer and as the frontend, batch mode attaches nothing.
class Application {
public:
    // Whether a drawing goes to Ghostscript: a PDF by its name or its
    // first bytes.
    static bool namesPdf(const std::string& path);
    // `homeFolder` is the user's home folder, without a trailing separator.
    explicit Application(std::string homeFolder);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // --- wiring -----------------------------------------------------------

    // Observers are told in the order added; one is added once.
    void addObserver(ApplicationObserver* observer);
    void removeObserver(ApplicationObserver* observer);
    // The window; null for none.
    void setFrontend(Frontend* frontend);
    // Where console messages and a batch run's error lines go (tests point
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

    // --- start-up ---------------------------------------------------------

    // Reads "Tessaline.txt" from `currentDir` if it is a regular file there,
    // else from the home folder if it is there; at most one file.
    void searchSettingsFile(const std::string& currentDir);
    // Acts on a parsed command line. Returns the exit status when the process
    // must end now (help text, option error, batch run), nothing when the
    // window should be built. In batch mode (BatchRun) the drawings are read,
    // compared and saved here.
    std::optional<int> runCommandLine(const CommandLine& commandLine,
                                      const std::string& commandName = "tessaline");
    // After the window is built: reads the drawings that the command line
    // named, in order, and compares them once (nothing when none was named).
    void readCommandLineDrawings();

    // --- what is shown ----------------------------------------------------

    Settings& settings() { return m_settings; }
    const Settings& settings() const { return m_settings; }
    const std::string& homeFolder() const { return m_homeFolder; }
    // The no-file path: the home folder followed by "/None".
    std::string noFilePath() const { return m_homeFolder + "/None"; }
    static bool namesNoFile(const std::string& path);
    bool batchMode() const { return m_batch; }
    const std::string& statusText() const { return m_statusText; }
    // The pages of each drawing, bilevel ones packed.
    const std::vector<DrawingSheet>& oldPages() const { return m_oldPages; }
    const std::vector<DrawingSheet>& newPages() const { return m_newPages; }
    // The last side's failed read, which stays until the side's path is
    // written (a read that gives pages, a settings file, Swap, which takes
    // it along); the side's path and pages meanwhile stay those read before,
    // which the settings file and the default save name go on using.
    const std::optional<FailedRead>& failedRead(bool oldSide) const {
        return m_failedRead[oldSide ? 0 : 1];
    }
    // The last comparison run: its sheets are composed when asked for.
    const compare::Comparison& comparison() const { return m_comparison; }
    // The sheet on show (from 0).
    std::size_t shownSheet() const { return m_shownSheet; }
    // What the last comparison run found on each sheet, in sheet order. In
    // the window, filled as the run's pass composes the sheets, and whole
    // once the run is done; beside them, with alignment on, how each sheet
    // was aligned (nothing for a sheet on one side only).
    const std::vector<SheetSummary>& sheetSummaries() const { return m_sheetSummaries; }
    const std::vector<std::optional<compare::SheetAlignment>>& sheetAlignments() const {
        return m_sheetAlignments;
    }
    // Whether every sheet of the comparison has its summary (the window's
    // background pass has gone over all of them).
    bool summariesComplete() const {
        return !m_comparison.empty() && m_sheetSummaries.size() == m_comparison.size();
    }
    // What comparison runs leave out of the differences (all off unless the
    // command line or the window's Comparison Options ask).
    const compare::ComparisonFilters& comparisonFilters() const { return m_filters; }
    // How saved multi-page TIFFs are compressed (Fast unless --compression
    // or the stored choice says otherwise); no comparison depends on it.
    compare::Compression compression() const { return m_compression; }
    void setCompression(compare::Compression compression) { m_compression = compression; }
    void setComparisonFilters(compare::ComparisonFilters filters);
    // The ignored areas of the comparison filters that apply to sheet `index`
    // (from 0), in that sheet's pixels, converted exactly as the next
    // comparison run converts them; they may reach beyond the sheet.
    std::vector<compare::SheetBox> ignoredAreasOnSheet(std::size_t index) const;

    // --- the drawing pair -------------------------------------------------

    void readOldDrawing(const std::string& path);
    void readNewDrawing(const std::string& path);
    // Puts `oldPages` and `newPages` in place of the drawing pair's pages,
    // paths and all else as they are; a comparison run follows when asked.
    void setPages(std::vector<DrawingSheet> oldPages, std::vector<DrawingSheet> newPages);
    // Reads drawings into their sides, in order, then starts one comparison
    // run: what opening, dropping, Reload and the command line do. In the
    // window (a frontend that takes reads over) the reads go on in the
    // background after this returns; otherwise they are read, each as
    // readOldDrawing or readNewDrawing reads it, before it returns.
    void readDrawings(const std::vector<ReadRequest>& reads);
    void clearDrawings();
    void reloadDrawings();
    // Composes the drawing pair again with the settings as they stand (what
    // picking a colour does), reading again first only the sides that Reload
    // would read from anything other than what their pages were read from:
    // another path, a file or folder whose stamp changed, a PDF whose
    // Ghostscript, resolution or Compare text setting changed, a failed
    // read, or Match sheets on for pages that were not read as a set. When no
    // side is read, no file is, and no Ghostscript runs.
    void recomposeDrawings();
    void swapDrawings();

    // --- drawing sets ------------------------------------------------------

    // Whether the window matches the sheets of the two drawings as drawing
    // sets (Match sheets; off unless turned on): each side is then read as a
    // set, from a drawing file or a folder of them (readDrawingSet), and the
    // comparison has a sheet per entry of their matching, in the order and
    // composed as a batch run with --match-sheets has them. Off, a folder is
    // no drawing and sheets pair by position.
    bool matchSheets() const { return m_matchSheets; }
    // Turns matching on or off; with drawings loaded, compares them again,
    // reading them again first when turning it on finds a side that was not
    // read as a set.
    void setMatchSheets(bool on);
    // The matched sets of the comparison on show; null when its sheets pair
    // by position.
    const MatchedSets* matchedSets() const { return m_shownSets.get(); }
    // The end of a set's read done elsewhere: the reports of reading it
    // (takeSetRead), then the side takes its sheets.
    void adoptSetRead(bool oldSide, const std::string& path, SetRead read);

    // --- words ------------------------------------------------------------

    // Whether the words of PDF drawings are compared too (Compare text; off
    // unless turned on): each PDF's text layer is read with its pages, and
    // each sheet's summary says what the words of each region say before
    // and after (SheetSummary::words).
    bool compareText() const { return m_compareText; }
    // Turns it on or off; with drawings loaded, compares them again, reading
    // them again first when a PDF was read without its text layer.
    void setCompareText(bool on);

    // --- the window's background reads -------------------------------------

    // The file a request reads now: its path, or for Reload the path of the
    // side's failed read if there is one, else the side's path. Nothing when
    // Reload passes the side over: a path that names no file, or a file that
    // has gone, which is then reported as Reload reports it. With Match
    // sheets on, a folder is read too.
    std::optional<std::string> pathToRead(const ReadRequest& request);
    // The file at `path` and what the settings now say about reading it.
    DrawingSource drawingSource(const std::string& path) const;
    // The end of a read done elsewhere: its reports as readOldDrawing makes
    // them, then the side takes its pages and path as readOldDrawing or
    // readNewDrawing does.
    void adoptRead(bool oldSide, const std::string& path, DrawingRead read);

    // --- comparison runs --------------------------------------------------

    // The comparison run. In the window (a frontend that takes runs over), a
    // run with sheets goes on in the background after this returns; otherwise
    // every sheet is composed before it returns.
    void compareDrawings();
    // The drawing pair as it stands, with the composition the settings give:
    // what a comparison run started now composes.
    compare::Comparison comparisonOfThePair() const;
    // The close of a run composed elsewhere: `run` becomes the comparison,
    // with what its sheets found, and the observers are told.
    void adoptComparison(compare::Comparison run, std::vector<SheetSummary> summaries,
                         std::vector<std::optional<compare::SheetAlignment>> alignments);
    // One more sheet's summary of the comparison on show, as a background
    // pass finds it.
    void addSheetSummary(SheetSummary summary, std::optional<compare::SheetAlignment> alignment);
    // What sheet `index` (from 0) of `run` found: `width` x `height` pixels
    // composed from the pages that are there, with these regions listed and
    // `unlisted` beyond them; with Compare text, their words, the new sheet
    // shifted as `alignment` says.
    SheetSummary sheetSummary(int index, const compare::Comparison& run, int width, int height,
                              std::vector<compare::ChangeRegion> regions,
                              compare::UnlistedRegions unlisted = {},
                              const std::optional<compare::SheetAlignment>& alignment = {}) const;
    // The status text and kind that close a comparison run of `count`
    // sheets: doneText, or, when reads of the drawings since the previous
    // run failed, doneText, a dash and their failures, in order and separated
    // by "; ", as a failure.
    std::pair<std::string, StatusKind> doneStatus(std::size_t count) const;
    // Whether comparison runs find the change regions: when a batch run
    // reports them (--report, --exit-code), or when a window that shows them
    // asked for them.
    bool findRegions() const { return m_regionsWanted; }
    void setRegionsWanted(bool wanted) { m_regionsWanted = wanted; }
    // Shows sheet `index` of the comparison (the observers are told, also
    // when it is the sheet on show).
    void showSheet(std::size_t index);

    // --- results ----------------------------------------------------------

    // No name: ask with the save dialog. "default": the name derived from the
    // two drawings, in the current folder. Anything else: that path.
    void saveResult(const std::optional<std::string>& fileName = std::nullopt);
    // Writes the comparison to `path` (a multi-page TIFF, or a file a sheet).
    void writeResultFile(const std::string& path);
    // The old base name, "_vs_", the new base name.
    std::string defaultSaveBaseName() const;
    // Writes the change report of the comparison on show to `path` (the JSON
    // of --report), whole or not at all. Throws tessaline::Error when it
    // cannot be written, or would replace one of the two drawings.
    void exportChangeReport(const std::string& path) const;
    // Writes the comparison on show, every sheet composed again, as the
    // annotated PDF of --pdf (`outputs.pdf`) and the web report of
    // --web-report (`outputs.webReport`), each whole or not at all and the
    // same as a batch run writes for the same sheets. Throws
    // tessaline::Error when one cannot be written, or would replace one of
    // the two drawings.
    void exportSheetOutputs(const OutputOptions& outputs) const;

    // --- settings file ----------------------------------------------------

    // Reads a settings file the user chose (-s, the File menu).
    void openSettingsFile(const std::string& path);
    // Writes the settings file in the home folder, asking first before
    // replacing one.
    void writeSettingsFile();

    // --- messages ---------------------------------------------------------

    // A console message: a line on standard output, or an information box
    // titled "stdout:" in the packaged build.
    void printMessage(const std::string& text, bool newline = true);
    void showMessageBox(const std::string& title, const std::string& text);
    // The status text, of that kind (does nothing in batch mode).
    void showStatus(const std::string& text, StatusKind kind = StatusKind::Plain);
    // The status text alone; the kind shown stays.
    void setStatusText(const std::string& text);

private:
    // The batch run is this application's work in a file of its own: it
    // reads, composes and reports through the state below.
    friend class BatchRun;

    template <typename Notice>
    void notify(const Notice& notice);
    Frontend& frontend() { return m_frontend ? *m_frontend : m_noFrontend; }
    static bool isPackagedBuild();

    // The command line's error, when it could not be interpreted: the message
    // and the exit status.
    std::optional<int> refusedCommandLine(const CommandLine& commandLine);
    // Acts on -h, -v and -s in order, and hands -1, -2 and -o to `other`.
    // Returns the exit status when the process must end now.
    std::optional<int> actOnOptions(const CommandLine& commandLine, const std::string& commandName,
                                    const std::function<void(const Option&)>& other);

    // Reads a settings file. `foundInFolder` is the current folder when the
    // file was only found there by the start-up search: such a file may come
    // with a downloaded folder, so the Ghostscript path it names is used only
    // when it is a program the system installed (untrustedProgram).
    void readSettingsFile(const std::string& path, const std::string& foundInFolder);

    // The drawing's pages, bilevel ones packed, with the reports of reading
    // it.
    std::vector<DrawingSheet> readDrawingFile(const std::string& path);
    void readSide(bool oldSide, const std::string& path);
    // What readDrawingFile returns and reports for a read of `path`.
    std::vector<DrawingSheet> reportRead(const std::string& path, DrawingRead read);
    // A side takes what a read of `path` gave (nothing leaves it as it was),
    // and notes the read's failure.
    void takeRead(bool oldSide, const std::string& path, std::vector<DrawingSheet> sheets);
    // A side takes the sheets of a set read at `path` into m_setSheets (and
    // in the window their pages as the side's pages), after the reports:
    // the folder's entries left out and each file's failures, as console
    // lines, the first failure noted as the side's. Nothing read leaves the
    // side as it was. `files` gains the drawing files that gave sheets.
    void takeSetRead(bool oldSide, const std::string& path, SetRead read,
                     std::vector<RunFile>* files = nullptr);
    // Whether the comparison run started now matches sets: Match sheets is
    // on in the window and each side was read as a set.
    bool pairIsSets() const;
    // Whether the side's pages (index 0 the old drawing) are what Reload
    // would read now (see recomposeDrawings).
    bool sideReadStands(int index) const;
    // The reports of reading a drawing: a missing file, a failure (what
    // reading threw), the drawings beyond two that are not read.
    void reportNotFound(const std::string& path);
    void reportReadFailure(const std::exception_ptr& failure);
    void reportUnusedDrawings(const std::vector<std::string>& unusedDrawings);
    // The failures that the closing status of the next run tells.
    void beginReadSequence();
    void noteReadFailure(const std::string& text);

    // The comparison run's loop: composes every sheet of `run` in order, with
    // the run's status texts and summaries.
    void composeEverySheet(const compare::Comparison& run);
    // One turn of that loop, for sheet `index` (from 0), into `sheet`: the
    // run's status text, progress and summary, the batch's console lines.
    void composeSheet(const compare::Comparison& run, std::size_t index,
                      compare::ComposedSheet& sheet, compare::Comparison::Scratch& scratch);
    void adopt(compare::Comparison run);
    // How many sheets a comparison run composes now.
    std::size_t sheetsToCompose() const;
    // The same as the public sheetSummary for the pages of sheet `index`
    // whose sizes are given, null where a drawing has none.
    SheetSummary sheetSummary(int index, std::optional<PageSize> oldSize,
                              std::optional<PageSize> newSize, int width, int height,
                              std::vector<compare::ChangeRegion> regions,
                              compare::UnlistedRegions unlisted) const;
    // With Compare text and both drawings' text layers, what the words of
    // sheet `index` (from 0) say around its regions, the new sheet shifted
    // as `alignment` says; else nothing.
    std::optional<text::SheetWords>
    sheetWords(std::size_t index, const std::vector<compare::ChangeRegion>& regions,
               const std::optional<compare::SheetAlignment>& alignment) const;
    // The same for entry `index` of matched sets: its two sheets' words, as
    // sheetWords compares two drawings' pages; a sheet the entry lacks has
    // none, as a page beyond a drawing's last, when its set has words.
    std::optional<text::SheetWords>
    entryWords(const MatchedSets& sets, std::size_t index,
               const std::vector<compare::ChangeRegion>& regions,
               const std::optional<compare::SheetAlignment>& alignment) const;
    // The resolution that turns sheet `index`'s filter millimetres into
    // pixels: the sheet's own, else the resolution setting, else 0 (the
    // comparison's fallback).
    double filterDpi(std::size_t index) const;
    // The console line of a batch run for a sheet whose pages differ in size,
    // and for a sheet that was aligned (`number` from 1).
    static std::string sizesLine(const SheetSummary& sheet);
    static std::string alignmentLine(int number, const compare::SheetAlignment& alignment);

    // The two drawings, as named last.
    std::vector<RunFile> drawingFiles() const;
    // The refusal when saving `sheetCount` sheets to `target` would replace
    // one of the two drawings (the same file under any name).
    std::optional<std::string> drawingReplacedBy(const std::string& target,
                                                 std::size_t sheetCount) const;
    // What the report and the exit status say of the drawings read last.
    ComparisonSummary comparisonSummary() const;

    Settings m_settings;
    std::string m_homeFolder;
    bool m_batch = false;
    Console m_console;
    std::vector<ApplicationObserver*> m_observers;
    Frontend* m_frontend = nullptr;
    Frontend m_noFrontend;
    std::string m_statusText = "Welcome to Tessaline";
    std::size_t m_shownSheet = 0;

    std::vector<DrawingSheet> m_oldPages;
    std::vector<DrawingSheet> m_newPages;
    // Match sheets, and each side's sheets as a set when it was read as one
    // (m_oldPages and m_newPages then hold their pages); the matched sets of
    // the comparison run started last and of the comparison on show.
    bool m_matchSheets = false;
    std::vector<SetSheet> m_setSheets[2];
    std::shared_ptr<const MatchedSets> m_pairSets;
    std::shared_ptr<const MatchedSets> m_shownSets;
    compare::Comparison m_comparison;
    std::vector<SheetSummary> m_sheetSummaries;
    std::vector<std::optional<compare::SheetAlignment>> m_sheetAlignments;
    compare::ComparisonFilters m_filters;
    compare::Compression m_compression = compare::Compression::Fast;
    bool m_regionsWanted = false;
    bool m_compareText = false;

    // Drawings named on the command line of an interactive start.
    std::vector<Option> m_pendingDrawings;
    bool m_batchStreaming = true;
    bool m_batchStreamed = false;

    // Each side's last read (index 0 the old drawing): what was named, the
    // first failure line, and the resolution of its sheets. An unnamed side
    // has no path.
    struct SideRead {
        std::optional<std::string> path;
        std::optional<std::string> failure;
        std::optional<double> dpi;
        int sheets = 0;
        // Where the side's pages came from: the path the read wrote into the
        // settings, whether it was read as a set, and each file (and a set's
        // folder) as it stood when read; no files for pages that came from
        // elsewhere.
        std::string pagesPath;
        bool pagesAsSet = false;
        std::vector<ReadFile> pagesFiles;
        // With Compare text, a PDF's text layer, a page a sheet.
        std::optional<std::vector<pdf::TextPage>> textLayer = std::nullopt;
        // Read as a set with the words of its PDFs (SetRead::text).
        bool setWords = false;
    };
    SideRead m_sideRead[2];
    // Set by readDrawingFile for readSide: the failure line that the console
    // and the report give, and the one the window shows, which carries the
    // whole reason on one line; the resolution of the sheets read, and the file as read.
    std::optional<std::string> m_readFailure;
    std::optional<std::string> m_readFailureShown;
    std::optional<double> m_readDpi;
    std::optional<ReadFile> m_readFile;
    std::optional<std::vector<pdf::TextPage>> m_readText;
    // The failures of the reads since the last comparison run started, as
    // the window shows them, for the run's closing status; the first read
    // after a run clears them.
    std::vector<std::string> m_sequenceFailures;
    bool m_readsSinceRun = false;
    std::optional<FailedRead> m_failedRead[2];
};

template <typename Notice>
inline void Application::notify(const Notice& notice) {
    // A copy: an observer may add or remove observers while it is told.
    const std::vector<ApplicationObserver*> observers = m_observers;
    for (ApplicationObserver* observer : observers)
        if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end())
            notice(*observer);
}

} // namespace tessaline::app
