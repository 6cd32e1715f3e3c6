/*
 * Reads one drawing's pages on a background thread into two buffers used in turn, and hands them
 * to the caller under one mutex and one condition variable. The constructor starts the thread.
 * read() calls the open function, publishes the outcome, the page count and the resolution, then
 * decodes page after page, each into buffer index % 2. It waits before a page until the caller has
 * released the page two places before it. The caller asks openFailure or announcedPages first,
 * then calls page(i), rowMap(i) and release(i) in order, and endsAfter at the end. FilePages
 * passes a DrawingPages through, and PdfPages feeds each file Ghostscript writes into a single
 * DrawingPages.
 */
#include "app/drawing_stream.h"

#include "common/error.h"
#include "pdf/ghostscript.h"

#include <optional>
#include <utility>

namespace tessaline::app {

namespace {

class FilePages : public PageReader {
public:
    explicit FilePages(compare::DrawingPages pages) : m_pages(std::move(pages)) {}
    int pageCount() override { return m_pages.pageCount(); }
    std::optional<double> resolution() const override { return m_pages.resolution(); }
    bool next(compare::GraySheet& sheet, compare::RowMap* map) override {
        return m_pages.next(sheet, map);
    }

private:
    compare::DrawingPages m_pages;
};

class PdfPages : public PageReader {
public:
    // Asking hasNext here waits for the first page, so a run that fails early throws from the
    // opening, which the stream reports as openFailure.
    PdfPages(const std::string& ghostscript, const std::string& path, const std::string& resolution)
        : m_run(ghostscript, path, resolution) {
        // A run that fails before its first page fails the opening, as a
        // run read whole does.
        m_run.hasNext();
    }
    int pageCount() override { return m_run.pageCount(); }
    std::optional<double> resolution() const override { return std::nullopt; }
    bool next(compare::GraySheet& sheet, compare::RowMap* map) override {
        bool decoded = false;
        // The callback runs once for each file Ghostscript finishes. `decoded` stays false when
        // the file gives no page.
        const bool more = m_run.next([&](const std::string& file) {
            // One DrawingPages for all the files, so that the pages count
            // against the budget as one file's would.
            if (m_pages)
                m_pages->continueWith(compare::readDrawingFile(file), file);
            else
                m_pages.emplace(compare::readDrawingFile(file), file);
            decoded = m_pages->next(sheet, map);
        });
        // At the end of the run it is closed before returning false.
        if (!more) {
            m_run.close();
            return false;
        }
        // A file of no page is a run gone wrong.
        if (!decoded)
            throw Error("Ghostscript Execution Failed. No page came out of page " +
                        std::to_string(m_pages->pagesRead() + 1));
        return true;
    }

private:
    pdf::GhostscriptPages m_run;
    std::optional<compare::DrawingPages> m_pages;
};

} // namespace

std::unique_ptr<PageReader> openPdfPages(const std::string& ghostscript, const std::string& path,
                                         const std::string& resolution) {
    return std::make_unique<PdfPages>(ghostscript, path, resolution);
}

// The DrawingPages is opened on the reader thread, inside the PageReader function, not in this
// constructor.
DrawingStream::DrawingStream(std::function<compare::DrawingPages()> open)
    : DrawingStream(std::function<std::unique_ptr<PageReader>()>(
          [open = std::move(open)]() -> std::unique_ptr<PageReader> {
              return std::make_unique<FilePages>(open());
          })) {}

// The thread starts last, after the members it uses through `this` are built.
DrawingStream::DrawingStream(std::function<std::unique_ptr<PageReader>()> open)
    : m_thread([this, open = std::move(open)](const std::stop_token& stop) { read(open, stop); }) {}

// The thread is the last member, so it is joined before anything it uses goes.
DrawingStream::~DrawingStream() = default;

void DrawingStream::read(const std::function<std::unique_ptr<PageReader>()>& open,
                         const std::stop_token& stop) {
    // Made, used and destroyed on this thread alone.
    std::unique_ptr<PageReader> pages;
    try {
        // m_opened is set together with the failure, so every waiter wakes and sees it.
        pages = open();
    } catch (...) {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_openFailure = std::current_exception();
        m_opened = true;
        m_changed.notify_all();
        return;
    }
    int announced = 0;
    std::exception_ptr failure;
    const std::optional<double> dpi = pages->resolution();
    try {
        // pageCount can throw: for a PDF it asks Ghostscript. Such a failure is published as
        // m_failure for page 0, and page(0) rethrows it.
        announced = pages->pageCount();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_opened = true;
        m_announced = announced;
        m_resolution = dpi;
        m_failure = failure;
        m_changed.notify_all();
        if (failure)
            return;
    }
    for (int index = 0;; ++index) {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // Page index waits for index < m_released + 2, so page 2 starts only once page 0 is
            // released and its buffer is free. A stop returns false while the caller still holds
            // the buffer, and the thread ends without touching it.
            if (!m_changed.wait(hold, stop, [&] { return index < m_released + 2; }))
                return;
        }
        bool more = false;
        try {
            // Decoding runs without the lock, so the caller can work on the other buffer
            // meanwhile.
            more = pages->next(m_buffers[index % 2], &m_maps[index % 2]);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> hold(m_lock);
        if (failure)
            m_failure = failure;
        else if (!more)
            m_ended = true;
        else
            ++m_ready;
        m_changed.notify_all();
        if (failure || !more)
            return;
    }
}

std::exception_ptr DrawingStream::openFailure() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [&] { return m_opened; });
    return m_openFailure;
}

int DrawingStream::announcedPages() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [&] { return m_opened; });
    return m_announced;
}

std::optional<double> DrawingStream::resolution() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [&] { return m_opened; });
    return m_resolution;
}

const compare::GraySheet* DrawingStream::page(int index) {
    std::unique_lock<std::mutex> hold(m_lock);
    // A page already finished is given even when a later page failed or the drawing ended.
    m_changed.wait(hold, [&] { return m_ready > index || m_ended || m_failure || m_openFailure; });
    if (m_ready > index)
        return &m_buffers[index % 2];
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_openFailure)
        std::rethrow_exception(m_openFailure);
    // The drawing ended before page index, so there is nothing to give.
    return nullptr;
}

// There is no lock here: the reader will not write this buffer until release(index) lets it.
const compare::RowMap& DrawingStream::rowMap(int index) const {
    // The reader is done with this page and leaves its buffers alone until
    // the page is released.
    return m_maps[index % 2];
}

void DrawingStream::release(int index) {
    const std::lock_guard<std::mutex> hold(m_lock);
    // The count is set, not incremented: releasing page i frees buffer i % 2 for page i + 2.
    m_released = index + 1;
    m_changed.notify_all();
}

bool DrawingStream::endsAfter(int pages) {
    std::unique_lock<std::mutex> hold(m_lock);
    // With 3 pages, an end after exactly 3 pages gives true; a fourth page that is ready, or a
    // failure, gives false.
    m_changed.wait(hold, [&] { return m_ready > pages || m_ended || m_failure || m_openFailure; });
    return m_ended && !m_failure && !m_openFailure && m_ready == pages;
}

} // namespace tessaline::app
