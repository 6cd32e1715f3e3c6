/*
 * Feeds each result sheet into the annotated PDF and the web report, whichever of them the request
 * asks for, while the result file is written or only composed. write wraps the caller's source in
 * a Tap. The Tap keeps the sheet the writer last fetched. When the writer reports that sheet
 * written, the Tap hands it and its change regions to takeSheet and only then passes the notice
 * on. addSheet takes the same path for a sheet the window already holds whole. takeSheet reads a
 * sheet's rows through a SheetRowSource, which either copies from a composed buffer or composes
 * rows on request. Each output is finished by commit, which needs the whole comparison's summary.
 */
#include "app/sheet_outputs.h"

#include "app/annotated_pdf.h"
#include "app/change_texts.h"
#include "app/web_report.h"
#include "common/parallel.h"
#include "compare/overlay.h"

#include <algorithm>
#include <cstring>

namespace tessaline::app {

using compare::ResultSheet;

namespace {

// The rows of a sheet in whichever form it comes. A sheet composed whole is copied from its
// buffer, stride bytes per row. A sheet that has only a composition gets rows y0..y1 made on
// request. The lambdas hold bare pointers, so the buffer or composition must outlive the returned
// source.
SheetRowSource rowsOf(const ResultSheet& sheet) {
    if (const compare::ComposedSheet* composed = sheet.composed)
        return [composed](int y0, int y1, std::uint8_t* rows) {
            std::memcpy(rows, composed->row(y0),
                        composed->stride() * static_cast<std::size_t>(y1 - y0));
        };
    const compare::SheetComposition* composition = sheet.composition;
    return [composition](int y0, int y1, std::uint8_t* rows) {
        composition->composeRows(y0, y1, rows);
    };
}

// Takes the size from the same form rowsOf reads, preferring the composed buffer, so the size
// given always matches the rows given.
int widthOf(const ResultSheet& sheet) {
    return sheet.composed ? sheet.composed->width() : sheet.composition->width();
}

int heightOf(const ResultSheet& sheet) {
    return sheet.composed ? sheet.composed->height() : sheet.composition->height();
}

// Rows composed at a time by one thread when nothing is written.
constexpr int kSliceRows = 64;

// The sheets of `source` composed with no result written: a composition's
// rows are all made (which finds its regions) and dropped.
bool composeOnly(std::size_t count, compare::ResultSource& source) {
    // Sheets are fetched and reported written in index order, sheet(i) before written(i), as a
    // writer calls them. A sheet already composed whole needs no work and is only reported.
    for (std::size_t i = 0; i < count; ++i) {
        const ResultSheet sheet = source.sheet(i);
        if (const compare::SheetComposition* composition = sheet.composition) {
            // Three bytes per pixel, the RGB rows that composeRows fills.
            const std::size_t stride = 3 * static_cast<std::size_t>(composition->width());
            forEachRowSlice(composition->height(), workerThreads(),
                            [&](int /*worker*/, int begin, int end) {
                                // Each worker reuses its own buffer slice after slice. Memory
                                // stays at 64 rows per thread whatever the sheet's height: a width
                                // of 5000 gives 3 × 5000 × 64 = 960000 bytes per worker.
                                std::vector<std::uint8_t> rows(stride * kSliceRows);
                                for (int y = begin; y < end; y += kSliceRows) {
                                    // The last slice of a worker's range may be shorter than
                                    // kSliceRows.
                                    const int y1 = std::min(end, y + kSliceRows);
                                    composition->composeRows(y, y1, rows.data());
                                }
                            });
        }
        source.written(i);
    }
    return source.complete();
}

} // namespace

SheetOutputs::SheetOutputs(const OutputOptions& request, double fallbackDpi)
    : m_request(request), m_fallbackDpi(fallbackDpi) {
    // Only the outputs the request names are made; with neither, takeSheet and commit do nothing.
    if (request.pdf)
        m_pdf = std::make_unique<AnnotatedPdf>(*request.pdf);
    if (request.webReport)
        m_web = std::make_unique<WebReport>(*request.webReport);
}

SheetOutputs::~SheetOutputs() = default;

bool SheetOutputs::wantsPages() const {
    // Only the web report draws thumbnails from the old and new gray pages; the PDF uses the
    // composed rows alone.
    return m_web != nullptr;
}

void SheetOutputs::takeSheet(std::size_t index, const ResultSheet& sheet,
                             const std::vector<compare::ChangeRegion>& changes) {
    // A sheet without its own resolution is placed at the fallback, so with a fallback of 150 it
    // reads as 150 dpi in both outputs.
    const double dpi = sheet.resolution.value_or(m_fallbackDpi);
    const SheetRowSource rows = rowsOf(sheet);
    if (m_pdf)
        m_pdf->addSheet(widthOf(sheet), heightOf(sheet), dpi, rows,
                        sheetTitle(static_cast<int>(index) + 1, sheet.pageName));
    if (m_web)
        m_web->addSheet(index, sheet.oldPage, sheet.oldRows, sheet.newPage, sheet.newRows,
                        widthOf(sheet), heightOf(sheet), rows, changes, dpi);
}

void SheetOutputs::addSheet(std::size_t index, const ResultSheet& sheet,
                            const SheetSummary& summary) {
    takeSheet(index, sheet, summary.changes);
    // The PDF gets the sheet's changes after the sheet itself, in the same order the Tap keeps.
    if (m_pdf)
        m_pdf->addChanges(summary.changes);
}

bool SheetOutputs::write(const std::string& target, std::size_t count,
                         compare::ResultSource& source, const std::vector<SheetSummary>& summaries,
                         compare::Compression compression) {
    // Each sheet goes into the outputs once the result has it and before
    // the source lets it go; its changes once its summary is made.
    struct Tap : compare::ResultSource {
        SheetOutputs& outputs;
        compare::ResultSource& inner;
        const std::vector<SheetSummary>& summaries;
        // The sheet most recently fetched. This relies on written(i) following sheet(i) with no
        // other sheet fetched in between.
        ResultSheet current;
        Tap(SheetOutputs& o, compare::ResultSource& i, const std::vector<SheetSummary>& s)
            : outputs(o), inner(i), summaries(s) {}
        ResultSheet sheet(std::size_t index) override {
            current = inner.sheet(index);
            return current;
        }
        void written(std::size_t index) override {
            // A sheet composed whole was summed up as it was composed; the
            // regions of one composed in pieces are its composition's.
            const std::vector<compare::ChangeRegion> changes =
                current.composition        ? current.composition->regions()
                : index < summaries.size() ? summaries[index].changes
                                           : std::vector<compare::ChangeRegion>();
            // Runs before inner.written, while the source still holds the sheet's buffer or
            // composition that the row source points into.
            outputs.takeSheet(index, current, changes);
            inner.written(index);
            // The PDF's change list always comes from the summary, even when the thumbnails used
            // the composition's regions.
            if (outputs.m_pdf && index < summaries.size())
                outputs.m_pdf->addChanges(summaries[index].changes);
        }
        bool complete() override { return inner.complete(); }
    } tap(*this, source, summaries);
    // In report-only runs `target` is not used and no result file is made.
    if (m_request.reportOnly)
        return composeOnly(count, tap);
    return compare::writeResultFile(target, count, tap, compression);
}

void SheetOutputs::commit(const ComparisonSummary& summary) {
    // A throw from the PDF's commit leaves the web report unwritten, since the exception passes
    // out before the second commit.
    if (m_pdf)
        m_pdf->commit(summary);
    if (m_web)
        m_web->commit(summary);
}

} // namespace tessaline::app
