#include "app/drawing_read.h"

#include "common/error.h"
#include "common/file_util.h"
#include "compare/bilevel_tiff.h"
#include "compare/drawing_reader.h"
#include "compare/sheet.h"
#include "pdf/ghostscript.h"
#include "pdf/ghostscript_job.h"
#include "pdf/text_layer.h"

#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <utility>

namespace tessaline::app {

namespace {

// Each page is read (packed, never held as gray) and kept as soon as
// Ghostscript has finished it, while Ghostscript goes on with the next, so
// that reading and keeping the pages costs little beyond Ghostscript's own
// time; each is told to `pageRead` once kept. A PDF still gives all its
// pages or none: a run that fails after some pages came out is not to be
// trusted.
void readPdfPages(const DrawingSource& source, const std::stop_token& stop,
                  const compare::PageKeeper& keep, const std::function<void(int pages)>& pageRead,
                  std::vector<compare::DrawingSheet>& sheets) {
    try {
        pdf::GhostscriptPages pages(source.ghostscript, source.path, source.resolution,
                                    pdf::ghostscriptTimeLimitSeconds, stop);
        // Each file holds one page; `keep` counts them across the files.
        const compare::PageKeeper keepInOrder =
            keep ? compare::PageKeeper([&](compare::DrawingSheet&& page, std::size_t index) {
                return keep(std::move(page), sheets.size() + index);
            })
                 : compare::PageKeeper();
        // The pages in earlier files count against the drawing's share of
        // the memory budget as they would within one file: what was kept of
        // them, else their gray size.
        compare::PagesBefore before;
        while (pages.next([&](const std::string& file) {
            for (compare::DrawingSheet& page :
                 pdf::readGhostscriptPages(file, keepInOrder, before)) {
                ++before.count;
                before.bytes +=
                    keep ? page.byteCount() : compare::sheetBytes(page.width(), page.height(), 1);
                sheets.push_back(std::move(page));
                if (pageRead)
                    pageRead(static_cast<int>(sheets.size()));
            }
        })) {
        }
        pages.close();
    } catch (...) {
        sheets.clear();
        throw;
    }
}

} // namespace

DrawingRead readDrawing(const DrawingSource& source, const ReadReports& reports,
                        const std::stop_token& stop, const compare::PageKeeper& keep) {
    DrawingRead read;
    read.source = source;
    read.found = isRegularFile(source.path);
    if (!read.found)
        return read;
    // Before a byte is read, so that a change made while it is read shows.
    read.stamp = fileStamp(source.path);
    if (reports.started)
        reports.started();
    try {
        if (source.pdf) {
            read.dpi = source.pdfDpi;
            if (source.text) {
                // Its pages come packed, never held as gray, with the text
                // layer from the same run.
                pdf::PdfWithText both =
                    pdf::drawingAndTextFromPdf(source.ghostscript, source.path, source.resolution,
                                               pdf::ghostscriptTimeLimitSeconds, stop, keep);
                read.sheets = std::move(both.pages);
                read.textLayer = std::move(both.textLayer);
            } else {
                readPdfPages(source, stop, keep, reports.pageRead, read.sheets);
            }
        } else {
            try {
                compare::DrawingPages pages = compare::DrawingPages::open(source.path);
                read.dpi = pages.resolution();
                // Each page is packed before the next is decoded, so a
                // drawing holds one page at its gray size at most.
                compare::GraySheet page;
                while (!stop.stop_requested() && pages.next(page)) {
                    compare::DrawingSheet sheet(std::move(page));
                    read.sheets.push_back(keep ? keep(std::move(sheet), read.sheets.size())
                                               : std::move(sheet));
                    page = compare::GraySheet();
                    if (reports.pageRead)
                        reports.pageRead(static_cast<int>(read.sheets.size()));
                }
            } catch (const std::bad_alloc&) {
                // As compare::readRasterDrawing says it.
                throw Error("Out of memory while reading " + source.path);
            }
        }
    } catch (...) {
        // The pages read before the failure stay.
        read.failure = std::current_exception();
    }
    read.stopped = stop.stop_requested();
    return read;
}

} // namespace tessaline::app
