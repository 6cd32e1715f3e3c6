#pragma once

#include "app/annotated_pdf.h"
#include "app/change_report.h"
#include "compare/change_regions.h"
#include "compare/sheet.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::app {

// The comparison as one self-contained web page to paste into a review: the
// drawings, the options and the totals on top, the sheets with their status,
// then for every change cropped thumbnails of the old sheet, the new sheet
// and the composition side by side with the change report's numbers. The
// thumbnails are PNG images inside the page (data: addresses), the styles
// inline: nothing is fetched and nothing runs, and it prints as it shows.
// Built sheet after sheet; only the thumbnails are kept, and at most
// kMostThumbnailedChanges changes get them.
class WebReport {
public:
    // Nothing is written to `path` before commit().
    explicit WebReport(std::string path);
    ~WebReport();
    WebReport(const WebReport&) = delete;
    WebReport& operator=(const WebReport&) = delete;

    // Sheet `index` (from 0): its pages (null where a drawing has none;
    // each read through its row map when it has one, see RowMap), its
    // composition of `width` x `height` pixels that `composed` gives,
    // its changes and its resolution (pixels per inch, above 0).
    void addSheet(std::size_t index, const compare::GraySheet* oldPage,
                  const compare::RowMap* oldRows, const compare::GraySheet* newPage,
                  const compare::RowMap* newRows, int width, int height,
                  const SheetRowSource& composed, const std::vector<compare::ChangeRegion>& changes,
                  double dpi);
    // Writes the page for `summary` (whose sheets are those added), whole
    // or not at all. Throws tessaline::Error naming the file.
    void commit(const ComparisonSummary& summary);

    // Beyond this many changes a page's changes are listed without
    // thumbnails, so that the page stays a size a browser opens.
    static constexpr std::size_t kMostThumbnailedChanges = 500;

private:
    struct Thumbnails {
        std::string oldImage;
        std::string newImage;
        std::string composedImage;
    };
    std::string m_path;
    // By sheet index and change number.
    std::map<std::pair<std::size_t, int>, Thumbnails> m_thumbnails;
    std::vector<double> m_dpi;
    std::size_t m_thumbnailed = 0;
};

} // namespace tessaline::app
