#include "ui/drawing_reads.h"

#include "app/application.h"
#include "app/status_texts.h"
#include "ui/guarded.h"

#include <QMetaObject>
#include <algorithm>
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
    const auto named = [&newer](bool oldSide) {
        return std::any_of(newer.begin(), newer.end(), [oldSide](const app::ReadRequest& read) {
            return read.oldSide == oldSide && read.path.has_value();
        });
    };
    return std::all_of(job.requests.begin(), job.requests.end(),
                       [&named](const app::ReadRequest& read) { return named(read.oldSide); });
}

void DrawingReads::start(const std::vector<app::ReadRequest>& reads) {
    const bool wasReading = reading();
    const bool wasBusy = busy();
    std::erase_if(m_waiting, [&reads](const Job& job) { return supersedes(reads, job); });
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
    const std::string path = m_current->path;
    stopCurrent();
    m_current.reset();
    m_waiting.clear();
    m_app.showStatus(app::cancelledText(path));
    tell(true, wasBusy);
}

void DrawingReads::startNext() {
    while (!m_current && !m_waiting.empty()) {
        m_current = std::move(m_waiting.front());
        m_waiting.pop_front();
        advance();
    }
}

void DrawingReads::advance() {
    Job& job = *m_current;
    while (job.next < job.requests.size()) {
        // Taken now, not when the job was started: Reload after an open reads
        // the file just opened.
        if (const std::optional<std::string> path = m_app.pathToRead(job.requests[job.next])) {
            launch(*path);
            return;
        }
        ++job.next;
    }
    finish();
}

void DrawingReads::launch(const std::string& path) {
    Job& job = *m_current;
    const std::uint64_t key = ++m_lastReading;
    job.reading = key;
    job.path = path;
    m_threads.emplace(key, std::jthread([this, key, source = m_app.drawingSource(path),
                                         hook = m_readerHook](const std::stop_token& stop) {
                          app::ReadReports reports;
                          reports.started = [this, key] {
                              post([this, key] { onStarted(key); });
                          };
                          reports.pageRead = [this, key, &hook](int pages) {
                              post([this, key, pages] { onPageRead(key, pages); });
                              if (hook)
                                  hook(pages);
                          };
                          auto read = std::make_shared<app::DrawingRead>(
                              app::readDrawing(source, reports, stop));
                          post([this, key, read] { onEnded(key, std::move(*read)); });
                      }));
}

void DrawingReads::finish() {
    Job job = std::move(*m_current);
    m_current.reset();
    guarded(m_app, [&] {
        for (Done& done : job.done)
            m_app.adoptRead(done.oldSide, done.path, std::move(done.read));
        m_app.compareDrawings();
    });
}

void DrawingReads::stopCurrent() {
    const auto thread = m_threads.find(m_current->reading);
    if (thread != m_threads.end())
        thread->second.request_stop();
}

void DrawingReads::tell(bool wasReading, bool wasBusy) {
    if (reading() != wasReading)
        emit readingChanged(reading());
    if (wasBusy && !busy())
        emit idle();
}

void DrawingReads::onStarted(std::uint64_t reading) {
    if (m_current && m_current->reading == reading)
        m_app.showStatus(app::loadingText(m_current->path));
}

void DrawingReads::onPageRead(std::uint64_t reading, int pages) {
    if (m_current && m_current->reading == reading)
        m_app.showStatus(app::loadingText(m_current->path, pages));
}

void DrawingReads::onEnded(std::uint64_t reading, app::DrawingRead read) {
    const bool wasReading = this->reading();
    const bool wasBusy = busy();
    // The thread posted this as its last act: joining it is waiting for it
    // to return.
    if (const auto thread = m_threads.find(reading); thread != m_threads.end()) {
        thread->second.join();
        m_threads.erase(thread);
    }
    // A dropped or cancelled job's read is dropped unseen.
    if (m_current && m_current->reading == reading && !read.stopped) {
        Job& job = *m_current;
        job.done.push_back({job.requests[job.next].oldSide, job.path, std::move(read)});
        job.reading = 0;
        ++job.next;
        advance();
        startNext();
    }
    tell(wasReading, wasBusy);
}

} // namespace tessaline::ui
