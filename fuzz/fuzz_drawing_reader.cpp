// The drawing reader on in-memory files of every format it knows (the seed
// corpus holds small valid files of each): whatever the bytes, reading ends
// with sheets or with tessaline::Error carrying a reason, never with a crash,
// a hang or memory beyond the budget, and every sheet it returns has a size;
// read page by page with row maps, every page is the same. The resolution
// that the bytes state, read whatever they are, is a positive number or none.

#include "common/error.h"
#include "compare/drawing_reader.h"
#include "compare/stated_resolution.h"
#include "fuzz_check.h"
#include "row_map_check.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using tessaline::compare::GraySheet;
using tessaline::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No copy: a read past the end of the input lands outside the fuzzer's
    // buffer, where the address sanitizer sees it.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<GraySheet> sheets;
    try {
        tessaline::compare::readRasterDrawing(bytes, sheets);
        check(!sheets.empty(), "a drawing that reads has a sheet");
    } catch (const tessaline::Error& error) {
        check(error.what()[0] != '\0', "a read failure has a reason");
    }
    for (const GraySheet& sheet : sheets)
        check(sheet.width() > 0 && sheet.height() > 0 && sheet.data() != nullptr,
              "every sheet has pixels");
    tessaline::fuzz::checkPagesThroughRowMaps(bytes, sheets);
    const std::optional<double> dpi = tessaline::compare::statedResolution(bytes);
    check(!dpi || (*dpi > 0 && std::isfinite(*dpi)), "a stated resolution is a positive number");
    return 0;
}
