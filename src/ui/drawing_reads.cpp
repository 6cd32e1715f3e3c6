/*
 * Reads drawings on threads of their own, grouped in jobs: one job is current and later ones wait.
 * A job whose sides a newer request names again is dropped, or stopped if it is current. Each file
 * or drawing set gets one std::jthread, keyed by a number that grows across jobs; its reports and
 * its end come back through post and act only while that key belongs to the current job. When
 * every reading of the current job has ended, finish hands the results to the application, which
 * compares the drawings, and the next waiting job starts. tell turns changes of reading() and
 * busy() into the readingChanged and idle signals.
 */
#include "ui/drawing_reads.h"

#include "app/application.h"
#include "app/status_texts.h"
#include "compare/drawing_sheet.h"
#include "ui/guarded.h"

#include <QMetaObject>
#include <algorithm>
#include <cstddef>
#include <memory>

namespace tessaline::ui {

DrawingReads::DrawingReads(app::Application& application, QObject* parent)
    : QObject(parent), m_app(application) {}

DrawingReads::~DrawingReads() {
    // All asked at once, so that they stop side by side; the map's clearing
    // then joins them.
    for (auto& [key, thread] : m_threads)
        thread.request_stop();
    m_threads.clear();
}

bool DrawingReads::supersedes(const std::vector<app::ReadRequest>& newer, const Job& job) {
    // A job is replaced when a newer request with a path names every side it reads; a request
    // without a path replaces nothing, and a job with no requests is always replaced. Example: a
    // job reading both sides survives a newer request naming only the old side.
    const auto named = [&newer](bool oldSide) {
        return std::any_of(newer.begin(), newer.end(), [oldSide](const app::ReadRequest& read) {
            return read.oldSide == oldSide && read.path.has_value();
        });
    };
    return std::all_of(job.requests.begin(), job.requests.end(),
                       [&named](const app::ReadRequest& read) { return named(read.oldSide); });
}

void DrawingReads::start(const std::vector<app::ReadRequest>& reads) {
    // Taken before anything changes, so that tell can signal the difference.
    const bool wasReading = reading();
    const bool wasBusy = busy();
    std::erase_if(m_waiting, [&reads](const Job& job) { return supersedes(reads, job); });
    // Its threads are asked to stop; their ends still arrive and are joined, but find no current
    // job to land in.
    if (m_current && supersedes(reads, *m_current)) {
        stopCurrent();
        m_current.reset();
    }
    Job job;
    job.number = ++m_lastJob;
    job.requests = reads;
    m_waiting.push_back(std::move(job));
    startNext();
    tell(wasReading, wasBusy);
}

void DrawingReads::cancel() {
    if (!m_current)
        return;
    const bool wasBusy = busy();
    // Read before the job is dropped, since shownFile looks in m_current; waiting jobs are dropped
    // too.
    const std::string path = shownFile();
    stopCurrent();
    m_current.reset();
    m_waiting.clear();
    m_app.showStatus(app::cancelledText(path));
    tell(true, wasBusy);
}

void DrawingReads::startNext() {
    // A loop, since advance finishes a job with nothing to read at once, leaving room for the next
    // waiting one.
    while (!m_current && !m_waiting.empty()) {
        m_current = std::move(m_waiting.front());
        m_waiting.pop_front();
        advance();
    }
}

void DrawingReads::advance() {
    Job& job = *m_current;
    if (!job.launched) {
        job.launched = true;
        job.done.resize(job.requests.size());
        // A request for which the application gives no path gets no reading and leaves its place
        // in done empty.
        for (std::size_t request = 0; request < job.requests.size(); ++request)
            // Taken now, not when the job was started: Reload after an open
            // reads the file just opened.
            if (const std::optional<std::string> path = m_app.pathToRead(job.requests[request]))
                launch(request, *path);
    }
    // Called again by keep after each reading ends; the job finishes when none is left.
    if (job.readings.empty())
        finish();
}

void DrawingReads::launch(std::size_t request, const std::string& path) {
    Job& job = *m_current;
    const std::uint64_t key = ++m_lastReading;
    job.readings[key] = Reading{request, path, {}, 0};
    // The status bar follows the first reading launched until another one starts.
    if (job.shown == 0)
        job.shown = key;
    // What the settings say now, for every file of a set too: the thread
    // never reads the settings.
    const app::DrawingSource source = m_app.drawingSource(path);
    const auto reportsOf = [this, key, hook = m_readerHook](const std::string& file) {
        app::ReadReports reports;
        reports.started = [this, key, file] {
            post([this, key, file] { onStarted(key, file); });
        };
        // The hook is called on the reading thread itself, not posted.
        reports.pageRead = [this, key, hook](int pages) {
            post([this, key, pages] { onPageRead(key, pages); });
            if (hook)
                hook(pages);
        };
        return reports;
    };
    // Whether a file is read as a set is decided at launch, from the application's setting at that
    // moment.
    if (m_app.matchSheets()) {
        m_threads.emplace(key,
                          std::jthread([this, key, source, reportsOf](const std::stop_token& stop) {
                              const auto sourceOf = [&source](const std::string& file) {
                                  app::DrawingSource own = source;
                                  // Each file of the set keeps the settings taken for the set's
                                  // path, with its own path and PDF flag.
                                  own.path = file;
                                  own.pdf = app::Application::namesPdf(file);
                                  return own;
                              };
                              auto read = std::make_shared<app::SetRead>(
                                  app::readDrawingSet(source.path, sourceOf, reportsOf, stop));
                              post([this, key, read] { onSetEnded(key, std::move(*read)); });
                          }));
        return;
    }
    m_threads.emplace(
        key, std::jthread([this, key, source, reportsOf](const std::stop_token& stop) {
            // Each page held compact as soon as it is read (as a
            // set's are): forty dense A0 pages take some 20 MB
            // instead of 175 MB packed, for a few milliseconds
            // whenever a sheet is composed.
            const compare::PageKeeper compact = [](compare::DrawingSheet&& page, std::size_t) {
                return page.compacted();
            };
            auto read = std::make_shared<app::DrawingRead>(
                app::readDrawing(source, reportsOf(source.path), stop, compact));
            post([this, key, read] { onEnded(key, std::move(*read)); });
        }));
}

void DrawingReads::finish() {
    // Moved out first, so the job is no longer current while the application adopts its reads.
    Job job = std::move(*m_current);
    m_current.reset();
    guarded(m_app, [&] {
        // Adopted in request order, skipping requests that were not read; the drawings are
        // compared even when none was.
        for (std::optional<Done>& done : job.done) {
            if (!done)
                continue;
            if (done->set)
                m_app.adoptSetRead(done->oldSide, done->path, std::move(*done->set));
            else
                m_app.adoptRead(done->oldSide, done->path, std::move(done->read));
        }
        m_app.compareDrawings();
    });
}

void DrawingReads::stopCurrent() {
    // Only a stop is asked; the threads stay in m_threads until their ends are posted and
    // joinEnded joins them.
    for (const auto& [key, reading] : m_current->readings)
        if (const auto thread = m_threads.find(key); thread != m_threads.end())
            thread->second.request_stop();
}

std::string DrawingReads::shownFile() const {
    const auto shown = m_current->readings.find(m_current->shown);
    if (shown == m_current->readings.end())
        return {};
    // The file named by the started report, or the requested path before that report comes.
    return shown->second.file.empty() ? shown->second.path : shown->second.file;
}

void DrawingReads::tell(bool wasReading, bool wasBusy) {
    if (reading() != wasReading)
        emit readingChanged(reading());
    // idle is emitted only on the change from busy to not busy.
    if (wasBusy && !busy())
        emit idle();
}

DrawingReads::Reading* DrawingReads::currentReading(std::uint64_t reading) {
    if (!m_current)
        return nullptr;
    const auto read = m_current->readings.find(reading);
    // Null also for a reading of a dropped or cancelled job, since no current job holds its key.
    return read == m_current->readings.end() ? nullptr : &read->second;
}

void DrawingReads::onStarted(std::uint64_t reading, const std::string& file) {
    Reading* read = currentReading(reading);
    if (!read)
        return;
    read->file = file;
    read->pages = 0;
    // The status bar follows the reading that started last.
    m_current->shown = reading;
    m_app.showStatus(app::loadingText(file));
}

void DrawingReads::onPageRead(std::uint64_t reading, int pages) {
    Reading* read = currentReading(reading);
    if (!read)
        return;
    read->pages = pages;
    if (m_current->shown == reading)
        m_app.showStatus(app::loadingText(read->file, pages));
}

void DrawingReads::joinEnded(std::uint64_t reading) {
    // The thread posted its end as its last act: joining it is waiting for
    // it to return.
    if (const auto thread = m_threads.find(reading); thread != m_threads.end()) {
        thread->second.join();
        m_threads.erase(thread);
    }
}

void DrawingReads::keep(std::uint64_t reading, Done done) {
    Job& job = *m_current;
    const auto ended = job.readings.find(reading);
    // Callers have found the reading in the current job; it is copied before erasing because its
    // request and path are still needed.
    const Reading read = ended->second;
    job.readings.erase(ended);
    // The side and path come from the request and the reading, whatever the caller passed in.
    done.oldSide = job.requests[read.request].oldSide;
    done.path = read.path;
    job.done[read.request] = std::move(done);
    // The status bar goes on with a read still under way.
    if (job.shown == reading && !job.readings.empty()) {
        // Another reading still under way takes over the status; one that has not started yet
        // changes nothing until its own start report.
        const auto& [key, next] = *job.readings.begin();
        job.shown = key;
        if (!next.file.empty())
            m_app.showStatus(next.pages > 0 ? app::loadingText(next.file, next.pages)
                                            : app::loadingText(next.file));
    }
    // advance may finish the job, after which startNext starts the next waiting one.
    advance();
    startNext();
}

void DrawingReads::onEnded(std::uint64_t reading, app::DrawingRead read) {
    const bool wasReading = this->reading();
    const bool wasBusy = busy();
    // Joined whatever becomes of the read, so the thread of a dropped job is not left behind.
    joinEnded(reading);
    // A dropped or cancelled job's read is dropped unseen.
    if (currentReading(reading) && !read.stopped)
        keep(reading, {true, {}, std::move(read), std::nullopt});
    tell(wasReading, wasBusy);
}

void DrawingReads::onSetEnded(std::uint64_t reading, app::SetRead read) {
    const bool wasReading = this->reading();
    const bool wasBusy = busy();
    joinEnded(reading);
    if (currentReading(reading) && !read.stopped)
        keep(reading, {true, {}, {}, std::move(read)});
    tell(wasReading, wasBusy);
}

} // namespace tessaline::ui
