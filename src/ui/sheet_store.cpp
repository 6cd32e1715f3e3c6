/*
 * Connects a background ComparisonWorker to the GUI thread. The constructor turns each worker
 * report into a posted call, so onComposing, onComposed, onReady, onFinished and onFailed run on
 * this thread in report order. Runs are numbered by m_latest, and each handler ignores reports
 * from a run it no longer follows. A started run waits in m_pending, collecting summaries, until
 * its sheet 0 is ready; adopt then hands it to the application, and sheet() serves its sheets from
 * m_held, asking the worker for the shown sheet and its neighbours. updateCursor keeps the busy
 * cursor in step with busy() after each change.
 */
#include "ui/sheet_store.h"

#include "app/application.h"
#include "app/status_texts.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <iostream>
#include <utility>

namespace tessaline::ui {

SheetStore::SheetStore(app::Application& application, QObject* parent)
    : QObject(parent), m_app(application) {
    ComparisonWorker::Reports reports;
    // Worker callbacks run on the worker's thread, so each one only copies its arguments into a
    // posted closure; the store's state is touched only when that closure runs here.
    reports.composing = [this](std::uint64_t run, std::size_t index) {
        post([this, run, index] { onComposing(run, index); });
    };
    reports.composed = [this](std::uint64_t run, std::size_t index, int width, int height,
                              std::vector<compare::ChangeRegion> regions,
                              compare::UnlistedRegions unlisted,
                              std::optional<compare::SheetAlignment> alignment) {
        // The closure is mutable so that regions, captured by move, can be moved again into
        // onComposed.
        post([this, run, index, width, height, regions = std::move(regions), unlisted,
              alignment]() mutable {
            onComposed(run, index, width, height, std::move(regions), unlisted, alignment);
        });
    };
    reports.ready = [this](std::uint64_t run, std::size_t index, ReadySheet sheet) {
        post([this, run, index, sheet = std::move(sheet)] { onReady(run, index, sheet); });
        // The hook runs on the worker's thread just after the hand-over is posted, so it can run
        // before onReady does here.
        if (m_workerHook)
            m_workerHook(WorkerStep::HandedOver, run, index);
    };
    reports.finished = [this](std::uint64_t run) {
        post([this, run] { onFinished(run); });
    };
    reports.failed = [this](std::uint64_t run, std::size_t, bool ofPass, const std::string& text) {
        post([this, run, ofPass, text] { onFailed(run, ofPass, text); });
    };
    reports.beforeComposing = [this](std::uint64_t run, std::size_t index) {
        if (m_workerHook)
            m_workerHook(WorkerStep::Composing, run, index);
    };
    m_worker = std::make_unique<ComparisonWorker>(std::move(reports));
}

SheetStore::~SheetStore() {
    // The worker is reset first because its callbacks capture this; stopping it before anything
    // else goes keeps reports from reaching a store that is being destroyed.
    m_worker.reset();
    // The busy cursor is an application-wide override, so it is restored here rather than
    // outlasting the store.
    if (m_cursorSet)
        QGuiApplication::restoreOverrideCursor();
}

bool SheetStore::start(const compare::Comparison& run) {
    // The new number makes every report still queued from an earlier run fail the run checks in
    // the handlers.
    ++m_latest;
    m_held.clear();
    m_lastAsk.clear();
    m_waiting = false;
    m_pendingSummaries.clear();
    m_pendingAlignments.clear();
    if (run.empty()) {
        // Stops whatever is still being composed; the caller gives the
        // application its empty result.
        m_worker->startPass(m_latest, std::make_shared<const compare::Comparison>(), false);
        m_pending.reset();
        // With no adopted run, sheet() returns null for every index until a later run is adopted.
        m_adoptedRun.reset();
        m_adopted = 0;
        m_passActive = false;
        updateCursor();
        return false;
    }
    m_pending = std::make_shared<const compare::Comparison>(run);
    m_sheetCount = run.size();
    m_passActive = true;
    // findRegions is read once here, so a later change does not affect this pass.
    m_worker->startPass(m_latest, m_pending, m_app.findRegions());
    updateCursor();
    return true;
}

ReadySheet SheetStore::sheet(std::size_t index) {
    // Recorded even when null is returned, because onReady measures nearness against it.
    m_onShow = index;
    m_waiting = false;
    // Nothing is given while a new run waits for sheet 0 (its adoption shows it), while no run is
    // adopted, or for an index past the adopted run's end.
    if (m_pending || !m_adoptedRun || index >= m_adoptedRun->size()) {
        updateCursor();
        return nullptr;
    }
    // The ask comes before the lookup, so the neighbours are requested even when the shown sheet
    // is already held.
    askAround(index);
    const auto held = m_held.find(index);
    // A missing sheet sets the waiting state, which keeps the busy cursor until onReady emits
    // sheetReady for it.
    if (held == m_held.end())
        m_waiting = true;
    updateCursor();
    return held == m_held.end() ? nullptr : held->second;
}

std::vector<std::size_t> SheetStore::heldSheets() const {
    std::vector<std::size_t> indices;
    for (const auto& [index, sheet] : m_held)
        indices.push_back(index);
    return indices;
}

void SheetStore::askAround(std::size_t index) {
    const std::size_t count = m_adoptedRun->size();
    // The sheet on show first, then the next one (Page Down is the usual
    // step), then the previous one.
    std::vector<std::size_t> near{index};
    // With 5 sheets, index 4 gives near = {4, 3} and index 0 gives {0, 1}.
    if (index + 1 < count)
        near.push_back(index + 1);
    if (index > 0)
        near.push_back(index - 1);
    // Held sheets outside near are erased, which keeps at most three in memory.
    for (auto it = m_held.begin(); it != m_held.end();)
        it = std::find(near.begin(), near.end(), it->first) == near.end() ? m_held.erase(it)
                                                                          : std::next(it);
    std::vector<std::size_t> missing;
    for (std::size_t wanted : near)
        if (!m_held.contains(wanted))
            missing.push_back(wanted);
    // Repeated calls while the same sheets are missing send one request, not one per call.
    if (missing != m_lastAsk) {
        m_lastAsk = missing;
        m_worker->ask(m_adopted, m_adoptedRun, missing);
    }
}

void SheetStore::onComposing(std::uint64_t run, std::size_t index) {
    if (run != m_latest || !m_passActive)
        return;
    // Sheets are numbered from 1 in the status, so index 2 of 10 becomes processingText(3, 10).
    m_app.showStatus(app::processingText(index + 1, m_sheetCount), app::StatusKind::Working);
}

void SheetStore::onComposed(std::uint64_t run, std::size_t index, int width, int height,
                            std::vector<compare::ChangeRegion> regions,
                            compare::UnlistedRegions unlisted,
                            std::optional<compare::SheetAlignment> alignment) {
    if (run != m_latest || !m_passActive)
        return;
    // A summary is built against the run it belongs to: the pending one before adoption, the
    // adopted one after.
    const compare::Comparison& comparison = m_pending ? *m_pending : *m_adoptedRun;
    app::SheetSummary summary = m_app.sheetSummary(static_cast<int>(index), comparison, width,
                                                   height, std::move(regions), unlisted, alignment);
    // Until the run is the application's result, its summaries wait with it.
    if (m_pending) {
        // Summaries and alignments stay in two parallel vectors in arrival order and are handed
        // over together at adoption.
        m_pendingSummaries.push_back(std::move(summary));
        m_pendingAlignments.push_back(alignment);
        return;
    }
    m_app.addSheetSummary(std::move(summary), alignment);
    emit summaryAdded();
}

void SheetStore::onReady(std::uint64_t run, std::size_t index, ReadySheet sheet) {
    // Sheet 0 of the pending run adopts it; any other sheet arriving before that is dropped by the
    // next check.
    if (m_pending && run == m_latest && index == 0) {
        adopt(std::move(sheet));
        return;
    }
    if (m_pending || run != m_adopted)
        return;
    // The sheet is no longer outstanding, so a later ask for the same set can be sent again.
    m_lastAsk.erase(std::remove(m_lastAsk.begin(), m_lastAsk.end(), index), m_lastAsk.end());
    // Near means within one of m_onShow: with m_onShow 5, indices 4, 5 and 6 pass; writing index +
    // 1 avoids underflow when m_onShow is 0.
    const bool near = index + 1 >= m_onShow && index <= m_onShow + 1;
    if (!near)
        return;
    m_held[index] = std::move(sheet);
    // sheetReady is emitted only for the sheet sheet() could not give, and only while it is still
    // the one on show.
    if (m_waiting && index == m_onShow) {
        m_waiting = false;
        updateCursor();
        emit sheetReady(index);
    }
}

void SheetStore::adopt(ReadySheet first) {
    // The run keeps its number once adopted, so onReady's m_adopted check accepts the rest of its
    // sheets.
    m_adopted = m_latest;
    m_adoptedRun = std::move(m_pending);
    m_pending.reset();
    m_held.clear();
    m_held[0] = std::move(first);
    m_lastAsk.clear();
    // The application shows sheet 0 first, and sheet 0 is already held.
    m_onShow = 0;
    // The worker goes on once the sheet is painted, which the event loop
    // does before it runs timers.
    QTimer::singleShot(0, this, [this] { m_worker->resume(); });
    // Rebuilds the Sheet menu, which selects the first sheet and so shows it.
    m_app.adoptComparison(*m_adoptedRun, std::exchange(m_pendingSummaries, {}),
                          std::exchange(m_pendingAlignments, {}));
}

void SheetStore::onFinished(std::uint64_t run) {
    if (run != m_latest || !m_passActive)
        return;
    // The pass is over, but busy() can stay true while a shown sheet is still awaited.
    m_passActive = false;
    const auto [text, kind] = m_app.doneStatus(m_sheetCount);
    m_app.showStatus(text, kind);
    updateCursor();
    emit passFinished();
}

void SheetStore::onFailed(std::uint64_t run, bool ofPass, const std::string& text) {
    if (ofPass) {
        if (run != m_latest || !m_passActive)
            return;
        // The run ends; before its first sheet, the application keeps the
        // result it had, whose sheets can be shown again.
        m_passActive = false;
        m_pending.reset();
    } else {
        // A single sheet's failure counts only for the adopted run, and only while no new run is
        // pending.
        if (m_pending || run != m_adopted)
            return;
        // Clearing the last ask lets the next sheet() call ask for the same sheets again; clearing
        // the waiting state lets the busy cursor go.
        m_lastAsk.clear();
        m_waiting = false;
    }
    std::cerr << text << std::endl;
    m_app.showStatus(text, app::StatusKind::Failure);
    updateCursor();
}

void SheetStore::updateCursor() {
    const bool working = busy();
    // m_cursorSet pairs set and restore, so each override pushed is restored exactly once.
    if (working == m_cursorSet)
        return;
    m_cursorSet = working;
    if (working) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    } else {
        QGuiApplication::restoreOverrideCursor();
        // idle is emitted only on the change from busy to not busy.
        emit idle();
    }
}

} // namespace tessaline::ui
