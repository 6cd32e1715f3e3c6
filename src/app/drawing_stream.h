#pragma once

#include "compare/drawing_reader.h"
#include "compare/sheet.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessaline::app {

// Where a DrawingStream's pages come from, as compare::DrawingPages gives
// them (which see): a drawing file, or a PDF's pages as Ghostscript writes
// them.
class PageReader {
public:
    virtual ~PageReader() = default;
    virtual int pageCount() = 0;
    virtual std::optional<double> resolution() const = 0;
    virtual bool next(compare::GraySheet& sheet, compare::RowMap* map) = 0;
};

// The pages of the PDF at `path` as Ghostscript finishes them
// (pdf::GhostscriptPages), each decoded as soon as it is there. Throws, as
// Ghostscript's run does, when the run fails before its first page; the
// count is asked of Ghostscript when pageCount() is first called. The
// resolution is none: a PDF's is the setting's.
std::unique_ptr<PageReader> openPdfPages(const std::string& ghostscript, const std::string& path,
                                         const std::string& resolution);

// One drawing of a streamed batch run, opened and then read page after page
// on a thread of its own while the pages before are composed and written.
// The pages go into two buffers taken in turn, so the reader is at most two
// pages ahead of the caller, and after the first two pages (the largest, if
// sizes differ) no fresh memory is touched. 1-bit pages are stored with each
// run of equal rows once (see compare::RowMap), which leaves most of a
// drawing's buffer untouched. Reading goes on past the pages
// the drawing announces, so that its true end is seen.
class DrawingStream {
public:
    // Starts the thread, which calls `open` first (opening the file, or
    // starting Ghostscript) and decodes page after page from what it returns.
    explicit DrawingStream(std::function<compare::DrawingPages()> open);
    // The same with pages from any reader.
    explicit DrawingStream(std::function<std::unique_ptr<PageReader>()> open);
    // Stops the reader after the page it is on and waits for it; a
    // Ghostscript run still at its first page is waited for, a later one
    // killed.
    ~DrawingStream();
    DrawingStream(const DrawingStream&) = delete;
    DrawingStream& operator=(const DrawingStream&) = delete;

    // Waits until the drawing is open. Returns what opening threw, or null.
    std::exception_ptr openFailure();
    // The pages the drawing announces; only after a successful open.
    int announcedPages();
    // The resolution the drawing file states (DrawingPages::resolution);
    // only after a successful open.
    std::optional<double> resolution();

    // Waits for page `index` (from 0, in order, each at most once after the
    // one before was released). Null when the drawing ended before it;
    // rethrows what reading it threw. Valid until release(index).
    const compare::GraySheet* page(int index);
    // Where the rows of page `index` are stored (see DrawingPages::next):
    // a page is read through its map when that is not empty. Only once
    // page(index) gave the page, until release(index).
    const compare::RowMap& rowMap(int index) const;
    // Gives the buffer of page `index` back for the reader to fill again.
    void release(int index);

    // Waits until the reader knows whether a page follows `pages` pages, all
    // of which were released. True when none does and none failed.
    bool endsAfter(int pages);

private:
    void read(const std::function<std::unique_ptr<PageReader>()>& open,
              const std::stop_token& stop);

    std::mutex m_lock;
    std::condition_variable_any m_changed;
    bool m_opened = false;
    std::exception_ptr m_openFailure;
    int m_announced = 0;
    std::optional<double> m_resolution;
    // Pages the reader finished, and the pages the caller released.
    int m_ready = 0;
    int m_released = 0;
    // The reader stopped: after the last page (m_ended), or on a failure
    // (m_failure, for page m_ready).
    bool m_ended = false;
    std::exception_ptr m_failure;
    compare::GraySheet m_buffers[2];
    compare::RowMap m_maps[2];
    std::jthread m_thread;
};

} // namespace tessaline::app
