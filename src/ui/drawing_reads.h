#pragma once

#include "app/drawing_read.h"
#include "app/set_read.h"

#include "ui/report_queue.h"

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaline::app {
class Application;
}

namespace tessaline::ui {

// The window's reads of drawings, off the GUI thread, so that the window keeps
// answering while Ghostscript or a large file takes its time.
//
// Each start() is one job: its reads, done side by side on a thread each (so
// that the old and the new drawing take the time of the longer read, not of
// both), then, once the last has ended, handed to the application in the
// order they were asked for (Application::adoptRead) and compared once, here
// on the GUI thread. Jobs are done in the order they were started, except
// that a job is dropped, unseen,
// when a newer one reads every side it reads from files the newer one names:
// opening one drawing after another on the same side reads the last one
// alone, while opening the old and then the new drawing reads both.
//
// With Match sheets on, each read is of a set (app::readDrawingSet): a
// drawing file or a folder of them, read file after file on the same thread.
//
// While a read goes on, the status bar says "Loading Image File: %s" with the
// file whose read began last, then " (sheet k)" follows as its pages arrive;
// when it ends first, the file still being read is named. cancel() stops the
// reads under way, killing their Ghostscript runs, and drops the jobs that
// wait: nothing of them is adopted, so the drawings and the comparison on
// show stay.
class DrawingReads : public QObject {
    Q_OBJECT
public:
    explicit DrawingReads(app::Application& application, QObject* parent = nullptr);
    // Stops every read and waits for its thread; a Ghostscript run is killed.
    ~DrawingReads() override;

    // Starts a job of `reads`, or queues it behind the one under way.
    void start(const std::vector<app::ReadRequest>& reads);
    // Stops the job under way and drops those that wait; the status bar says
    // "Reading cancelled: %s" with the file that was being read. Nothing when
    // no job is under way.
    void cancel();

    // Whether a job is under way or waits.
    bool reading() const { return m_current.has_value(); }
    // Whether anything is still going on: a job, or a thread that is still
    // stopping after its job was cancelled or dropped.
    bool busy() const { return reading() || !m_threads.empty(); }

    // Runs on a reading thread after each page it reads (counted from 1);
    // tests hold the reader there. Set before the first job starts.
    using ReaderHook = std::function<void(int pages)>;
    void setReaderHook(ReaderHook hook) { m_readerHook = std::move(hook); }

signals:
    // A job began while none was under way (true), or the last one ended,
    // was cancelled or dropped (false).
    void readingChanged(bool reading);
    // Nothing is going on any more (busy() is false).
    void idle();

private:
    struct Done {
        bool oldSide = true;
        std::string path;
        app::DrawingRead read;
        // A set's read, in place of `read`.
        std::optional<app::SetRead> set;
    };
    // A read under way: the request it reads, its file (or set), and the
    // file being read now with the pages read of it.
    struct Reading {
        std::size_t request = 0;
        std::string path;
        std::string file;
        int pages = 0;
    };
    struct Job {
        std::uint64_t number = 0;
        std::vector<app::ReadRequest> requests;
        // Whether its reads were started.
        bool launched = false;
        // The reads under way, by their thread's key, and the one the status
        // bar names.
        std::map<std::uint64_t, Reading> readings;
        std::uint64_t shown = 0;
        // The reads ended, by request; nothing for a side with nothing to read.
        std::vector<std::optional<Done>> done;
    };

    // Drops `job` if `newer` reads every side it reads from named files.
    static bool supersedes(const std::vector<app::ReadRequest>& newer, const Job& job);
    // Begins the next job while none is under way.
    void startNext();
    // Starts the current job's reads, or, when none is left to read, adopts
    // them all and compares.
    void advance();
    void launch(std::size_t request, const std::string& path);
    void finish();
    // Stops the threads of the current job's reads; each is joined once it
    // ends.
    void stopCurrent();
    // The file the status bar names for the current job's reads.
    std::string shownFile() const;
    // Emits what changed since reading() was `wasReading` and busy() `wasBusy`.
    void tell(bool wasReading, bool wasBusy);

    // Reports arrive from the reading threads; each is handled on this one,
    // in the order they were made.
    void post(std::function<void()> report) { m_reports.post(std::move(report)); }
    void onStarted(std::uint64_t reading, const std::string& file);
    void onPageRead(std::uint64_t reading, int pages);
    void onEnded(std::uint64_t reading, app::DrawingRead read);
    void onSetEnded(std::uint64_t reading, app::SetRead read);
    // The end of the current job's read `reading`: `done` is kept and, after
    // the job's last read, the job ends.
    void keep(std::uint64_t reading, Done done);
    // The current job's read `reading` while it is under way, else null.
    Reading* currentReading(std::uint64_t reading);
    // Joins the thread of `reading` once it has posted its end.
    void joinEnded(std::uint64_t reading);

    app::Application& m_app;
    ReaderHook m_readerHook;
    std::uint64_t m_lastJob = 0;
    std::uint64_t m_lastReading = 0;
    std::optional<Job> m_current;
    std::deque<Job> m_waiting;

    ReportQueue m_reports{*this, m_app};

    // Every reading thread, until it has ended, by its read's key. Last: its
    // threads are stopped and joined before anything they report to goes.
    std::map<std::uint64_t, std::jthread> m_threads;
};

} // namespace tessaline::ui
