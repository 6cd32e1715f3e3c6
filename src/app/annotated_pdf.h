#pragma once

#include "app/change_report.h"
#include "compare/change_regions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaline::app {

// Rows [y0, y1) of a composed sheet written into `rows`, 3 x width bytes a
// row, row after row. Called from several threads at once, for any rows,
// and for a row more than once.
using SheetRowSource = std::function<void(int y0, int y1, std::uint8_t* rows)>;

// The PDF of a comparison's result that reviewers forward and mark up: a
// page per composed sheet at the sheet's physical size, the sheet as a
// lossless image, every change a PDF annotation (a cloudy-bordered Square
// over the change's box, numbered, its description as its contents), and a
// bookmark for each sheet and each change. Built sheet after sheet: each
// sheet's image is compressed as its rows come, in bands on every core, into
// an unnamed temporary file, so that memory holds a few bands of rows and
// never a whole sheet; commit() writes the file whole or not at all.
class AnnotatedPdf {
public:
    // Nothing is written to `path` before commit(). Throws tessaline::Error
    // "Unable to write <path>: <reason>" when the temporary file cannot be
    // made.
    explicit AnnotatedPdf(std::string path);
    ~AnnotatedPdf();
    AnnotatedPdf(const AnnotatedPdf&) = delete;
    AnnotatedPdf& operator=(const AnnotatedPdf&) = delete;

    // The next page: a sheet of `width` x `height` pixels at `dpi` pixels per
    // inch (above 0), whose rows `rows` gives, bookmarked as `title`. The
    // image is indexed (4 or 8 bits a pixel) when the sheet has at most 256
    // colours, else RGB; exact either way. Throws tessaline::Error.
    void addSheet(int width, int height, double dpi, const SheetRowSource& rows,
                  const std::string& title);
    // The changes of the page added last, in sheet pixels, each described by
    // changeDescription.
    void addChanges(const std::vector<compare::ChangeRegion>& changes);
    // Writes the file (AtomicFile). The annotations are made only now, since
    // a change's words (--compare-text) are known only once every sheet is
    // compared: `summary`'s sheets are those added, in order. Throws
    // tessaline::Error naming the file.
    void commit(const ComparisonSummary& summary);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tessaline::app
