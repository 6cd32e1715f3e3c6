#pragma once

#include "common/error.h"
#include "compare/drawing_reader.h"
#include "fuzz_check.h"

#include <QByteArray>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tessaline::fuzz {

// Reads `bytes` again page by page with row maps (as the streamed batch
// does): each page read through its map must be `sheets`' page, the same
// bytes read whole, and its map must store the rows in order, each run of
// equal rows once. Reading again may meet the memory budget sooner, with
// `sheets` still held, so a failure here proves nothing.
inline void checkPagesThroughRowMaps(const QByteArray& bytes,
                                     const std::vector<compare::GraySheet>& sheets) {
    try {
        compare::DrawingPages pages(bytes, std::string());
        compare::GraySheet buffer;
        compare::RowMap map;
        for (std::size_t page = 0; page < sheets.size() && pages.next(buffer, &map); ++page) {
            const compare::GraySheet& whole = sheets[page];
            check(buffer.width() == whole.width() && buffer.height() == whole.height(),
                  "a page read alone has the size it has read whole");
            check(map.empty() || map.size() == static_cast<std::size_t>(whole.height()),
                  "a row map has an entry for each row");
            int stored = 0;
            for (int y = 0; y < whole.height(); ++y) {
                const int next = map.empty() ? y : map[static_cast<std::size_t>(y)];
                check(y == 0 ? next == 0 : next == stored || next == stored + 1,
                      "a row map stores rows in order, each run once");
                stored = next;
                check(std::memcmp(buffer.row(stored), whole.row(y), whole.stride()) == 0,
                      "a page read through its row map is the page read whole");
            }
        }
    } catch (const Error&) {
    }
}

} // namespace tessaline::fuzz
