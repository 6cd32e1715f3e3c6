#pragma once

#include "app/change_report.h"
#include "compare/result_writer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::app {

class AnnotatedPdf;
class WebReport;

// Those files made sheet by sheet as the result's sheets are written: each
// sheet goes into the annotated PDF and the web report once the writer has
// it (so a streamed run composes it a second time, a band at a time, and
// still never holds it whole), its changes once its summary is made. Nothing
// is written before commit(), which needs the whole comparison's summary.
class SheetOutputs {
public:
    // `fallbackDpi` stands for a sheet's resolution when it has none.
    SheetOutputs(const OutputOptions& request, double fallbackDpi);
    ~SheetOutputs();
    SheetOutputs(const SheetOutputs&) = delete;
    SheetOutputs& operator=(const SheetOutputs&) = delete;

    // Whether a sheet's gray pages are wanted (ResultSheet::oldPage).
    bool wantsPages() const;

    // Writes `count` sheets of `source` to `target` as writeResultFile
    // does, or with --report-only composes them and writes no result; each
    // sheet goes into the outputs too. `summaries` is where the source puts
    // each sheet's summary, by written() at the latest; the result is
    // compressed as `compression` says. Returns false when the source said
    // the run was not complete.
    bool write(const std::string& target, std::size_t count, compare::ResultSource& source,
               const std::vector<SheetSummary>& summaries, compare::Compression compression);

    // One sheet, from 0, as the window has it: composed whole, with its
    // pages and its summary.
    void addSheet(std::size_t index, const compare::ResultSheet& sheet,
                  const SheetSummary& summary);

    // Writes the outputs, the PDF first, each whole or not at all. Throws
    // tessaline::Error naming the file that could not be written.
    void commit(const ComparisonSummary& summary);

private:
    void takeSheet(std::size_t index, const compare::ResultSheet& sheet,
                   const std::vector<compare::ChangeRegion>& changes);

    OutputOptions m_request;
    double m_fallbackDpi;
    std::unique_ptr<AnnotatedPdf> m_pdf;
    std::unique_ptr<WebReport> m_web;
};

} // namespace tessaline::app
