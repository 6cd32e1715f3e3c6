// The parser of Ghostscript's text output, and the sheet number read from
// its words, on arbitrary bytes: the text before the first NUL byte is the
// text device's output, the rest what the page-size prologue printed. A PDF
// sets its own text, so whatever it holds, the words are UTF-8 without
// control characters and within their bounds, every box is finite and in
// order, a page's size is known in both directions or in neither, and the
// same bytes parse to the same pages.

#include "fuzz_check.h"
#include "pdf/text_layer.h"
#include "sets/sheet_number.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

using tessaline::fuzz::check;
namespace pdf = tessaline::pdf;

namespace {

// Valid UTF-8 with no control characters.
bool cleanText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
        if (lead < 0x20 || lead == 0x7f || (lead >= 0x80 && lead < 0xc2) || lead > 0xf4 ||
            i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool finiteBox(const pdf::TextBox& b) {
    return std::isfinite(b.left) && std::isfinite(b.top) && std::isfinite(b.right) &&
           std::isfinite(b.bottom) && b.left <= b.right && b.top <= b.bottom;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    const std::string_view text = bytes.substr(0, nul);
    const std::string_view printed =
        nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1);
    const auto pages = pdf::parseTextLayer(text, printed, 150);
    check(pages.size() <= pdf::kMostPages, "more pages than the bound");
    for (const pdf::TextPage& page : pages) {
        check(page.words.size() <= pdf::kMostWordsOnAPage, "more words than the bound");
        check(page.width >= 0 && page.height >= 0 && (page.width == 0) == (page.height == 0),
              "a page size known in one direction only");
        for (const pdf::TextWord& word : page.words) {
            check(!word.text.empty() && word.text.size() <= pdf::kLongestWord,
                  "a word empty or longer than the bound");
            check(cleanText(word.text), "a word that is not clean UTF-8");
            check(finiteBox(word.box) && std::isfinite(word.size) && word.size >= 0,
                  "a box or size out of order");
        }
        if (const auto label = tessaline::sets::sheetLabelOf(page)) {
            check(tessaline::sets::sheetNumberOf(label->number.text).has_value(),
                  "a sheet number that is not one");
        }
    }
    check(pdf::parseTextLayer(text, printed, 150) == pages, "the same bytes parsed otherwise");
    return 0;
}
