#pragma once

#include "app/change_report.h"
#include "compare/comparison.h"
#include "ui/comparison_worker.h"

#include "ui/report_queue.h"

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::app {
class Application;
}

namespace tessaline::ui {

// The window's side of comparison runs. A ComparisonWorker composes them; the
// store shows each run's progress in the status bar and a busy cursor while
// anything is being composed, hands a run to the application as soon as its
// first sheet is ready (which rebuilds the Sheet menu and shows that sheet),
// and keeps the composed sheets near the one on show: that sheet and the next
// and previous ones, made in the background as the user moves. Memory thus
// holds three composed sheets at most, however many the drawings have.
//
// Every run replaces all runs before it: from the moment it starts, nothing
// that an earlier run composed is shown. The store lives on the GUI thread;
// the worker's reports reach it through the event loop, one after another in
// the order they were made.
class SheetStore : public QObject {
    Q_OBJECT
public:
    explicit SheetStore(app::Application& application, QObject* parent = nullptr);
    // Waits for the sheet being composed, if any, then stops the worker.
    ~SheetStore() override;

    // Starts `run` in place of every run before it. A run with sheets is
    // composed in the background and true is returned. A run without sheets
    // has nothing to compose: false, and the caller finishes it at once.
    bool start(const compare::Comparison& run);

    // A drawing of `page`'s size has been read: while no sheets are held (the
    // first run after start-up or Clear), the memory for its sheets is made
    // ready in the background, while nothing else is composed. Held sheets
    // give their memory to the next run when it starts.
    void prepareFor(const compare::DrawingSheet& page) {
        if (!m_adoptedRun && !m_pending)
            m_worker->prepare(page.width(), page.height());
    }

    // Sheet `index` of the run that the application holds (`im`), ready to
    // show; null while it is being made, and sheetReady(index) follows when it
    // is, if it is still the sheet asked for last. Null as well while a new run
    // waits for its first sheet, which the run shows itself. The store then
    // keeps this sheet and its neighbours, and drops the others.
    ReadySheet sheet(std::size_t index);

    // Whether a run's pass or the sheet asked for last is being composed.
    bool busy() const { return m_passActive || m_waiting; }
    // Whether a run's pass still has sheets to compose (and so to summarise).
    bool passRunning() const { return m_passActive; }
    // The number of the run started last (0 before the first).
    std::uint64_t latestRun() const { return m_latest; }
    // Sheets held ready to show, by index.
    std::vector<std::size_t> heldSheets() const;
    // Where the worker stands, for setWorkerHook.
    enum class WorkerStep {
        // About to compose a sheet.
        Composing,
        // Has handed a sheet ready to show over to the event loop.
        HandedOver,
    };
    // Runs on the worker's thread at each step; tests use it to hold the
    // worker or to know what it has done. Set before the first run starts.
    using WorkerHook = std::function<void(WorkerStep step, std::uint64_t run, std::size_t index)>;
    void setWorkerHook(WorkerHook hook) { m_workerHook = std::move(hook); }

signals:
    // The sheet that sheet(index) could not give yet is ready.
    void sheetReady(std::size_t index);
    // Nothing is being composed any more.
    void idle();
    // The run the application holds has one more sheet summary (and, beside
    // it, the sheet's alignment).
    void summaryAdded();
    // The pass of the run started last has composed its last sheet.
    void passFinished();

private:
    // Reports arrive from the worker's thread; each is handled on this one.
    void post(std::function<void()> report) { m_reports.post(std::move(report)); }

    void onComposing(std::uint64_t run, std::size_t index);
    void onComposed(std::uint64_t run, std::size_t index, int width, int height,
                    std::vector<compare::ChangeRegion> regions, compare::UnlistedRegions unlisted,
                    std::optional<compare::SheetAlignment> alignment);
    void onReady(std::uint64_t run, std::size_t index, ReadySheet sheet);
    void onFinished(std::uint64_t run);
    void onFailed(std::uint64_t run, bool ofPass, const std::string& text);
    void adopt(ReadySheet first);
    void askAround(std::size_t index);
    void updateCursor();

    app::Application& m_app;
    WorkerHook m_workerHook;

    std::uint64_t m_latest = 0;
    // The run started last, until its first sheet is ready, and what its
    // sheets found until then.
    SharedComparison m_pending;
    std::vector<app::SheetSummary> m_pendingSummaries;
    std::vector<std::optional<compare::SheetAlignment>> m_pendingAlignments;
    // The run the application holds, when a run of the store gave it.
    std::uint64_t m_adopted = 0;
    SharedComparison m_adoptedRun;
    bool m_passActive = false;
    std::size_t m_sheetCount = 0;

    // Sheets of the adopted run ready to show, near the one on show.
    std::map<std::size_t, ReadySheet> m_held;
    std::size_t m_onShow = 0;
    bool m_waiting = false;
    std::vector<std::size_t> m_lastAsk;
    bool m_cursorSet = false;

    // Reports from the worker's thread, not handled yet.
    ReportQueue m_reports{*this, m_app};

    // Last: it is stopped first, before anything it reports to goes.
    std::unique_ptr<ComparisonWorker> m_worker;
};

} // namespace tessaline::ui
