/*
 * Composes comparison sheets on one thread of its own. startPass, ask, prepare and resume feed it
 * from other threads under m_lock and wake it through m_wake. nextTask picks one task at a time
 * under the lock, and perform does it outside the lock, reporting through m_reports. Sheets made
 * ready travel as pyramids shared read-only; when the last holder drops one, its deleter puts it
 * back among the spares, which later compositions and prepareMemory reuse. Each task's run number
 * is checked again while it is performed, so work for a replaced run stops early and hands its
 * buffers back.
 */
#include "ui/comparison_worker.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace tessaline::ui {

namespace {

// One spare is enough for the sheet a new run shows first; neighbours are
// made after it, when fresh memory no longer holds anyone up.
constexpr std::size_t kSparePyramids = 1;

} // namespace

ComparisonWorker::ComparisonWorker(Reports reports)
    : m_reports(std::move(reports)), m_thread([this] { work(); }) {}

ComparisonWorker::~ComparisonWorker() {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock so the thread cannot miss it between its check and its wait; a task
        // being performed is finished first, and the thread then returns without taking another.
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ComparisonWorker::startPass(std::uint64_t number, SharedComparison run, bool findRegions) {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // A run with no sheets starts no pass, so it gets no composing, ready or finished reports.
        const bool active = !run->empty();
        m_pass = Pass{number, std::move(run), 0, active, findRegions};
        // A new pass also ends any wait for the previous run's first sheet to be shown, and drops
        // any memory asked to be prepared.
        m_waitingForShow = false;
        // Sheets asked for earlier belong to runs that the new one replaces;
        // memory asked for is the run's own business now.
        m_asked = Asked{};
        m_prepareWidth = 0;
    }
    m_wake.notify_one();
}

void ComparisonWorker::ask(std::uint64_t number, SharedComparison run,
                           const std::vector<std::size_t>& indices) {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_asked = Asked{number, std::move(run), {}};
        // Only the sheet being made right now for this same run is left out; duplicates and order
        // are kept as given.
        for (std::size_t index : indices)
            if (!(m_making && m_makingNumber == number && m_makingIndex == index))
                m_asked.indices.push_back(index);
    }
    m_wake.notify_one();
}

void ComparisonWorker::prepare(int width, int height) {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_prepareWidth = width;
        m_prepareHeight = height;
    }
    m_wake.notify_one();
}

void ComparisonWorker::resume() {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_waitingForShow = false;
    }
    m_wake.notify_one();
}

std::unique_ptr<view::Pyramid> ComparisonWorker::takeSpare() {
    const std::lock_guard<std::mutex> lock(m_spares->lock);
    if (m_spares->pyramids.empty())
        return nullptr;
    std::unique_ptr<view::Pyramid> spare = std::move(m_spares->pyramids.back());
    m_spares->pyramids.pop_back();
    return spare;
}

void ComparisonWorker::keepSpare(Spares& spares, std::unique_ptr<view::Pyramid> pyramid) {
    const std::lock_guard<std::mutex> lock(spares.lock);
    // At most kSparePyramids are kept; a pyramid beyond them is freed when the argument goes out
    // of scope.
    if (spares.pyramids.size() < kSparePyramids)
        spares.pyramids.push_back(std::move(pyramid));
}

ReadySheet ComparisonWorker::share(std::unique_ptr<view::Pyramid> pyramid) {
    // The deleter holds its own share of the spares, so a ready sheet released after the worker is
    // gone still finds them.
    return ReadySheet(pyramid.release(), [spares = m_spares](const view::Pyramid* given) {
        // Made as a mutable pyramid, shared read-only, owned again here.
        keepSpare(*spares, std::unique_ptr<view::Pyramid>(const_cast<view::Pyramid*>(given)));
    });
}

bool ComparisonWorker::nextTask(Task& task) {
    // While the run's first sheet waits to be shown, nothing is taken, asked-for sheets included,
    // until resume or startPass.
    if (m_waitingForShow)
        return false;
    auto takeFromPass = [&](bool makeReady) {
        const std::size_t index = m_pass.next;
        task = Task{};
        task.number = m_pass.number;
        task.run = m_pass.run;
        task.index = index;
        task.ofPass = true;
        task.makeReady = makeReady;
        task.findRegions = m_pass.findRegions;
        // After the last sheet the pass ends here, so later calls go on to asks and preparation.
        if (++m_pass.next == m_pass.run->size()) {
            m_pass.active = false;
            task.lastOfPass = true;
        }
    };
    if (m_pass.active) {
        // The run's first sheet is shown as soon as it is composed; a sheet
        // that is asked for when the pass comes to it is composed once.
        const std::size_t index = m_pass.next;
        const auto asked = m_asked.number == m_pass.number
                               ? std::find(m_asked.indices.begin(), m_asked.indices.end(), index)
                               : m_asked.indices.end();
        // Example: the pass is at sheet 3 and sheets 5 and 3 of the same run are asked for; sheet
        // 3 is taken from the pass, made ready and struck from the asks, then sheet 5 is taken as
        // an ask, then the pass goes on with sheet 4 unready.
        if (index == 0 || asked != m_asked.indices.end()) {
            if (asked != m_asked.indices.end())
                m_asked.indices.erase(asked);
            takeFromPass(true);
            return true;
        }
    }
    while (!m_asked.indices.empty()) {
        const std::size_t index = m_asked.indices.front();
        m_asked.indices.pop_front();
        // An index beyond the run's sheets is dropped without a report.
        if (index >= m_asked.run->size())
            continue;
        task = Task{};
        task.number = m_asked.number;
        task.run = m_asked.run;
        task.index = index;
        task.makeReady = true;
        // Marked so that an ask arriving meanwhile leaves this sheet out; work() clears the mark
        // before the next task.
        m_making = true;
        m_makingNumber = m_asked.number;
        m_makingIndex = index;
        return true;
    }
    if (m_pass.active) {
        takeFromPass(false);
        return true;
    }
    if (m_prepareWidth > 0) {
        task = Task{};
        task.prepare = true;
        task.width = m_prepareWidth;
        task.height = m_prepareHeight;
        m_prepareWidth = 0;
        return true;
    }
    return false;
}

void ComparisonWorker::work() {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_making = false;
            if (!m_stop && !nextTask(task)) {
                if (!m_waitingForShow) {
                    // Nothing to do: give the pass's buffer back until there is.
                    lock.unlock();
                    // Done outside the lock, as m_passSheet belongs to the thread alone; while
                    // waiting for a show, the buffer is kept for the pass that resumes.
                    m_passSheet = compare::ComposedSheet();
                    lock.lock();
                }
                // The predicate calls nextTask, which fills `task` when it returns true, so a
                // wake-up with work goes straight on to perform.
                m_wake.wait(lock, [&] { return m_stop || nextTask(task); });
            }
            if (m_stop)
                return;
        }
        perform(task);
    }
}

void ComparisonWorker::prepareMemory(int width, int height) {
    // A buffer it had to allocate is written once, so that its pages are
    // there, not just promised; one it kept is there already.
    auto ready = [](auto& sheet, int w, int h) {
        const void* before = sheet.data();
        sheet.reshape(w, h);
        // A changed data pointer means reshape allocated; each byte is then set to 255.
        if (sheet.data() != before)
            std::memset(sheet.data(), 255, sheet.byteCount());
    };
    std::unique_ptr<view::Pyramid> levels = takeSpare();
    if (!levels)
        levels = std::make_unique<view::Pyramid>();
    const std::vector<view::LevelSize> sizes = view::pyramidLevelSizes(width, height);
    levels->resize(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        ready((*levels)[i], sizes[i].width, sizes[i].height);
    // The prepared pyramid goes back among the spares for the next composition to take.
    keepSpare(*m_spares, std::move(levels));
    ready(m_scratch.oldPage, width, height);
    ready(m_scratch.newPage, width, height);
}

void ComparisonWorker::perform(const Task& task) {
    if (task.prepare) {
        try {
            prepareMemory(task.width, task.height);
        } catch (const std::exception&) {
            // Composing will ask for the memory again, and report it missing.
        }
        return;
    }
    if (task.ofPass && m_reports.composing)
        m_reports.composing(task.number, task.index);
    auto stillWanted = [&] {
        const std::lock_guard<std::mutex> lock(m_lock);
        // A pass task is wanted while its pass is the latest; an ask task while no ask of another
        // run has replaced it.
        return task.ofPass ? m_pass.number == task.number : m_asked.number == task.number;
    };
    // The pass finds the sheets' change regions when asked to; a sheet made
    // ready for an ask needs none.
    std::vector<compare::ChangeRegion> regions;
    std::vector<compare::ChangeRegion>* found = task.findRegions ? &regions : nullptr;
    compare::UnlistedRegions unlisted;
    std::optional<compare::SheetAlignment> alignment;
    auto reportComposed = [&](const compare::ComposedSheet& sheet) {
        // Called only for pass sheets and once per task, since it moves the regions away.
        if (task.ofPass && m_reports.composed)
            m_reports.composed(task.number, task.index, sheet.width(), sheet.height(),
                               std::move(regions), unlisted, alignment);
    };
    try {
        if (m_reports.beforeComposing)
            m_reports.beforeComposing(task.number, task.index);
        if (!stillWanted())
            return;
        if (task.makeReady) {
            std::unique_ptr<view::Pyramid> levels = takeSpare();
            compare::ComposedSheet sheet;
            if (!levels)
                levels = std::make_unique<view::Pyramid>();
            else if (!levels->empty())
                sheet = std::move(levels->front());
            task.run->compose(task.index, sheet, m_scratch, found, &alignment, &unlisted);
            reportComposed(sheet);
            // The pyramid is half the work of showing a sheet; a run
            // replaced meanwhile needs none, and the next one the buffers.
            if (!stillWanted()) {
                // The sheet goes back as level 0 of the pyramid it came from, or as its only level
                // when the pyramid was new; no ready or finished report is made for the replaced
                // run.
                if (levels->empty())
                    levels->push_back(std::move(sheet));
                else
                    levels->front() = std::move(sheet);
                keepSpare(*m_spares, std::move(levels));
                return;
            }
            view::makePyramid(std::move(sheet), *levels);
            ReadySheet ready = share(std::move(levels));
            // The wait is set before the ready report, so a resume() made in answer to that report
            // cannot come first and be undone; it is set only while this pass is still the latest.
            if (task.ofPass && task.index == 0) {
                const std::lock_guard<std::mutex> lock(m_lock);
                m_waitingForShow = m_pass.number == task.number;
            }
            m_reports.ready(task.number, task.index, std::move(ready));
        } else {
            std::unique_ptr<view::Pyramid> spare = takeSpare();
            // An unready pass sheet goes into a spare's level 0 when there is one, else into the
            // thread's own buffer; the spare is kept again afterwards.
            compare::ComposedSheet& into = spare && !spare->empty() ? spare->front() : m_passSheet;
            task.run->compose(task.index, into, m_scratch, found, &alignment, &unlisted);
            reportComposed(into);
            if (spare)
                keepSpare(*m_spares, std::move(spare));
        }
        if (task.lastOfPass && m_reports.finished)
            m_reports.finished(task.number);
    } catch (const std::exception& e) {
        // A failure, one thrown by a report included, ends the pass unless a newer pass has taken
        // its place.
        if (task.ofPass) {
            const std::lock_guard<std::mutex> lock(m_lock);
            if (m_pass.number == task.number)
                m_pass.active = false;
        }
        if (m_reports.failed)
            m_reports.failed(task.number, task.index, task.ofPass, e.what());
    }
}

} // namespace tessaline::ui
